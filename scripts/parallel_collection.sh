#!/bin/bash
# Spreads a folder of songs over several machines with GNU parallel: one `corviso` run per song, as
# many at once on each machine as it has cores. The machines must see the folders and the program
# under the same paths (a shared file system); the outputs equal those of `corviso OPTIONS SONGS OUT/`
# apart from log.log, which only a directory run writes.
#
# Use: scripts/parallel_collection.sh SONGS OUT LOGINS [corviso options...]
#        LOGINS as parallel's --sshlogin: ":" this machine, "8/alice@node1,8/node2,:" two nodes and this one
#      e.g. scripts/parallel_collection.sh /data/songs /data/out 8/node1,8/node2 -k -o
#      CORVISO=/path/to/corviso picks the program (default: build/corviso beside this script).
# Each song's printed lines come out as one block. Exit status: 0 when every song was analysed, else the
# number of failed songs (parallel's count).
set -uo pipefail
if [[ $# -lt 3 ]]; then
    echo "usage: $0 SONGS OUT LOGINS [corviso options...]" >&2
    exit 255
fi
songs=$1 out=$2 logins=$3
shift 3
corviso=${CORVISO:-$(cd "$(dirname "$0")/.." && pwd)/build/corviso}
# The songs a directory run takes: .wav and .mp3 entries, not a decoded NAME.mp3.wav beside its MP3.
find "$songs" -maxdepth 1 \( -name '*.wav' -o -name '*.mp3' \) -print0 | sort -z |
    while IFS= read -r -d '' song; do
        [[ $song == *.mp3.wav && -e ${song%.wav} ]] || printf '%s\0' "$song"
    done |
    parallel --will-cite -0 -q --sshlogin "$logins" --halt never "$corviso" "$@" {} "$out/"
