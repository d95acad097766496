#!/usr/bin/env bash
# The accurate engine's bars judged: beats, downbeats, tempo, meter and key regions on the renders, the bar
# renders (3/4, 6/8, tempo changes, modulations), the hard renders and the hard bar renders (the same in hard
# mixes), and the share of real recordings'
# chord changes on a found downbeat (realdev + realtrain).
#   bash eval/run_bars.sh [--seed 7] [--no-real] [NAME=VALUE ...]      (NAME=VALUE: engine settings to try)
# Works in build/eval/ (the songs of run_eval.sh, made again when they lack their bars) and build/bars/;
# installs what run_eval.sh installs. Prints one table per set.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PY=/usr/bin/python3
need=()
command -v fluidsynth >/dev/null 2>&1 || need+=(fluidsynth)
[ -f /usr/share/sounds/sf2/TimGM6mb.sf2 ] || need+=(timgm6mb-soundfont)
$PY -c "import mido" >/dev/null 2>&1 || need+=(python3-mido)
$PY -c "import mir_eval" >/dev/null 2>&1 || need+=(python3-mir-eval)
command -v sox >/dev/null 2>&1 || need+=(sox)
command -v lame >/dev/null 2>&1 || need+=(lame)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then echo "Please install as root: apt-get install -y ${need[*]}" >&2; exit 1; fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" -j"${JOBS:-2}" --target realdev_eval >/dev/null
exec $PY "$ROOT/eval/run_bars.py" "$ROOT/build" "$@"
