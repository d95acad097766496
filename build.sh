#!/usr/bin/env bash
# One entry point for setting up, building, testing and demonstrating the toolkit.
#   bash build.sh demo   install what is missing, build (Release), render the demo song, analyse it
#   bash build.sh test   install what is missing, build, run the whole test suite (plain, and under
#                        AddressSanitizer and UndefinedBehaviorSanitizer), the tests labelled `threads`
#                        under ThreadSanitizer, then every fuzz target for a bounded time
#                        (FUZZ_SECONDS, default 30)
#   bash build.sh fuzz   only the fuzz targets
#   bash build.sh build  install what is missing and build (Release) only
#   bash build.sh bench  build and run the benchmarks and the program timing script
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
JOBS=${JOBS:-2}

PACKAGES="g++ make cmake pkg-config libsndfile1-dev lame parallel libgtest-dev libbenchmark-dev default-jdk-headless csound python3-mir-eval vamp-plugin-sdk vamp-examples nlohmann-json3-dev librsvg2-bin libcpp-httplib-dev libssl-dev portaudio19-dev pybind11-dev python3-pybind11 python3-dev python3-numpy python3-setuptools python3-pip"
# Only the test command needs these: the Python module's tests and its cluster runs, the browser tests,
# the MusicXML reader and page renderer.
TEST_PACKAGES="python3-pytest python3-matplotlib python3-dask python3-distributed python3-pandas chromium chromium-driver python3-selenium musescore3 poppler-utils python3-pil xvfb"

install_deps() {
    local missing=()
    for p in $PACKAGES; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Please install as root: apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {  # build DIR [cmake options...]
    local dir=$1; shift
    cmake -S "$ROOT" -B "$ROOT/$dir" "$@" >/dev/null
    cmake --build "$ROOT/$dir" -j"$JOBS"
}

# clang with its runtime libraries (libFuzzer, sanitizers) for the fuzz targets.
install_fuzz_deps() {
    command -v clang++ >/dev/null || PACKAGES="clang" install_deps
    local ver
    ver=$(clang++ -dumpversion | cut -d. -f1)
    if ! ls /usr/lib/llvm-"$ver"/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
        PACKAGES="libclang-rt-$ver-dev" install_deps
    fi
}

run_fuzz() {
    install_fuzz_deps
    FUZZ_SECONDS=${FUZZ_SECONDS:-30} FUZZ_MERGE=${FUZZ_MERGE:-0} bash "$ROOT/fuzz/run_fuzz.sh"
}

run_tests() {  # run_tests DIR [ctest options...]
    local dir=$1; shift
    (cd "$ROOT/$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600 "$@")
}

case "${1:-}" in
    build)
        install_deps
        build build -DCMAKE_BUILD_TYPE=Release
        ;;
    demo)
        install_deps
        build build -DCMAKE_BUILD_TYPE=Release
        bash "$ROOT/scripts/demo.sh" "$ROOT/build"
        ;;
    test)
        install_deps
        PACKAGES="$TEST_PACKAGES" install_deps
        build build -DCMAKE_BUILD_TYPE=Release
        run_tests build
        # The Python module's suite runs inside ctest (Python.pytest); its own closing line:
        grep -E "^=+ .*(passed|failed|error).* in [0-9.]+s" "$ROOT/build/Testing/Temporary/LastTest.log" | tail -1 || true
        echo "=== Same suite under AddressSanitizer and UndefinedBehaviorSanitizer ==="
        build build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVISO_SANITIZE=ON
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
        echo "=== Tests labelled threads under ThreadSanitizer ==="
        cmake -S "$ROOT" -B "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVISO_TSAN=ON >/dev/null
        cmake --build "$ROOT/build-tsan" --target tests_threads -j"$JOBS"
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/tsan.supp" run_tests build-tsan -L threads
        echo "=== Fuzz targets, ${FUZZ_SECONDS:-30} s each ==="
        run_fuzz
        ;;
    fuzz)
        install_deps
        run_fuzz
        ;;
    bench)
        install_deps
        build build -DCMAKE_BUILD_TYPE=Release
        [ -x "$ROOT/bench/run_all.sh" ] && bash "$ROOT/bench/run_all.sh" "$ROOT/build"
        ;;
    *)
        echo "usage: bash build.sh demo|test|build|bench|fuzz" >&2
        exit 1
        ;;
esac
