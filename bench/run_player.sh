#!/usr/bin/env bash
# The chord player from a user's side: the time from choosing a 4-minute MP3 in the page (headless
# Chromium, corviso_serve on a free loopback port, a fresh library) to its chords on the page.
#   bash bench/run_player.sh BUILD_DIR
# Renders the song once into BUILD_DIR/bench-data/player/ (render_chords, then lame at 192 kbit/s) and
# runs tests/player_browser_test.py --song on it BENCH_REPEAT times (default 3), printing each time.
set -euo pipefail
BUILD=$(cd "${1:?usage: run_player.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")/.." && pwd)
DATA=$BUILD/bench-data/player
for p in corviso_serve render_chords; do
    [ -x "$BUILD/$p" ] || { echo "run_player.sh: $BUILD/$p is missing; build first" >&2; exit 1; }
done
mkdir -p "$DATA"
if [ ! -f "$DATA/song4min.mp3" ]; then
    /usr/bin/python3 - "$DATA/song4min.txt" <<'PY'
import sys
chords = ["CMaj", "AMin", "FMaj", "GMaj7", "DMin7", "EMin", "AMin", "GMaj"]
with open(sys.argv[1], "w") as f:
    for i in range(120):
        f.write("%d\t%s\n" % (2 * i, chords[i % 8]))
    f.write("240\n")
PY
    "$BUILD/render_chords" "$DATA/song4min.txt" "$DATA/song4min.wav" -c 2
    lame --quiet -b 192 "$DATA/song4min.wav" "$DATA/song4min.mp3"
fi
for _ in $(seq "${BENCH_REPEAT:-3}"); do
    /usr/bin/python3 "$HERE/tests/player_browser_test.py" "$BUILD" --song "$DATA/song4min.mp3"
done
