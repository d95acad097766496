"""corviso.dask.recognise_collection on a LocalCluster of two worker processes."""

import os
import shutil
import signal
import threading
import time

import pytest

import corviso

distributed = pytest.importorskip("distributed")
import corviso.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def collection(songs, tmp_path_factory):
    """Eight songs (copies of the rendered ones) and a song that cannot be read."""
    d = tmp_path_factory.mktemp("collection")
    paths = []
    for i in range(6):
        p = str(d / ("song%d.wav" % i))
        shutil.copy(songs["ab"[i % 2]], p)
        paths.append(p)
    bad = d / "broken.wav"
    bad.write_text("not a sound")
    return paths, str(bad)


def rows(table):
    return [(r["song"], r["status"]) for r in (table.to_dict("records") if hasattr(table, "to_dict") else table)]


def serial_files(paths, formats, folder):
    os.mkdir(folder)
    for p in paths:
        r = corviso.recognise(p)
        for fmt, target in corviso.dask.output_paths([p], formats, folder)[p]:
            r.save(target, format=fmt)
    return {n: open(os.path.join(folder, n), "rb").read() for n in os.listdir(folder)}


def test_collection_equals_serial_run(client, collection, tmp_path):
    paths, bad = collection
    out = tmp_path / "out"
    out.mkdir()
    table = corviso.dask.recognise_collection(paths + [bad], client, formats=["lab", "json"], out=str(out))
    assert rows(table) == [(p, "done") for p in paths] + [(bad, "failed")]
    assert "broken.wav" in table["error"].iloc[-1]
    assert (table["seconds"] > 0).all()
    expected = serial_files(paths, ["lab", "json"], str(tmp_path / "serial"))
    assert {n: open(out / n, "rb").read() for n in os.listdir(out)} == expected

    # A second run finds every song's files and analyses nothing.
    table = corviso.dask.recognise_collection(paths, client, formats=["lab", "json"], out=str(out))
    assert rows(table) == [(p, "skipped") for p in paths]
    with pytest.raises(ValueError, match="unknown format"):
        corviso.dask.recognise_collection(paths, client, formats=["midi"], out=str(out))
    with pytest.raises(ValueError, match="does not exist"):
        corviso.dask.recognise_collection(paths, client, out=str(tmp_path / "none"))


def test_resumes_after_a_worker_is_killed(client, collection, tmp_path):
    paths, _ = collection
    out = tmp_path / "out"
    out.mkdir()
    # A run that stopped after two songs...
    corviso.dask.recognise_collection(paths[:2], client, formats=["lab"], out=str(out))

    # ...goes on with the rest, while one of the workers is killed in the middle of a song.
    result = {}
    run = threading.Thread(target=lambda: result.setdefault(
        "table", corviso.dask.recognise_collection(paths, client, formats=["lab"], out=str(out))))
    run.start()
    pids = client.run(os.getpid)
    killed = None
    deadline = time.monotonic() + 60
    while killed is None and run.is_alive() and time.monotonic() < deadline:
        busy = [w for w, keys in client.processing().items() if keys]
        if busy:
            killed = pids[busy[0]]
            os.kill(killed, signal.SIGKILL)
        time.sleep(0.01)
    run.join()
    assert killed is not None, "no song was in flight"
    assert rows(result["table"]) == [(p, "skipped") for p in paths[:2]] + [(p, "done") for p in paths[2:]]
    expected = serial_files(paths, ["lab"], str(tmp_path / "serial"))
    assert {n: open(out / n, "rb").read() for n in os.listdir(out)} == expected
