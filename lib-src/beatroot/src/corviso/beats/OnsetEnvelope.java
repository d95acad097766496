package corviso.beats;

/**
 * Onset strength envelope of a mono signal: the spectral flux, that is the summed increase of the
 * log-compressed magnitude spectrum from one short frame to the next (Bello et al., "A Tutorial
 * on Onset Detection in Music Signals", IEEE Trans. Speech and Audio Processing 13(5), 2005).
 *
 * Frames are about 23 ms long (a power of two: 1024 samples at 44100 Hz) with a hop of 5 ms, so
 * the envelope has about 200 values per second. Slow changes are removed by subtracting a moving
 * mean over one second, and the result is divided by its standard deviation.
 */
final class OnsetEnvelope {
    /** Envelope values, one per frame. */
    final double[] values;
    /** Envelope values per second. */
    final double frameRate;
    /** Time in seconds of envelope value 0; value t lies at offset + t / frameRate. */
    final double offset;

    private static final double COMPRESSION = 1000.0;
    private static final double MAX_FREQUENCY = 16000.0;

    private OnsetEnvelope(double[] values, double frameRate, double offset) {
        this.values = values;
        this.frameRate = frameRate;
        this.offset = offset;
    }

    static OnsetEnvelope compute(float[] x, float sampleRate) {
        int n = 64;
        while (n < 0.023 * sampleRate) {
            n *= 2;
        }
        int hop = Math.max(1, (int) Math.round(sampleRate / 200.0));
        int frames = x.length < n ? 0 : (x.length - n) / hop + 1;
        double frameRate = sampleRate / hop;
        // A frame reacts to an onset when the onset reaches its middle part.
        double offset = 0.5 * n / sampleRate;
        double[] flux = new double[frames];
        if (frames == 0) {
            return new OnsetEnvelope(flux, frameRate, offset);
        }

        Fft fft = new Fft(n);
        double[] window = new double[n];
        double windowSum = 0;
        for (int i = 0; i < n; i++) {
            window[i] = 0.5 - 0.5 * Math.cos(2.0 * Math.PI * i / n);
            windowSum += window[i];
        }
        int bins = Math.min(n / 2, (int) (MAX_FREQUENCY * n / sampleRate));
        double[] re = new double[n];
        double[] im = new double[n];
        double[] previous = new double[bins];
        double[] current = new double[bins];
        for (int f = 0; f < frames; f++) {
            int start = f * hop;
            for (int i = 0; i < n; i++) {
                re[i] = x[start + i] * window[i];
                im[i] = 0;
            }
            fft.transform(re, im);
            double sum = 0;
            for (int k = 1; k < bins; k++) {
                double magnitude = 2.0 * Math.hypot(re[k], im[k]) / windowSum;
                current[k] = Math.log1p(COMPRESSION * magnitude);
                if (f > 0 && current[k] > previous[k]) {
                    sum += current[k] - previous[k];
                }
            }
            flux[f] = sum;
            double[] t = previous;
            previous = current;
            current = t;
        }

        // Remove the slowly varying level (moving mean over one second), then normalise.
        int half = Math.max(1, (int) Math.round(frameRate / 2));
        double[] prefix = new double[frames + 1];
        for (int f = 0; f < frames; f++) {
            prefix[f + 1] = prefix[f] + flux[f];
        }
        double[] envelope = new double[frames];
        double mean = 0;
        for (int f = 0; f < frames; f++) {
            int lo = Math.max(0, f - half);
            int hi = Math.min(frames, f + half + 1);
            envelope[f] = flux[f] - (prefix[hi] - prefix[lo]) / (hi - lo);
            mean += envelope[f];
        }
        mean /= frames;
        double variance = 0;
        for (double v : envelope) {
            variance += (v - mean) * (v - mean);
        }
        double deviation = Math.sqrt(variance / frames);
        if (deviation > 1e-12) {
            for (int f = 0; f < frames; f++) {
                envelope[f] /= deviation;
            }
        } else {
            java.util.Arrays.fill(envelope, 0.0);
        }
        return new OnsetEnvelope(envelope, frameRate, offset);
    }

    /** True when the envelope holds no onsets at all (silence, constant tones, too short). */
    boolean isFlat() {
        for (double v : values) {
            if (v != 0.0) {
                return false;
            }
        }
        return true;
    }
}
