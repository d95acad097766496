#!/bin/bash
# Collection benchmark: a folder of rendered 3-minute songs analysed with --jobs 1 and --jobs 2, for the
# default mode and --accurate; checks that both runs write the same files and prints the speed-up
# (wall time) and songs per hour.
#
# Use: bash bench/run_collection.sh [BUILD_DIR] [SONGS]     e.g. bash bench/run_collection.sh build 20
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-20}
work=$(mktemp -d /tmp/corviso_collection_XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/songs"

# Four distinct 3-minute progressions, copied round-robin up to the wanted count.
progressions=("CMaj AMin FMaj GMaj" "DMin BbMaj EMin AMaj7" "EbMaj CMin7 AbMaj BbMaj" "F#Min DMaj C#Maj7 BMin")
for v in 0 1 2 3; do
    read -ra chords <<< "${progressions[$v]}"
    labels="$work/l$v.txt"
    : > "$labels"
    for ((t = 0; t < 180; t += 2)); do printf '%d\t%s\n' "$t" "${chords[$(( (t / 2) % 4 ))]}" >> "$labels"; done
    printf '180\tN\n' >> "$labels"
    "$build/render_chords" "$labels" "$work/v$v.wav" > /dev/null
done
for ((i = 0; i < count; i++)); do cp "$work/v$((i % 4)).wav" "$work/songs/$(printf 'song%02d' "$i").wav"; done

audio_hours=$(awk -v n="$count" 'BEGIN { printf "%.2f", n * 180 / 3600 }')
echo "$count songs of 3 minutes ($audio_hours h of audio), $(nproc) cores"
printf '| mode | --jobs 1 | --jobs 2 | speed-up | songs/hour/core (jobs 1) | same outputs |\n|---|---|---|---|---|---|\n'
for mode in default accurate; do
    opts=()
    [[ $mode == accurate ]] && opts=(--accurate)
    declare -A secs=()
    for jobs in 1 2; do
        rm -rf "$work/out$jobs" && mkdir "$work/out$jobs"
        start=$(date +%s.%N)
        (cd "$work" && "$build/corviso" "${opts[@]}" --jobs "$jobs" songs "out$jobs/" > "out$jobs.log")
        secs[$jobs]=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
    done
    same=no
    # The outputs name their folder only in log.log's outdir line.
    if diff -r -x log.log "$work/out1" "$work/out2" > /dev/null && \
       diff <(sed 's/out1/outN/' "$work/out1.log") <(sed 's/out2/outN/' "$work/out2.log") > /dev/null; then same=yes; fi
    awk -v m="$mode" -v a="${secs[1]}" -v b="${secs[2]}" -v n="$count" -v same="$same" \
        'BEGIN { printf "| %s | %.2f s | %.2f s | %.2f | %.0f | %s |\n", m, a, b, a / b, n * 3600 / a, same }'
done
echo "(wall times; the machine may be shared with other work while this runs)"
