import os
from typing import Dict, Iterable, List, Sequence, Tuple, Union

def output_paths(paths: Iterable[str], formats: Sequence[str], out: str) -> Dict[str, List[Tuple[str, str]]]: ...
def recognise_collection(paths: Iterable[Union[str, os.PathLike]], client, formats: Sequence[str] = ...,
                         out: Union[str, os.PathLike] = ..., **options): ...  # pandas.DataFrame or list of dict
