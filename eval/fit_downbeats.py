#!/usr/bin/env python3
"""Weights of the downbeat evidence fitted: a logistic regression of downbeat against not, on the per-beat
evidence the engine dumps (realdev_eval --dump-bars writes an "evidence" line per beat) and the rendered sets'
truth, each feature made relative as decodeBars makes it (less its song mean; the bass, accent, crash and fill
also divided by it).

Use: fit_downbeats.py [--l2 1.0] [--context=-2,-1,0,1,2,3] [--add change=1.2,...] TRUTH_DIR EST_DIR [...]
         [--test TRUTH_DIR EST_DIR ...]
     fit_downbeats.py --weights W1,W2,... TRUTH_DIR EST_DIR ...     (judge given weights: log-likelihood, AUC;
         --weights logistic: BarSettings' logisticWeights and logisticNeighbourWeights read from Bars.h, with
         --context=-2,-1,0,1,2,3)
     fit_downbeats.py --context=-2,-1,0,1,2,3 --weights logistic --perceptron 10 [--rate 1] [--blend 0.85]
         [--fixed crash,fill] [--margin 1] [--orders 1] [--cpp] TRUTH_DIR EST_DIR ... [--test ...]
         (the weights trained further on the bar decoding itself: an averaged structured perceptron, M. Collins,
         "Discriminative training methods for hidden Markov models: theory and experiments with perceptron
         algorithms", EMNLP 2002; per song, in an order shuffled each pass (seed 1; with --orders N, N runs with
         seeds 1..N averaged), the Viterbi path of decodeBars' model over 3 and 4 beats is found with the current
         weights, with --margin m every beat's downbeat evidence m larger where the truth has no downbeat and m
         smaller where it has one (loss-augmented decoding: the weights move until the truth's path wins by that
         much per beat), and the weights move by rate x (the features summed over the truth's downbeats less
         those over the decoded ones) / the truth's downbeats, the --fixed features' weights at every offset
         held; the mean of the weights after every song, taken blend of the way from the given weights. Only
         songs in 3/4 or 4/4 read as 3/4 or 4/4 enter. Prints the downbeat F of the path per set, with a 70 ms
         match of found beats, before and after; --cpp also prints BarSettings' lines of the weights.)
The engine's weights (BarSettings): first the logistic weights, the four rendered sets of seed 7 fitted with
--context=-2,-1,0,1,2,3 --add change=1.2,harmony=1.2,bass=0.36,accent=0.18 (0.6 times the earlier hand-set
weights of the beat itself, which the real recordings' downbeat share asks for), judged on seed 11's sets with
--test (now logisticWeights: compound beats and the second decoding's downbeats). Then those trained on:

    L=$(python3 eval/fit_downbeats.py --context=-2,-1,0,1,2,3 --weights logistic build/eval/songs/bars \
        build/eval/bars_est | sed -n 's/^settings: //p')     # the logistic weights as realdev_eval settings
    python3 eval/run_bars.py build --no-real $L; python3 eval/run_bars.py build11 --seed 11 --no-real $L
    python3 eval/gen_half_bars.py build/halfbars --songs 16 --seed 1
    build/realdev_eval --dump-bars --wav build/halfbars build/halfbars_est $L
    H="build/halfbars/bars build/halfbars_est"
    python3 eval/fit_downbeats.py --context=-2,-1,0,1,2,3 --weights logistic --perceptron 10 --blend 0.85 \
        --fixed crash,fill --margin 0.5 --cpp  SEVEN ELEVEN $H $H $H

where SEVEN and ELEVEN are the TRUTH_DIR EST_DIR pairs of the four sets of seeds 7 and 11 (renders
build/eval/songs/bars build/eval/bars_est, bar renders .../barsongs/bars .../barsongs_est, hard renders
.../hard/songs/bars .../hard_bars_est, hard bar renders .../hardbars/bars .../hardbars_est), dumped with the
logistic weights ($L), and the half-bar songs three times (the sheet's kind of bar, F and G of two beats each,
weighed up against the hard renders' bars of two). The --cpp lines are BarSettings' weights byte for byte.
A found beat counts as a downbeat when a truth downbeat lies within 70 ms of it; found beats with no truth beat
within 70 ms are left out. --context: the beat offsets whose features enter (0 = the beat itself).
Prints the weights of each feature (per offset) and the fit's log-likelihood per beat and AUC.
"""
import argparse
import os
import re
import sys

