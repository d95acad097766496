#!/usr/bin/env bash
# Renders the demo progression, analyses it with corviso and shows the results.
set -euo pipefail
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEMO=$ROOT/demo
mkdir -p "$DEMO/out"
echo "=== Rendering examples/demo.txt to demo/demo.wav"
"$BUILD/render_chords" "$ROOT/examples/demo.txt" "$DEMO/demo.wav"
echo "=== corviso -k -o demo/demo.wav demo/out/"
cd "$ROOT"
"$BUILD/corviso" -k -o demo/demo.wav demo/out/
echo "=== Recognised chords (demo/out/demo.txt) beside the rendered chords (examples/demo.txt)"
if [ -f "$DEMO/out/demo.txt" ]; then
    paste "$DEMO/out/demo.txt" "$ROOT/examples/demo.txt" | head -n 40
fi
