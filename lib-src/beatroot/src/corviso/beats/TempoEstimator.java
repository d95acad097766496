package corviso.beats;

/**
 * Global tempo from the autocorrelation of the onset envelope, weighted towards a preferred
 * beat period of 0.5 s with a log-Gaussian of 1.4 octaves width (Ellis, "Beat Tracking by
 * Dynamic Programming", Journal of New Music Research 36(1), 2007). Periods between 0.25 s
 * (240 BPM) and 1.5 s (40 BPM) are considered; the best lag is refined by parabolic interpolation.
 */
final class TempoEstimator {
    static final double MIN_PERIOD = 0.25;
    static final double MAX_PERIOD = 1.5;
    static final double PREFERRED_PERIOD = 0.5;
    static final double WIDTH_OCTAVES = 1.4;

    private TempoEstimator() {
    }

    /** Beat period in envelope frames, or 0 when the envelope is too short to tell. */
    static double period(double[] onset, double frameRate) {
        int minLag = Math.max(2, (int) Math.floor(MIN_PERIOD * frameRate));
        int maxLag = Math.min(onset.length / 2, (int) Math.ceil(MAX_PERIOD * frameRate));
        if (maxLag <= minLag + 1) {
            return 0;
        }
        double[] strength = new double[maxLag + 2];
        for (int lag = minLag - 1; lag <= maxLag + 1; lag++) {
            double sum = 0;
            for (int t = 0; t + lag < onset.length; t++) {
                sum += onset[t] * onset[t + lag];
            }
            double octaves = Math.log(lag / (PREFERRED_PERIOD * frameRate)) / Math.log(2.0);
            strength[lag] = sum * Math.exp(-0.5 * (octaves / WIDTH_OCTAVES) * (octaves / WIDTH_OCTAVES));
        }
        int best = minLag;
        for (int lag = minLag; lag <= maxLag; lag++) {
            if (strength[lag] > strength[best]) {
                best = lag;
            }
        }
        if (!(strength[best] > 0)) {
            return 0;
        }
        double a = strength[best - 1];
        double b = strength[best];
        double c = strength[best + 1];
        double denominator = a - 2 * b + c;
        double shift = denominator < 0 ? 0.5 * (a - c) / denominator : 0;
        return best + Math.max(-0.5, Math.min(0.5, shift));
    }
}
