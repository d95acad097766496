#!/usr/bin/python3
"""Speed-up of the Python module on two cores (a measurement, not a test).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_speedup.py build [SONGS] [SECONDS]

Renders SONGS songs (default 8) of SECONDS seconds (default 60) with render_chords, then times the whole
collection: corviso.dask.recognise_collection on a LocalCluster of one worker and of two (one thread each,
cluster start not counted), corviso.batch with jobs=1 and jobs=2 (threads), and for reference the
corviso program's own folder run with --jobs 1 and 2. Prints a table with the
wall times and the speed-ups. Run it on a quiet machine: other work on the cores lowers the speed-up.
"""
import os
import subprocess
import sys
import tempfile
import time

import corviso
import corviso.dask

CHORDS = ["CMaj", "AMin", "FMaj", "GMaj7", "DMin", "EMin7", "BbMaj", "N"]


def render(build, folder, count, seconds):
    paths = []
    for i in range(count):
        labels = "".join("%g\t%s\n" % (t, CHORDS[(t // 2 + i) % len(CHORDS)]) for t in range(0, seconds, 2))
        txt = os.path.join(folder, "song%02d.labels" % i)
        with open(txt, "w") as f:
            f.write(labels + "%d\n" % seconds)
        wav = os.path.join(folder, "song%02d.wav" % i)
        subprocess.run([os.path.join(build, "render_chords"), txt, wav], check=True)
        paths.append(wav)
    return paths


def dask_run(paths, workers, out):
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.run(lambda: __import__("corviso"))  # the module loaded on every worker before the clock starts
        start = time.monotonic()
        table = corviso.dask.recognise_collection(paths, client, formats=["lab", "json"], out=out)
        wall = time.monotonic() - start
    assert (table["status"] == "done").all()
    return wall


def batch_run(paths, jobs):
    start = time.monotonic()
    results = list(corviso.batch(paths, jobs=jobs))
    assert all(isinstance(r, corviso.Result) for r in results)
    return time.monotonic() - start


def program_run(build, folder, jobs, out):
    """The corviso program's own directory run with --jobs: the machine's reference speed-up."""
    start = time.monotonic()
    subprocess.run([os.path.join(build, "corviso"), "--accurate", "-k", "--format", "lab,json", "--jobs", str(jobs),
                    folder, out + "/"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    with tempfile.TemporaryDirectory() as d:
        paths = render(build, d, count, seconds)
        rows = []
        for name, one, two in (
                ("dask LocalCluster, workers", lambda: dask_run(paths, 1, tempfile.mkdtemp(dir=d)),
                 lambda: dask_run(paths, 2, tempfile.mkdtemp(dir=d))),
                ("corviso.batch, jobs", lambda: batch_run(paths, 1), lambda: batch_run(paths, 2)),
                ("corviso program --jobs (reference)", lambda: program_run(build, d, 1, tempfile.mkdtemp(dir=d)),
                 lambda: program_run(build, d, 2, tempfile.mkdtemp(dir=d)))):
            w1, w2 = one(), two()
            rows.append((name, w1, w2, w1 / w2))
    print("%d songs of %d s (%.0f s of audio), %d cores, load %.1f" % (count, seconds, count * seconds,
                                                                      os.cpu_count(), os.getloadavg()[0]))
    print("| run | 1 | 2 | speed-up |")
    print("|---|---|---|---|")
    for name, w1, w2, s in rows:
        print("| %s | %.2f s | %.2f s | %.2f |" % (name, w1, w2, s))


if __name__ == "__main__":
    main()
