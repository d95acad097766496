#!/usr/bin/env bash
# Loads the corviso Vamp plugin in Sonic Visualiser on a rendered song and saves a picture of the chord
# layer, so anyone can see the plugin working in a real host. Not part of the test command: it needs an
# X server (a virtual one, Xvfb) and Sonic Visualiser, which it installs with apt-get when they are missing.
#
#   bash scripts/host_check.sh [BUILD_DIR] [OUT.png]     # defaults: build, build/sv_chords.png
#
# The song is a second of silence and the first 16 s of examples/demo.txt; Sonic Visualiser runs the
# transform vamp:corviso:chords:chords on it through an OSC script and exports the pane with the label layer.
# Exit status 0 when the picture was written; the song, script and Sonic Visualiser's settings live in a
# temporary folder (its own HOME, so the user's settings stay untouched) that is removed at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
OUT=${2:-$BUILD/sv_chords.png}
case "$OUT" in /*) ;; *) OUT="$(pwd)/$OUT" ;; esac

for tool in "$BUILD/vamp/corviso.so" "$BUILD/render_chords"; do
    [ -e "$tool" ] || { echo "host_check: $tool is missing; build first (bash build.sh build)" >&2; exit 1; }
done

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v sonic-visualiser >/dev/null || missing+=(sonic-visualiser)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "host_check: please install as root: apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

WORK=$(mktemp -d /tmp/corviso_host_check_XXXXXX)
XVFB_PID=""
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# The song: one second of silence (so the first chord's label is not at the edge of the picture), then
# the demo progression up to 16 s.
printf '0\tN\n' > "$WORK/song.txt"
awk -F'\t' '/^#/ {next} { t = $1; sub(",", ".", t); if (t + 0 >= 16) exit; printf "%g\t%s\n", t + 1, $2 }' \
    "$ROOT/examples/demo.txt" >> "$WORK/song.txt"
printf '17\n' >> "$WORK/song.txt"
"$BUILD/render_chords" "$WORK/song.txt" "$WORK/song.wav"

# Sonic Visualiser asks once whether it may use the network; answering in its settings keeps the
# first-run dialog from waiting for a click.
export HOME="$WORK/home"
mkdir -p "$HOME/.config/sonic-visualiser"
printf '[Preferences]\nnetwork-permission-4.5.1=true\n' > "$HOME/.config/sonic-visualiser/Sonic Visualiser.conf"

# A free display number from 99 on.
DISPLAY_NUMBER=99
while [ -e "/tmp/.X11-unix/X$DISPLAY_NUMBER" ] || [ -e "/tmp/.X$DISPLAY_NUMBER-lock" ]; do
    DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1))
done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x800x24 -nolisten tcp > "$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
sleep 2

cat > "$WORK/script.osc" <<OSC
5
/transform vamp:corviso:chords:chords
10
/exportimage $WORK/out.png
/quit
OSC

echo "Running Sonic Visualiser on display :$DISPLAY_NUMBER"
DISPLAY=":$DISPLAY_NUMBER" VAMP_PATH="$BUILD/vamp" timeout 180 \
    sonic-visualiser --no-splash --no-audio --osc-script "$WORK/script.osc" "$WORK/song.wav" \
    > "$WORK/sv.log" 2>&1 || true

if [ ! -s "$WORK/out.png" ]; then
    echo "host_check: Sonic Visualiser wrote no picture; its last lines:" >&2
    tail -n 20 "$WORK/sv.log" >&2
    exit 1
fi
mkdir -p "$(dirname "$OUT")"
cp "$WORK/out.png" "$OUT"
echo "Chord layer picture: $OUT"