import numpy as np

FEATURES = ["change", "harmony", "bass", "accent", "chroma1", "chroma2", "bass1", "crash", "fill"]
RELATIVE = {"bass", "accent", "crash", "fill"}


NEIGHBOURS = [-2, -1, 1, 2, 3]   # BarSettings::kNeighbourOffset


def logistic_weights(context):
    """BarSettings' logisticWeights and logisticNeighbourWeights (Bars.h), in the order of the columns of
    --context=-2,-1,0,1,2,3."""
    if context != [-2, -1, 0, 1, 2, 3]:
        sys.exit("--weights logistic needs --context=-2,-1,0,1,2,3")
    text = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "accurate", "Bars.h")).read()
    own = re.search(r"logisticWeights\{\{([^}]*)\}\}", text).group(1)
    rows = re.search(r"logisticNeighbourWeights\{\{(.*?)\}\};", text, re.S).group(1)
    per = {0: [float(v) for v in own.split(",")]}
    for o, row in zip(NEIGHBOURS, re.findall(r"\{([^}]*)\}", rows)):
        per[o] = [float(v) for v in row.split(",")]
    return [v for o in context for v in per[o]]


def read_song(truth_dir, est_path, stem):
    ev = []
    with open(est_path) as f:
        for line in f:
            p = line.split()
            if p and p[0] == "evidence":
                ev.append([float(x) for x in p[1:]])
    if len(ev) < 8:
        return None
    ev = np.array(ev)
    times, x = ev[:, 0], ev[:, 1:]
    for k, name in enumerate(FEATURES):
        m = x[:, k].mean()
        x[:, k] -= m
        if name in RELATIVE:
            x[:, k] = x[:, k] / m if m > 0 else 0.0
    truth = []
    with open(os.path.join(truth_dir, stem + ".beats")) as f:
        for line in f:
            t, k = line.split()
            truth.append((float(t), int(k)))
    tt = np.array([t for t, _ in truth])
    down = np.array([t for t, k in truth if k == 1])
    near = np.array([np.min(np.abs(tt - t)) <= 0.07 for t in times])
    label = np.array([len(down) > 0 and np.min(np.abs(down - t)) <= 0.07 for t in times], dtype=float)
    return x, label, near


def design(x, context):
    n = len(x)
    cols = []
    for o in context:
        shifted = np.zeros_like(x)
        if o >= 0:
            shifted[: n - o] = x[o:]
        else:
            shifted[-o:] = x[: n + o]
        cols.append(shifted)
    return np.hstack(cols)


def load(pairs, context):
    X, y = [], []
    for truth_dir, est_dir in pairs:
        for name in sorted(os.listdir(est_dir)):
            if not name.endswith(".bars"):
                continue
            s = read_song(truth_dir, os.path.join(est_dir, name), name[:-5])
            if s is None:
                continue
            x, label, near = s
            d = design(x, context)
            X.append(d[near])
            y.append(label[near])
    return np.vstack(X), np.concatenate(y)


def load_songs(pairs, context):
    """Per song whose truth and reading are both 3/4 or 4/4: its design matrix and downbeat labels."""
    songs = []
    for truth_dir, est_dir in pairs:
        for name in sorted(os.listdir(est_dir)):
            if not name.endswith(".bars"):
                continue
            stem = name[:-5]
            with open(os.path.join(est_dir, name)) as f:
                found = next((l.split()[1] for l in f if l.startswith("time_signature")), "")
            with open(os.path.join(truth_dir, stem + ".meter")) as f:
                truth = f.readline().strip()
            if found not in ("3/4", "4/4") or truth not in ("3/4", "4/4"):
                continue
            s = read_song(truth_dir, os.path.join(est_dir, name), stem)
            if s is not None:
                songs.append((truth_dir, design(s[0], context), s[1] == 1))
    return songs


