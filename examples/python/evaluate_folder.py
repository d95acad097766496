"""Chords of every song in a folder scored with mir_eval against REFS/NAME.lab (usage: SONGS REFS)."""
import glob, os, sys
import mir_eval, numpy as np
import corviso

scores = []
for r in corviso.batch(sorted(glob.glob(os.path.join(sys.argv[1], "*.wav")))):
    if isinstance(r, corviso.Error):
        print("failed:", r); continue
    name = os.path.splitext(os.path.basename(r.source))[0]
    ref_intervals, ref_labels = mir_eval.io.load_labeled_intervals(os.path.join(sys.argv[2], name + ".lab"))
    score = mir_eval.chord.evaluate(ref_intervals, ref_labels, r.intervals, r.labels)["majmin"]
    scores.append(score); print("%-24s majmin %.3f" % (name, score))
print("mean majmin %.3f over %d songs" % (np.mean(scores), len(scores)))
