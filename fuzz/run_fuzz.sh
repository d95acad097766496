#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ in build-fuzz/ and runs each for a bounded time,
# starting from (and adding to) the corpus kept in fuzz/corpus/<target>/.
#   bash fuzz/run_fuzz.sh                 every target, 60 s each
#   FUZZ_SECONDS=10 bash fuzz/run_fuzz.sh every target, 10 s each
#   bash fuzz/run_fuzz.sh fuzz_eval       only the named targets
# New inputs that add coverage are merged into fuzz/corpus/<target>/ (FUZZ_MERGE=0: leave the
# corpus alone, as CI does). FUZZ_MINIMIZE=1 afterwards shrinks each corpus (-merge=1).
# Exit status 1 when a target found a crash, leak, timeout or sanitizer fault; the reproducer is
# left in build-fuzz/artifacts/<target>/. Rerun one with: build-fuzz/fuzz/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SECONDS_EACH=${FUZZ_SECONDS:-60}
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
JOBS=${JOBS:-2}

if ! command -v clang++ >/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang >/dev/null
    else
        echo "run_fuzz.sh: clang++ is needed (apt-get install clang)" >&2
        exit 1
    fi
fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCORVISO_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target fuzz_all -j"$JOBS"

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for f in "$BUILD"/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "run_fuzz.sh: no fuzz targets built" >&2; exit 1; }

failed=()
for t in "${targets[@]}"; do
    corpus="$ROOT/fuzz/corpus/$t"
    artifacts="$BUILD/artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    work=$(mktemp -d)
    echo "=== $t: ${SECONDS_EACH} s"
    # New inputs go to a scratch corpus; -merge=1 then keeps only those that add coverage.
    if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
       "$BUILD/fuzz/$t" "$work" "$corpus" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
           -max_len=8192 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" \
           2>"$artifacts/log.txt"; then
        if [ "${FUZZ_MERGE:-1}" = 1 ]; then
            "$BUILD/fuzz/$t" -merge=1 "$corpus" "$work" -close_fd_mask=3 >/dev/null 2>&1 || true
        fi
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$artifacts/log.txt" | sed 's/^/    /' || true
        echo "    corpus: $(ls "$corpus" | wc -l) inputs"
    else
        echo "    FAULT found by $t; see $artifacts/log.txt:" >&2
        grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$artifacts/log.txt" | head -20 >&2 || true
        failed+=("$t")
    fi
    rm -rf "$work"
    if [ "${FUZZ_MINIMIZE:-0}" = 1 ]; then
        small=$(mktemp -d)
        "$BUILD/fuzz/$t" -merge=1 "$small" "$corpus" -close_fd_mask=3 >/dev/null 2>&1 || true
        rm -rf "$corpus" && mv "$small" "$corpus"
    fi
done

passed=$(( ${#targets[@]} - ${#failed[@]} ))
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    echo "fuzz: $passed passed, ${#failed[@]} failed"
    exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${SECONDS_EACH} s each without a fault"
echo "fuzz: $passed passed, 0 failed"
