#!/usr/bin/env bash
# Times the real programs on rendered songs of 44.1 kHz stereo audio.
#   bash bench/run_programs.sh BUILD_DIR
# Renders (once; kept in BUILD_DIR/bench-data/) a 3-minute song, a folder of ten 3-minute songs
# and, for the linearity check, 1- and 10-minute songs, with BUILD_DIR/render_chords; then runs
# each case under /usr/bin/time -v and prints wall time, CPU time (user + system), peak memory
# and the real-time factor (seconds of audio per CPU second), each from the run with the least
# CPU time of BENCH_REPEAT runs (default 3; the machine may be shared).
# BENCH_QUICK=1 skips the folder and the 10-minute song.
set -euo pipefail
BUILD=$(cd "${1:?usage: run_programs.sh BUILD_DIR}" && pwd)
DATA=$BUILD/bench-data
for p in corviso corviso_eval render_chords; do
    [ -x "$BUILD/$p" ] || { echo "run_programs.sh: $BUILD/$p is missing; build first" >&2; exit 1; }
done
if [ ! -x /usr/bin/time ]; then
    if [ "$(id -u)" -eq 0 ]; then DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
    else echo "run_programs.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; fi
fi
mkdir -p "$DATA/ref" "$DATA/ref10" "$DATA/songs" "$DATA/out" "$DATA/out_k"

# A label file of SECONDS seconds: a chord every 2 s drawn from a fixed cycle (seeded by NAME),
# with a short silence at the start; the last line ends the song.
labels() {  # labels SECONDS SEED
    awk -v len="$1" -v seed="$2" 'BEGIN {
        n = split("CMaj GMaj AMin FMaj DMin7 EMin BbMaj7 AMaj DMaj BMin EMaj C#Min", ch, " ");
        srand(seed); printf "0\tN\n";
        for (t = 1; t < len; t += 2) printf "%d\t%s\n", t, ch[1 + int(rand() * n)];
        printf "%d\tN\n", len;
    }'
}
render() {  # render SECONDS SEED LABELFILE WAV
    [ -s "$4" ] && [ "$4" -nt "$BUILD/render_chords" ] && return 0
    labels "$1" "$2" > "$3"
    "$BUILD/render_chords" "$3" "$4" -r 44100 -c 2 >/dev/null
}

echo "Rendering test songs into $DATA (once) ..."
render 180 1 "$DATA/ref/song3.txt" "$DATA/song3.wav"
render 60 2 "$DATA/ref/song1.txt" "$DATA/song1.wav"
if [ "${BENCH_QUICK:-0}" != 1 ]; then
    render 600 3 "$DATA/ref/song10.txt" "$DATA/song10.wav"
    for i in 01 02 03 04 05 06 07 08 09 10; do
        render 180 "1$i" "$DATA/ref10/s$i.txt" "$DATA/songs/s$i.wav"
    done
fi

printf '\n%-34s %9s %9s %9s %10s %9s\n' "case" "audio s" "wall s" "CPU s" "peak MB" "x realtime"
measure() {  # measure NAME AUDIO_SECONDS command...   (best CPU time of BENCH_REPEAT runs)
    local name=$1 audio=$2; shift 2
    local log best="" line r
    log=$(mktemp)
    for ((r = 0; r < ${BENCH_REPEAT:-3}; r++)); do
        if ! /usr/bin/time -v -o "$log" "$@" >"$DATA/last_run.out" 2>&1; then
            echo "$name: FAILED (output in $DATA/last_run.out)" >&2
            rm -f "$log"; return 1
        fi
        line=$(awk -F': ' '
            /User time/ {u = $2} /System time/ {s = $2} /Maximum resident/ {m = $2}
            /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
            END { printf "%.3f %.3f %.1f", u + s, w, m / 1024 }' "$log")
        if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
    done
    rm -f "$log"
    echo "$best" | awk -v name="$name" -v audio="$audio" '{ printf "%-34s %9.0f %9.3f %9.3f %10.1f %9.0f\n",
        name, audio, $2, $1, $3, ($1 > 0 && audio > 0) ? audio / $1 : 0 }'
}

measure "corviso song3 (default)" 180 "$BUILD/corviso" "$DATA/song3.wav" "$DATA/out/"
measure "corviso -k -o -v 7 song3" 180 "$BUILD/corviso" -k -o -v 7 "$DATA/song3.wav" "$DATA/out_k/"
measure "corviso song1 (default)" 60 "$BUILD/corviso" "$DATA/song1.wav" "$DATA/out/"
if [ "${BENCH_QUICK:-0}" != 1 ]; then
    measure "corviso song10 (default)" 600 "$BUILD/corviso" "$DATA/song10.wav" "$DATA/out/"
    mkdir -p "$DATA/out10"
    measure "corviso folder of 10 x 3 min" 1800 "$BUILD/corviso" "$DATA/songs" "$DATA/out10/"
    measure "corviso_eval folder (10 pairs)" 0 "$BUILD/corviso_eval" "$DATA/out10" "$DATA/ref10" "$DATA/eval10"
    [ -f "$DATA/eval10/gesamt.txt" ] && tail -n 2 "$DATA/eval10/gesamt.txt" | sed 's/^/    /'
fi
measure "corviso_eval song3 pair" 0 "$BUILD/corviso_eval" "$DATA/out/song3.txt" "$DATA/ref/song3.txt"
grep -E "^hits relative" "$DATA/last_run.out" | sed 's/^/    default: /' || true
"$BUILD/corviso_eval" "$DATA/out_k/song3.txt" "$DATA/ref/song3.txt" | grep -E "^hits relative" | sed 's/^/    -k -o: /' || true
echo "Decoded audio: $(awk 'BEGIN { printf "%.1f", 180 * 44100 * 4 / 1048576 }') MB per 3 minutes as mono floats" \
     "(peak memory aim: decoded audio + 30 MB)"
