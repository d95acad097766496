#!/usr/bin/env bash
# The accurate engine on the real-recording development set (stored spectrograms, no audio).
#   bash eval/run_realdev.sh [REALDEV_DIR] [NAME=VALUE ...]
# REALDEV_DIR (default ../shared/realdev beside the project, or $REALDEV) holds NAME.npz and NAME.lab. Unzips every .npz
# into build/realdev/songs/NAME/ (once), builds realdev_eval (Release, build/), writes the estimates to
# build/realdev/est/ and prints the per-song and total scores (score_realdev.py, mir_eval). NAME=VALUE
# arguments go to realdev_eval (engine settings to try).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SRC=${REALDEV:-$ROOT/../shared/realdev}
if [ $# -gt 0 ] && [ -d "$1" ]; then SRC=$1; shift; fi
WORK=$ROOT/build/realdev
mkdir -p "$WORK/songs" "$WORK/ref"
for npz in "$SRC"/*.npz; do
    name=$(basename "$npz" .npz)
    if [ ! -f "$WORK/songs/$name/logspec.npy" ]; then
        rm -rf "$WORK/songs/$name.part"
        unzip -q -o "$npz" -d "$WORK/songs/$name.part"
        mv "$WORK/songs/$name.part" "$WORK/songs/$name"
    fi
    cp "$SRC/$name.lab" "$WORK/ref/$name.lab"
done
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" -j"${JOBS:-2}" --target realdev_eval >/dev/null
rm -rf "$WORK/est"
"$ROOT/build/realdev_eval" "$WORK/songs" "$WORK/est" "$@" > "$WORK/engine.log"
/usr/bin/python3 "$ROOT/eval/score_realdev.py" "$WORK/ref" "$WORK/est"
