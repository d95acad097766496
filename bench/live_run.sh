#!/usr/bin/env bash
# Live chords against the offline engine: the numbers of the README's live tables.
#   bash bench/live_run.sh [BUILD_DIR] [SONGS]
# 1. Renders SONGS (default 6) 45-second songs of eval/gen_songs.py (seed 5) with fluidsynth into
#    BUILD_DIR/live-bench/ (once) and runs build/bench/live_bench on them twice: fed as fast as they go
#    (accuracy, delay in stream time plus processing) and fed in real time (delay on the wall clock, CPU
#    share of one core; takes as long as the songs).
# 2. The realdev set's stored spectrograms (eval/run_realdev.sh unzips them): the offline engine and the live
#    one (realdev_eval --live, the frames pushed five at a time from the spectrogram stage on), both scored
#    with eval/score_realdev.py (mir_eval); the totals lines are printed.
# Needs fluidsynth and the TimGM6mb soundfont (eval/run_eval.sh installs them) and the realdev set beside
# the project (../shared/realdev or $REALDEV).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$(cd "${1:-build}" && pwd)
SONGS=${2:-6}
WORK=$BUILD/live-bench
cmake --build "$BUILD" -j2 --target live_bench realdev_eval >/dev/null
if [ ! -f "$WORK/done" ]; then
    rm -rf "$WORK" && mkdir -p "$WORK"
    /usr/bin/python3 eval/gen_songs.py "$WORK" --songs "$SONGS" --seconds 45 --seed 5 >/dev/null
    for mid in "$WORK"/*.mid; do
        fluidsynth -ni -q -g 0.6 -r 44100 -O s16 -T wav -F "${mid%.mid}.wav" /usr/share/sounds/sf2/TimGM6mb.sf2 "$mid" \
            >/dev/null 2>&1
    done
    touch "$WORK/done"
fi
echo "== renders, fed as fast as they go"
"$BUILD/bench/live_bench" "$WORK" "$WORK/ref"
echo "== renders, fed in real time"
"$BUILD/bench/live_bench" --realtime "$WORK" "$WORK/ref"

SRC=${REALDEV:-$ROOT/../shared/realdev}
if [ -d "$SRC" ]; then
    bash eval/run_realdev.sh "$SRC" > "$WORK/realdev-offline.txt"
    REAL=$BUILD/realdev
    if [ "$BUILD" != "$ROOT/build" ]; then REAL=$ROOT/build/realdev; fi
    rm -rf "$WORK/realdev-live"
    "$BUILD/realdev_eval" --live "$REAL/songs" "$WORK/realdev-live" > "$WORK/realdev-live.log"
    /usr/bin/python3 eval/score_realdev.py "$REAL/ref" "$WORK/realdev-live" > "$WORK/realdev-live.txt"
    echo "== realdev offline";  tail -n 2 "$WORK/realdev-offline.txt"
    echo "== realdev live";     tail -n 2 "$WORK/realdev-live.txt"
else
    echo "no realdev set at $SRC: its table is left out"
fi
