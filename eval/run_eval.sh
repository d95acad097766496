#!/usr/bin/env bash
# Evaluation harness: default mode against --accurate on rendered MIDI chord progressions.
#   bash eval/run_eval.sh [--songs 16] [--seconds 60] [--seed 7] [--soundfont PATH] [--hard]
# Installs what is missing (fluidsynth, the TimGM6mb General MIDI soundfont, python3-mido,
# python3-mir-eval; as root through apt-get), builds corviso and corviso_eval (Release, build/),
# generates and renders the songs into build/eval/, runs every mode and prints the table
# (also written to build/eval/table.md; EVAL_WORK=DIR works in DIR instead). Songs are
# rendered once and reused while the parameters stay the same. --hard: the songs as hard as real mixes
# (gen_songs.py --hard, in build/eval/hard/; also needs sox and lame).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PY=/usr/bin/python3   # Debian's interpreter, where the Debian Python packages live

need=()
command -v fluidsynth >/dev/null 2>&1 || need+=(fluidsynth)
[ -f /usr/share/sounds/sf2/TimGM6mb.sf2 ] || need+=(timgm6mb-soundfont)
$PY -c "import mido" >/dev/null 2>&1 || need+=(python3-mido)
$PY -c "import mir_eval" >/dev/null 2>&1 || need+=(python3-mir-eval)
$PY -c "import numpy" >/dev/null 2>&1 || need+=(python3-numpy)
command -v sox >/dev/null 2>&1 || need+=(sox)      # the hard renders: reverb, compression, resampling
command -v lame >/dev/null 2>&1 || need+=(lame)    # and their MP3 round trip
if [ ${#need[@]} -gt 0 ]; then
    echo "Installing: ${need[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Please install as root: apt-get install -y ${need[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" -j"${JOBS:-2}" --target corviso corviso_eval logfreq_dump >/dev/null
exec $PY "$ROOT/eval/run_eval.py" "$ROOT/build" "${EVAL_WORK:-$ROOT/build/eval}" "$@"
