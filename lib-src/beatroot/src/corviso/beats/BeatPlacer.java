package corviso.beats;

import java.util.ArrayList;
import java.util.List;

/**
 * Places beats on the onset envelope by dynamic programming (Ellis 2007): the best beat sequence
 * maximises the onset strength at its beats minus a penalty for every interval that departs from
 * the tempo's period, TIGHTNESS * log(interval / period)^2. Beats before the music starts and
 * after it ends, where the onset strength stays weak, are trimmed.
 */
final class BeatPlacer {
    static final double TIGHTNESS = 100.0;

    private BeatPlacer() {
    }

    /** Beat positions in envelope frames, in ascending order. */
    static List<Integer> place(double[] onset, double period) {
        List<Integer> beats = new ArrayList<>();
        int frames = onset.length;
        if (frames == 0 || !(period >= 1)) {
            return beats;
        }
        double[] score = new double[frames];
        int[] back = new int[frames];
        int maxBack = (int) Math.round(2 * period);
        int minBack = Math.max(1, (int) Math.round(period / 2));
        for (int t = 0; t < frames; t++) {
            back[t] = -1;
            double best = 0;
            boolean found = false;
            for (int prev = Math.max(0, t - maxBack); prev <= t - minBack; prev++) {
                double d = Math.log((t - prev) / period);
                double candidate = score[prev] - TIGHTNESS * d * d;
                if (!found || candidate > best) {
                    best = candidate;
                    back[t] = prev;
                    found = true;
                }
            }
            score[t] = onset[t] + (found ? best : 0);
        }

        int last = lastBeat(score);
        for (int t = last; t >= 0; t = back[t]) {
            beats.add(0, t);
        }
        return trim(beats, onset);
    }

    /** The last local maximum of the score that reaches half the median of all its maxima. */
    private static int lastBeat(double[] score) {
        List<Double> maxima = new ArrayList<>();
        for (int t = 1; t + 1 < score.length; t++) {
            if (score[t] > score[t - 1] && score[t] >= score[t + 1]) {
                maxima.add(score[t]);
            }
        }
        if (maxima.isEmpty()) {
            return score.length - 1;
        }
        maxima.sort(null);
        double threshold = 0.5 * maxima.get(maxima.size() / 2);
        for (int t = score.length - 2; t >= 1; t--) {
            if (score[t] > score[t - 1] && score[t] >= score[t + 1] && score[t] >= threshold) {
                return t;
            }
        }
        return score.length - 1;
    }

    /** Drops leading and trailing beats whose smoothed onset strength is weak. */
    private static List<Integer> trim(List<Integer> beats, double[] onset) {
        int count = beats.size();
        if (count == 0) {
            return beats;
        }
        double[] strength = new double[count];
        for (int i = 0; i < count; i++) {
            int t = beats.get(i);
            double local = onset[t];
            for (int k = Math.max(0, t - 2); k <= Math.min(onset.length - 1, t + 2); k++) {
                local = Math.max(local, onset[k]);
            }
            strength[i] = local;
        }
        double[] smooth = new double[count];
        double squares = 0;
        for (int i = 0; i < count; i++) {
            double s = strength[i];
            double w = 1;
            if (i > 0) {
                s += 0.5 * strength[i - 1];
                w += 0.5;
            }
            if (i + 1 < count) {
                s += 0.5 * strength[i + 1];
                w += 0.5;
            }
            smooth[i] = s / w;
            squares += smooth[i] * smooth[i];
        }
        double threshold = 0.5 * Math.sqrt(squares / count);
        int first = 0;
        while (first < count && smooth[first] < threshold) {
            first++;
        }
        int end = count;
        while (end > first && smooth[end - 1] < threshold) {
            end--;
        }
        return new ArrayList<>(beats.subList(first, end));
    }
}