def viterbi_downbeats(evidence, skip=0.04, meter_change=1e-4, four_prior=0.8):
    """decodeBars' path over bars of 3 and 4 beats (BarSettings' skip, meter change and prior): True on its
    downbeats."""
    states = [(m, k) for m, M in enumerate((3, 4)) for k in range(M)]
    size = (3, 4)
    trans = np.empty((len(states), len(states)))
    for a, (ma, ka) in enumerate(states):
        for b, (mb, kb) in enumerate(states):
            M = size[mb]
            if ma != mb:
                trans[a, b] = np.log(meter_change / M)
            elif (ka + 1) % M == kb:
                trans[a, b] = np.log(1.0 - skip - meter_change)
            else:
                trans[a, b] = np.log(skip / (M - 1))
    down = np.array([k == 0 for _, k in states], dtype=float)
    prior = np.log([1.0 - four_prior, four_prior])
    score = np.array([prior[m] - np.log(size[m]) for m, _ in states]) + down * evidence[0]
    back = np.zeros((len(evidence), len(states)), dtype=int)
    for i in range(1, len(evidence)):
        v = score[:, None] + trans
        back[i] = v.argmax(0)
        score = v.max(0) + down * evidence[i]
    path = [int(score.argmax())]
    for i in range(len(evidence) - 1, 0, -1):
        path.append(back[i][path[-1]])
    return np.array([states[j][1] == 0 for j in reversed(path)])


def downbeat_f(songs, w):
    """Per truth folder, the downbeat F of the decoded paths (a found beat is right when it is a truth
    downbeat within 70 ms)."""
    out = {}
    for folder, X, truth in songs:
        d = viterbi_downbeats(X @ w)
        c = out.setdefault(folder, [0, 0, 0])
        c[0] += int((d & truth).sum())
        c[1] += int(d.sum())
        c[2] += int(truth.sum())
    return {k: 2.0 * v[0] / max(1, v[1] + v[2]) for k, v in out.items()}


def perceptron(songs, w0, epochs, rate, orders=1, free=None, margin=0.0):
    """The averaged perceptron's weights, and their mean over `orders` runs in songs orders shuffled with
    seeds 1, 2, ... (the order moves the weights; the mean holds still)."""
    runs = []
    for seed in range(1, orders + 1):
        w = w0.copy()
        total = np.zeros_like(w)
        count = 0
        rng = np.random.default_rng(seed)
        for _ in range(epochs):
            for i in rng.permutation(len(songs)):
                _, X, truth = songs[i]
                # With a margin, the path is found with every wrong downbeat margin more likely and every right one
                # margin less (loss-augmented decoding): the weights move until the truth wins by the margin.
                decoded = viterbi_downbeats(X @ w + margin * (1.0 - 2.0 * truth))
                step = rate * (X[truth].sum(0) - X[decoded].sum(0)) / max(1, truth.sum())
                w = w + (step if free is None else step * free)
                total += w
                count += 1
        runs.append(total / max(1, count))
    return np.mean(runs, axis=0)


def fit(X, y, l2):
    A = np.hstack([X, np.ones((len(X), 1))])
    w = np.zeros(A.shape[1])
    reg = l2 * np.ones(A.shape[1])
    reg[-1] = 0.0
    for _ in range(50):
        p = 1.0 / (1.0 + np.exp(-A @ w))
        g = A.T @ (y - p) - reg * w
        H = (A * (p * (1 - p))[:, None]).T @ A + np.diag(reg)
        step = np.linalg.solve(H, g)
        w += step
        if np.max(np.abs(step)) < 1e-8:
            break
    return w


