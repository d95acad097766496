#!/usr/bin/env bash
# Peak memory and speed of `corviso` on long songs, for three modes: `--accurate -k`, the default engine
# with `-k`, and the default engine with `-k -v 7 --format sheet` (the sheet detects beats and analyses the
# song again on them). Both engines read the audio a chunk at a time: the accurate engine keeps its
# spectrogram (about 50 MB per audio hour), the default engine its block profiles and chords, instead of the
# 635 MB that an hour's float samples alone would take.
#   bash bench/run_memory.sh BUILD_DIR [MINUTES...]      (default: 3 60)
# Renders (once; kept in BUILD_DIR/bench-data/) a mono 44.1 kHz song of each length with render_chords
# (a chord every 2 s, a short silence at the start), runs each mode on it under /usr/bin/time -v BENCH_REPEAT
# times (default 3) and prints, from the run with the least CPU time: peak resident memory, CPU seconds
# (user + system) and seconds of audio per CPU second. BENCH_MODES picks modes by number (default "1 2 3").
# BUILD_DIR needs corviso and render_chords; an older build's programs copied into a folder measure "before".
set -euo pipefail
BUILD=$(cd "${1:?usage: run_memory.sh BUILD_DIR [MINUTES...]}" && pwd)
shift
MINUTES=("$@")
[ ${#MINUTES[@]} -gt 0 ] || MINUTES=(3 60)
DATA=$BUILD/bench-data
for p in corviso render_chords; do
    [ -x "$BUILD/$p" ] || { echo "run_memory.sh: $BUILD/$p is missing; build first" >&2; exit 1; }
done
if [ ! -x /usr/bin/time ]; then
    if [ "$(id -u)" -eq 0 ]; then DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null
    else echo "run_memory.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; fi
fi
mkdir -p "$DATA/memory"

MODE_ARGS=("" "--accurate -k" "-k" "-k -v 7 --format sheet")
printf "| song | mode | peak RSS (MB) | CPU s | x real time |\n|---|---|---|---|---|\n"
for m in "${MINUTES[@]}"; do
    seconds=$((m * 60))
    wav=$DATA/memory/song$m.wav
    if [ ! -s "$wav" ] || [ "$BUILD/render_chords" -nt "$wav" ]; then
        awk -v len="$seconds" 'BEGIN {
            n = split("CMaj GMaj AMin FMaj DMin7 EMin BbMaj7 AMaj DMaj BMin EMaj C#Min", ch, " ");
            srand(5); printf "0\tN\n";
            for (t = 1; t < len; t += 2) printf "%d\t%s\n", t, ch[1 + int(rand() * n)];
            printf "%d\tN\n", len;
        }' > "$DATA/memory/song$m.txt"
        "$BUILD/render_chords" "$DATA/memory/song$m.txt" "$wav" -r 44100 -c 1 >/dev/null
    fi
    for mode in ${BENCH_MODES:-1 2 3}; do
        read -r -a args <<< "${MODE_ARGS[$mode]}"
        best_cpu=""; best_rss=""
        for _ in $(seq "${BENCH_REPEAT:-3}"); do
            rm -rf "$DATA/memory/out" && mkdir -p "$DATA/memory/out"
            /usr/bin/time -v -o "$DATA/memory/time.txt" "$BUILD/corviso" "${args[@]}" "$wav" "$DATA/memory/out/" >/dev/null
            cpu=$(awk -F: '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$DATA/memory/time.txt")
            rss=$(awk -F: '/Maximum resident/ { printf "%.0f", $2 / 1024 }' "$DATA/memory/time.txt")
            if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then
                best_cpu=$cpu; best_rss=$rss
            fi
        done
        speed=$(awk -v s="$seconds" -v c="$best_cpu" 'BEGIN { printf "%.0f", (c > 0 ? s / c : 0) }')
        printf "| %d min, 44.1 kHz mono | \`%s\` | %s | %s | %s |\n" "$m" "${MODE_ARGS[$mode]}" "$best_rss" "$best_cpu" "$speed"
    done
done
