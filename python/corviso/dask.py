"""Collections of songs on a Dask cluster: ``corviso.dask.recognise_collection``.

    >>> from distributed import Client, LocalCluster
    >>> import corviso.dask
    >>> client = Client(LocalCluster(n_workers=2, threads_per_worker=1))
    >>> table = corviso.dask.recognise_collection(paths, client, formats=["lab", "json"], out="out/")
    >>> table                      # pandas.DataFrame (a list of dicts without pandas)
         song status  seconds error
    0  a.wav   done    0.412  None

Each song is one task: a worker recognises it and writes its files itself (under temporary names,
renamed when complete), so the files appear where the workers see ``out``; on several machines that
is a shared folder (NFS), and the songs' paths must be readable there too. Songs whose files all exist
are skipped, so a run that was stopped resumes where it stopped; a worker that dies takes no song with
it (Dask runs its tasks again on the others).
"""

import os
import time

import corviso

__all__ = ["recognise_collection", "output_paths"]


def output_paths(paths, formats, out):
    """Where each song's files go: {path: [(format, out/NAME.EXT), ...]}.

    NAME is the song's file name without its extension ("a.wav" -> out/a.lab); songs that would share
    a NAME keep their whole file names ("a.wav.lab", "a.flac.lab"), as corviso plans them. A path given
    twice is planned once; songs from different folders with the same file name (x/a.wav, y/a.wav) would
    overwrite each other's files: ValueError names them.
    """
    unique = list(dict.fromkeys(paths))
    planned, _ = corviso._corviso.plan_songs(unique, os.path.join(out, ""))
    result = {}
    for p, (stem, reason) in zip(unique, planned):
        if stem is None:
            raise ValueError(reason)
        result[p] = [(f, stem + corviso._corviso.format_extension(f)) for f in formats]
    return result


def _song(path, outputs, options):
    """One song on a worker: recognised and written; a row of the table."""
    started = time.monotonic()
    try:
        r = corviso.recognise(path, **options)
        for fmt, target in outputs:
            r.save(target, format=fmt)
        return {"song": path, "status": "done", "seconds": time.monotonic() - started, "error": None}
    except corviso.Error as e:
        return {"song": path, "status": "failed", "seconds": time.monotonic() - started, "error": e.message}


def recognise_collection(paths, client, formats=("lab",), out=".", **options):
    """Recognises every song of a collection on a Dask cluster and writes its files.

    Parameters
    ----------
    paths : iterable of str or PathLike
        Sound files, readable by the workers under these names.
    client : distributed.Client
        The cluster's client.
    formats : sequence of str
        Outputs of every song, names of corviso.FORMATS (default ["lab"]).
    out : str or PathLike
        The output folder; it must exist (where the workers see it).
    **options
        Keyword options of corviso.recognise (accurate engine and key by default).

    Returns
    -------
    pandas.DataFrame or list of dict
        One row per song in the order given: song, status ("done", "skipped": its files existed,
        "failed"), seconds (the song's time on its worker; 0 when skipped), error (the reason of a
        failure, else None). A DataFrame when pandas is installed.
    """
    from distributed import as_completed

    checked = dict(options)
    corviso._options.check(checked)  # bad options fail here, before any task
    paths = [os.fspath(p) for p in paths]
    formats = list(formats)
    if not formats:
        raise ValueError("formats must name at least one output")
    for f in formats:
        if f not in corviso.FORMATS:
            raise ValueError("unknown format %r (known: %s)" % (f, ", ".join(corviso.FORMATS)))
    if "sco" in formats and checked.get("engine", "accurate") == "accurate":
        raise ValueError("the CSound score ('sco') needs engine='standard'")
    out = os.fspath(out)
    if not os.path.isdir(out):
        raise ValueError("the output folder %s does not exist" % out)

    planned = output_paths(paths, formats, out)
    rows = {}
    futures = {}
    for p in dict.fromkeys(paths):
        if all(os.path.exists(target) for _, target in planned[p]):
            rows[p] = {"song": p, "status": "skipped", "seconds": 0.0, "error": None}
        else:
            # pure=False: a rerun must run the song again, not take a result the cluster remembers.
            futures[client.submit(_song, p, planned[p], checked, pure=False, key="corviso-" + p + "-" +
                                  str(time.monotonic_ns()))] = p
    for future in as_completed(list(futures)):
        p = futures[future]
        try:
            rows[p] = future.result()
        except Exception as e:  # the task died with its workers more often than Dask allows
            rows[p] = {"song": p, "status": "failed", "seconds": 0.0, "error": "%s: %s" % (type(e).__name__, e)}
    table = [dict(rows[p]) for p in paths]
    try:
        import pandas
    except ImportError:
        return table
    return pandas.DataFrame(table, columns=["song", "status", "seconds", "error"])
