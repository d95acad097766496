#!/usr/bin/env bash
# Learned templates against the built-in ones: renders two disjoint sets of songs with render_chords,
# learns templates from the first set (corviso_train --save), analyses the second set with the built-in
# and with the learned templates (corviso --templates), and scores both with corviso_eval.
#   bash eval/run_templates.sh [BUILD_DIR] [WORK_DIR]      (defaults: build, /tmp/corviso_templates)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
WORK=${2:-/tmp/corviso_templates}
rm -rf "$WORK"
mkdir -p "$WORK"/{train,test}/{labels,songs} "$WORK"/out

# Ten songs per set: 16 chords of 1.5 to 3 s each (roots, the four chord types, sometimes silence)
# and the song's tuning and sample rate varied; the seeds keep the two sets apart.
/usr/bin/python3 - "$WORK" <<'PY'
import random, sys
work = sys.argv[1]
names = ['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B']
for part, seed in (('train', 1), ('test', 2)):
    rng = random.Random(seed)
    for i in range(10):
        t, lines = 0.0, []
        for _ in range(16):
            label = 'N' if rng.random() < 0.05 else rng.choice(names) + rng.choice(['Maj', 'Min', 'Maj7', 'Min7'])
            lines.append('%s\t%s' % (('%.2f' % t).replace('.', ','), label))
            t += rng.choice([1.5, 2.0, 2.5, 3.0])
        lines.append(('%.2f' % t).replace('.', ','))
        open('%s/%s/labels/%s%02d.txt' % (work, part, part, i), 'w').write('\n'.join(lines) + '\n')
PY
i=0
for part in train test; do
    for f in "$WORK/$part/labels/"*.txt; do
        cents=$(( (i * 7) % 31 - 15 ))
        rate=$([ $((i % 3)) -eq 0 ] && echo 22050 || echo 44100)
        "$BUILD/render_chords" "$f" "$WORK/$part/songs/$(basename "$f" .txt).wav" -r "$rate" -t "$cents" >/dev/null
        i=$((i + 1))
    done
done

echo "=== corviso_train -a 3 --save $WORK/learned.tpl (train set)"
"$BUILD/corviso_train" -a 3 --save "$WORK/learned.tpl" "$WORK/train/labels" "$WORK/train/songs" >/dev/null
cat "$WORK/learned.tpl"

printf '\n| mode | corviso_eval hits | root | majmin | sevenths | seg |\n|---|---|---|---|---|---|\n'
for key in "" "-k"; do
    for tpl in builtin learned; do
        out="$WORK/out/$tpl${key}"
        mkdir -p "$out"
        args=()
        [ "$tpl" = learned ] && args+=(--templates "$WORK/learned.tpl")
        [ -n "$key" ] && args+=("$key")
        "$BUILD/corviso" "${args[@]}" "$WORK/test/songs" "$out/" >/dev/null
        hits=$("$BUILD/corviso_eval" -m 0 "$out" "$WORK/test/labels" | awk -F'\t' '$3 == "gesamt" {print $2}')
        read -r root majmin sevenths seg < <("$BUILD/corviso_eval" --mirex "$out" "$WORK/test/labels" |
            awk '$1 == "total" {print $2, $4, $6, $11}')
        printf '| %s%s | %s%% | %s | %s | %s | %s |\n' "$tpl" "${key:+ $key}" "$hits" "$root" "$majmin" "$sevenths" "$seg"
    done
done
