"""Songs in parallel: threads (the GIL is released during the analysis), corviso.batch, python3 -m corviso."""

import os
import subprocess
import sys
import threading
import time

import pytest

import corviso
from conftest import program, run


@pytest.mark.skipif((os.cpu_count() or 1) < 2, reason="needs two cores")
def test_two_threads_analyse_at_once_and_equal_serial(songs):
    paths = [songs["long1"], songs["long2"]]
    serial = [corviso.recognise(p).to_json() for p in paths]
    options = corviso._options.check({})

    out = [None, None]
    windows = [None, None]
    started = threading.Barrier(3)

    def one(i):
        started.wait()
        enter = time.monotonic()
        analysis = corviso._corviso.recognise_path(paths[i], options)
        windows[i] = (enter, time.monotonic())
        out[i] = corviso.Result(analysis).to_json()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(2)]
    t0, w0 = os.times(), time.monotonic()
    for t in threads:
        t.start()
    started.wait()
    # The main thread needs the GIL for every time stamp it takes. A call into the core that kept the GIL
    # would leave no stamp strictly inside its window; one that releases it leaves many.
    stamps = []
    while any(t.is_alive() for t in threads):
        stamps.append(time.monotonic())
        time.sleep(0.001)
    for t in threads:
        t.join()
    wall, t1 = time.monotonic() - w0, os.times()
    cpu = (t1.user - t0.user) + (t1.system - t0.system)
    assert out == serial
    for enter, leave in windows:
        assert any(enter < s < leave for s in stamps), "the GIL was held during the analysis"
    # More CPU time than wall time needs two cores working for us at once (the analysis itself runs on one
    # thread). On a machine busy with other work we may not get two cores, so there the ratio is shown only.
    busy = os.getloadavg()[0] > os.cpu_count() - 1
    print("two threads: CPU time / wall time %.2f (load %.1f on %d cores)"
          % (cpu / wall, os.getloadavg()[0], os.cpu_count()))
    if not busy:
        assert cpu > wall


def test_batch_yields_results_and_errors(songs, tmp_path):
    missing = str(tmp_path / "missing.wav")
    paths = [songs["a"], missing, songs["b"], songs["long1"]]
    name = lambda g: g.path if isinstance(g, corviso.Error) else g.source  # noqa: E731
    got = list(corviso.batch(paths, jobs=2, key=False, ordered=True))
    # ordered: one item per song, in the order given.
    assert [name(g) for g in got] == paths
    # By default as they finish: the 27-second song given first does not hold back the short ones.
    finished = list(corviso.batch([songs["long1"], songs["a"], missing, songs["b"]], jobs=2, key=False))
    assert sorted(map(name, finished)) == sorted(paths)
    assert name(finished[0]) != songs["long1"], [name(g) for g in finished]
    assert {name(g): g.to_json() for g in finished if isinstance(g, corviso.Result)} == \
        {name(g): g.to_json() for g in got if isinstance(g, corviso.Result)}
    errors = [g for g in got if isinstance(g, corviso.Error)]
    assert [(e.path, e.kind) for e in errors] == [(missing, "sound")]
    results = {g.source: g for g in got if isinstance(g, corviso.Result)}
    for p in (songs["a"], songs["b"], songs["long1"]):
        assert results[p].to_json() == corviso.recognise(p, key=False).to_json()
    # A generator closed early stops the run; a bad templates file fails the whole run.
    first = corviso.batch(paths * 3, jobs=1)
    assert next(first).source == songs["a"]
    first.close()
    with pytest.raises(corviso.Error, match="none.tpl"):
        list(corviso.batch(paths, templates=str(tmp_path / "none.tpl")))
    with pytest.raises(ValueError, match="jobs"):
        list(corviso.batch(paths, jobs=0))
    with pytest.raises(ValueError, match="ordered"):
        corviso.batch(paths, ordered="yes")
    with pytest.raises(TypeError, match="unknown option"):
        corviso.batch(paths, kee=True)


def module(*args, cwd=None):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "corviso"] + list(args), capture_output=True, text=True,
                          cwd=cwd, env=env)


def test_command_line(songs, tmp_path):
    # One song: the Harte .lab on standard output, as corviso --accurate -k --format lab writes it.
    p = module(songs["a"])
    assert p.returncode == 0, p.stderr
    out = str(tmp_path / "program") + "/"
    os.mkdir(out)
    run([program("corviso"), "--accurate", "-k", "--format", "lab,json", songs["a"], out])
    assert p.stdout == open(out + "a.lab").read()

    # Several songs into a folder, a failure reported and the rest written.
    d = tmp_path / "py"
    d.mkdir()
    p = module(songs["a"], str(tmp_path / "missing.wav"), songs["b"], "--format", "lab,json", "-o", str(d))
    assert p.returncode == 2
    assert "missing.wav" in p.stderr
    assert sorted(os.listdir(d)) == ["a.json", "a.lab", "b.json", "b.lab"]
    assert open(d / "a.json").read() == open(out + "a.json").read()

    for args in (["--format", "midi", songs["a"]], [songs["a"], songs["b"]], ["-o", str(tmp_path / "none"),
                                                                              songs["a"]], []):
        p = module(*args)
        assert p.returncode == 1, args
        assert "error" in p.stderr


def test_command_line_never_writes_one_file_for_two_songs(songs, tmp_path):
    # The core's plan names the files: a.wav and a.WAV keep their whole names; y/a.wav after x/a.wav would
    # overwrite its files, so it is refused with the reason (status 2) and the rest is written.
    import shutil
    for folder in ("x", "y"):
        (tmp_path / folder).mkdir()
        shutil.copy(songs["a"], tmp_path / folder / "a.wav")
    shutil.copy(songs["a"], tmp_path / "x" / "a.WAV")
    cases = [
        ([str(tmp_path / "x" / "a.wav"), str(tmp_path / "x" / "a.WAV")], 0, ["a.WAV.lab", "a.wav.lab"], "warning"),
        ([str(tmp_path / "x" / "a.wav"), str(tmp_path / "y" / "a.wav")], 2, ["a.lab"], "would write the same files"),
        ([songs["a"], songs["a"]], 2, ["a.lab"], "would write the same files"),
    ]
    for i, (paths, status, files, message) in enumerate(cases):
        out = tmp_path / ("out%d" % i)
        out.mkdir()
        p = module(*paths, "-o", str(out))
        assert p.returncode == status, p.stderr
        assert sorted(os.listdir(out)) == files
        assert message in p.stderr
    import corviso.dask
    planned = corviso.dask.output_paths([songs["a"], songs["a"]], ["lab"], "o")
    assert planned == {songs["a"]: [("lab", os.path.join("o", "a.lab"))]}
    with pytest.raises(ValueError, match="would write the same files"):
        corviso.dask.output_paths([str(tmp_path / "x" / "a.wav"), str(tmp_path / "y" / "a.wav")], ["lab"], "o")