def judge(X, y, w):
    z = X @ w[:-1] + w[-1]
    p = 1.0 / (1.0 + np.exp(-z))
    ll = np.mean(y * np.log(p + 1e-12) + (1 - y) * np.log(1 - p + 1e-12))
    order = np.argsort(z)
    ranks = np.empty(len(z))
    ranks[order] = np.arange(1, len(z) + 1)
    pos = y == 1
    auc = (ranks[pos].sum() - pos.sum() * (pos.sum() + 1) / 2) / max(1, pos.sum() * (~pos).sum())
    return ll, auc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dirs", nargs="+")
    ap.add_argument("--l2", type=float, default=1.0)
    ap.add_argument("--context", default="0")
    ap.add_argument("--features", default=",".join(FEATURES))
    ap.add_argument("--weights", default="")
    ap.add_argument("--add", default="", help="FEATURE=VALUE,...: added to the fitted weights of the beat itself")
    ap.add_argument("--only0", default="", help="features taken at the beat itself only, not at its neighbours")
    ap.add_argument("--test", nargs="*", default=[], help="TRUTH_DIR EST_DIR pairs judged with the fitted weights")
    ap.add_argument("--perceptron", type=int, default=0, help="passes of the structured perceptron from --weights")
    ap.add_argument("--rate", type=float, default=1.0)
    ap.add_argument("--blend", type=float, default=1.0, help="the share of the perceptron's change taken")
    ap.add_argument("--fixed", default="", help="features whose weights (at every offset) the perceptron keeps")
    ap.add_argument("--orders", type=int, default=1, help="perceptron runs in shuffled orders, their weights averaged")
    ap.add_argument("--cpp", action="store_true", help="print BarSettings' lines of the weights")
    ap.add_argument("--margin", type=float, default=0.0, help="the perceptron's margin per beat (loss-augmented paths)")
    args = ap.parse_args()
    context = [int(c) for c in args.context.split(",")]
    use = [FEATURES.index(f) for f in args.features.split(",")]
    pairs = list(zip(args.dirs[0::2], args.dirs[1::2]))
    X, y = load(pairs, context)
    only0 = set(args.only0.split(",")) if args.only0 else set()
    keep = [(o, k) for o in range(len(context)) for k in use if context[o] == 0 or FEATURES[k] not in only0]
    cols = [o * len(FEATURES) + k for o, k in keep]
    X = X[:, cols]
    names = ["%s@%+d" % (FEATURES[k], context[o]) for o, k in keep]
    if args.weights == "logistic":
        w = np.array(logistic_weights(context) + [0.0])
    elif args.weights:
        w = np.array([float(v) for v in args.weights.split(",")] + [0.0])
    else:
        w = fit(X, y, args.l2)
    if args.perceptron > 0:
        songs = [(f, X[:, cols], t) for f, X, t in load_songs(pairs, context)]
        tests = [(f, X[:, cols], t) for f, X, t in load_songs(list(zip(args.test[0::2], args.test[1::2])), context)]
        start = w[:-1].copy()
        fixed = set(args.fixed.split(",")) if args.fixed else set()
        free = np.array([0.0 if n.split("@")[0] in fixed else 1.0 for n in names])
        trained = perceptron(songs, start, args.perceptron, args.rate, args.orders, free, args.margin)
        w[:-1] = start + args.blend * (trained - start)
        for label, group in (("fit", songs), ("test", tests)):
            before, after = downbeat_f(group, start), downbeat_f(group, w[:-1])
            for folder in sorted(before):
                print("%s downbeat F %.3f -> %.3f  %s" % (label, before[folder], after[folder], folder))
    for n, v in zip(names, w):
        print("%-12s %8.3f" % (n, v))
    print("bias         %8.3f" % w[-1])
    for kv in filter(None, args.add.split(",")):
        feature, value = kv.split("=")
        w[names.index(feature + "@+0")] += float(value)
    settings = []
    for n, v in zip(names, w):
        feature, offset = n.split("@")
        settings.append(("bars.%sWeight=%.3f" % (feature, v)) if int(offset) == 0 else
                        ("bars.%s@%s=%.3f" % (feature, offset if int(offset) < 0 else "+%d" % int(offset), v)))
    print("settings: " + " ".join(settings))
    if args.cpp:
        byname = dict(zip(names, w))
        for f in FEATURES:
            print("    double %sWeight = %.3f;" % (f, byname[f + "@+0"]))
        for o in NEIGHBOURS:
            print("        {%s}," % ", ".join("%.3f" % byname["%s@%+d" % (f, o)] for f in FEATURES))
    ll, auc = judge(X, y, w)
    print("fit: %d beats, %.3f downbeats, log-likelihood %.4f per beat, AUC %.3f" % (len(y), y.mean(), ll, auc))
    if args.test:
        tp = list(zip(args.test[0::2], args.test[1::2]))
        Xt, yt = load(tp, context)
        ll, auc = judge(Xt[:, cols], yt, w)
        print("test: %d beats, %.3f downbeats, log-likelihood %.4f per beat, AUC %.3f" % (len(yt), yt.mean(), ll, auc))
    return 0


if __name__ == "__main__":
    sys.exit(main())
