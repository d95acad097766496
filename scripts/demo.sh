#!/usr/bin/env bash
# Renders the demo progression, recognises its chords with corviso and scores the result
# against the chords it was rendered from.
set -euo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
mkdir -p demo/out
echo "=== Rendering examples/demo.txt to demo/demo.wav"
"$BUILD/render_chords" examples/demo.txt demo/demo.wav
echo "=== corviso -k -o -v 7 demo/demo.wav demo/out/"
"$BUILD/corviso" -k -o -v 7 demo/demo.wav demo/out/
echo
echo "=== Recognised chords (demo/out/demo.txt) | rendered chords (examples/demo.txt)"
paste demo/out/demo.txt <(grep -v '^#' examples/demo.txt) | expand -t 12
if [ -x "$BUILD/corviso_eval" ]; then
    echo
    echo "=== corviso_eval -m 0 demo/out/demo.txt examples/demo.txt"
    "$BUILD/corviso_eval" -m 0 demo/out/demo.txt examples/demo.txt | tail -n 3
fi
echo
echo "=== corviso --accurate -k demo/demo.wav demo/accurate/ (the accurate mode beside the default one)"
mkdir -p demo/accurate
"$BUILD/corviso" --accurate -k demo/demo.wav demo/accurate/ > /dev/null
head -n 5 demo/accurate/demo.txt
if [ -x "$BUILD/corviso_eval" ]; then
    "$BUILD/corviso_eval" -m 0 demo/accurate/demo.txt examples/demo.txt | tail -n 3
fi
echo
echo "Results in demo/out/: demo.txt (labels), demo.sco (CSound score), demo.pcp (profiles)"
