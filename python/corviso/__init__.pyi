# Type hints of the corviso module (see the docstrings for shapes and units).
import os
from typing import Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from ._error import Error as Error

__version__: str
FORMATS: Tuple[str, ...]

PathLike = Union[str, os.PathLike]

class Alternative(NamedTuple):
    label: str
    harte: str
    symbol: str
    score: float

class Segment(NamedTuple):
    start: float          # seconds
    end: float            # seconds
    label: str            # "CMaj", "AMin", "GMaj7", "N"
    harte: str            # "C:maj", "A:min", "G:7", "N"
    symbol: str           # "C", "Am", "G7", "N"
    confidence: Optional[float]  # percent
    bass: Optional[str]   # "E" for C/E, the root otherwise
    alternatives: Tuple[Alternative, ...]

class Key(NamedTuple):
    tonic: str
    mode: str             # "major" or "minor"
    name: str             # "A minor"
    confidence: Optional[float]
    text: str             # "Amoll"

class KeyRegion(NamedTuple):
    start: float
    end: float
    tonic: str
    mode: str
    name: str

class Chroma(NamedTuple):
    times: npt.NDArray[np.float64]            # (frames,) seconds
    treble: npt.NDArray[np.float32]           # (frames, 12), C..B
    bass: Optional[npt.NDArray[np.float32]]   # (frames, 12); None for the standard engine

class Result:
    source: str
    engine: str
    sample_rate: int
    duration: float
    segments: List[Segment]
    key: Optional[Key]
    key_regions: List[KeyRegion]
    tuning_cents: Optional[float]
    beats: npt.NDArray[np.float64]            # (beats,) seconds
    downbeats: npt.NDArray[np.float64]        # (bars,) seconds
    beat_positions: List[Tuple[int, int]]     # (bar, beat) per beat
    time_signature: Optional[str]
    tempo_bpm: Optional[float]
    @property
    def intervals(self) -> npt.NDArray[np.float64]: ...   # (n, 2) seconds
    @property
    def labels(self) -> List[str]: ...                     # n Harte labels
    def chroma(self) -> Chroma: ...
    def text(self, format: str) -> str: ...
    def to_lab(self) -> str: ...
    def to_json(self) -> str: ...
    def to_dict(self) -> dict: ...
    def save(self, path: PathLike, format: Optional[str] = ...) -> str: ...

def recognise(
    source: Union[PathLike, np.ndarray],
    samplerate: Optional[int] = ...,
    *,
    engine: str = ...,              # "accurate" | "standard"
    key: bool = ...,
    smooth: bool = ...,
    algorithm: int = ...,           # 1, 2, 3
    block_ms: Optional[int] = ...,  # >= 100
    beat_detector: int = ...,       # 0..99
    beat_file: Optional[PathLike] = ...,
    window_size: int = ...,         # 0 or a power of two 32..65536
    chords_per_block: int = ...,
    show_probability: bool = ...,
    beats_per_bar: Optional[int] = ...,  # 1..64
    transpose: int = ...,           # -12..12
    simplify: Optional[str] = ...,  # None | "majmin" | "sevenths"
    templates: Optional[PathLike] = ...,
) -> Result: ...

def batch(sources: Iterable[PathLike], jobs: Optional[int] = ..., *, ordered: bool = ..., **options) -> Iterator[Union[Result, Error]]: ...
