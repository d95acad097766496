#!/usr/bin/env bash
# Builds and runs the Google Benchmarks of the hot functions, then times the real programs and measures
# the peak memory of both engines on long songs (run_memory.sh).
#   bash bench/run_all.sh BUILD_DIR      (build.sh's `bench` command calls it with build/)
# BENCH_FILTER=regex limits the Google Benchmarks; BENCH_QUICK=1 passes on to run_programs.sh.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?usage: run_all.sh BUILD_DIR}" && pwd)
cmake --build "$BUILD" --target bench_all -j"${JOBS:-2}"
for b in "$BUILD"/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "=== $(basename "$b")"
    "$b" --benchmark_filter="${BENCH_FILTER:-.}" 2>&1 | grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'
done
bash "$HERE/run_programs.sh" "$BUILD"
if [ -n "${BENCH_QUICK:-}" ]; then bash "$HERE/run_memory.sh" "$BUILD" 3; else bash "$HERE/run_memory.sh" "$BUILD" 3 60; fi
