#!/usr/bin/env bash
# Runs two builds of corviso on the same rendered songs with the same command lines and shows every
# difference in standard output, standard error, exit status and written files.
#
#   bash scripts/compare_outputs.sh OLD_CORVISO NEW_CORVISO [RENDER_CHORDS]
#
# e.g. git stash; cmake --build build; cp build/corviso /tmp/corviso-old; git stash pop; cmake --build build
#      bash scripts/compare_outputs.sh /tmp/corviso-old build/corviso
# Prints "same: CASE" or the differences per case and exits 1 when any case differs.
set -uo pipefail
OLD=$(realpath "$1")
NEW=$(realpath "$2")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RENDER=$(realpath "${3:-$ROOT/build/render_chords}")
WORK=$(mktemp -d /tmp/corviso_compare_XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Songs: two at 44.1 kHz (one stereo), one at 22.05 kHz in its own folder, and a beat file.
mkdir -p "$WORK/songs" "$WORK/songs22" "$WORK/beats" "$WORK/labels"
printf '0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj7\n8\tCMaj\n10\tN\n' > "$WORK/labels/one.txt"
printf '0\tDMin\n1,5\tBbMaj\n3\tEMin7\n4,5\tAMaj\n6\tDMin\n7,5\tN\n' > "$WORK/labels/two.txt"
"$RENDER" "$WORK/labels/one.txt" "$WORK/songs/one.wav" > /dev/null
"$RENDER" "$WORK/labels/two.txt" "$WORK/songs/two.wav" -c 2 > /dev/null
"$RENDER" "$WORK/labels/two.txt" "$WORK/songs22/low.wav" -r 22050 > /dev/null
printf '0\t1\n0,5\t1\n1,25\t1\n2\t1\n3\t1\n4,5\t1\n6\t1\n8\t1\n' > "$WORK/beats/one.txt"
printf '0.2\t1\n1\t1\n2\t1\n3\t1\n5\t1\n' > "$WORK/beats/two.txt"

CASES=(
    "default|songs/one.wav"
    "v7|-v 7 songs/one.wav"
    "k-o|-k -o songs/one.wav"
    "k-o-v7|-k -o -v 7 songs/two.wav"
    "n3-p|-n 3 -p songs/one.wav"
    "n0-p|-n 0 -p -v 5 songs/two.wav"
    "a1-b150|-a 1 -b 150 songs/one.wav"
    "b2|-b 2 songs/one.wav"
    "b5-k|-b 5 -k -v 7 songs/two.wav"
    "beatfile|-b beats/one.txt -v 7 songs/one.wav"
    "low-rate|-v 7 songs22/low.wav"
    "w1024|-w 1024 -k songs/one.wav"
    "accurate-k|--accurate -k songs/one.wav"
    "accurate-n3-p|--accurate -n 3 -p -v 7 songs/two.wav"
    "accurate-b2|--accurate -k -b 2 songs/one.wav"
    "accurate-b300|--accurate -b 300 songs/one.wav"
    "accurate-beatfile|--accurate -b beats/one.txt songs/one.wav"
    "dir|-k -o -v 7 songs"
    "dir-beats|-b beats -v 5 songs"
    "dir-accurate|--accurate -k -v 5 songs"
    "missing-beatfile|-b beats/none.txt songs/one.wav"
    "missing-sound|songs/none.wav"
    "bad-n|-n x songs/one.wav"
    "help|-h"
)

run_all() {  # $1 program, $2 result folder
    local prog=$1 res=$2
    mkdir -p "$res"
    for c in "${CASES[@]}"; do
        local name=${c%%|*} args=${c#*|}
        rm -rf "$WORK/out" && mkdir -p "$WORK/out"
        # shellcheck disable=SC2086
        (cd "$WORK" && "$prog" $args out/ > "$res/$name.stdout" 2> "$res/$name.stderr"; echo $? > "$res/$name.status")
        mkdir -p "$res/$name.files" && cp -r "$WORK/out/." "$res/$name.files/"
    done
}

run_all "$OLD" "$WORK/old"
run_all "$NEW" "$WORK/new"

differ=0
for c in "${CASES[@]}"; do
    name=${c%%|*}
    if diff -r "$WORK/old/$name.stdout" "$WORK/new/$name.stdout" > /dev/null &&
       diff -r "$WORK/old/$name.stderr" "$WORK/new/$name.stderr" > /dev/null &&
       diff -r "$WORK/old/$name.status" "$WORK/new/$name.status" > /dev/null &&
       diff -r "$WORK/old/$name.files" "$WORK/new/$name.files" > /dev/null; then
        echo "same: $name (${c#*|})"
    else
        differ=1
        echo "DIFFERENT: $name (${c#*|})"
        for part in stdout stderr status files; do
            diff -r "$WORK/old/$name.$part" "$WORK/new/$name.$part" | head -n 20
        done
    fi
done
exit $differ
