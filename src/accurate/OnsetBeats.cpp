#include "OnsetBeats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace {

// log2(x) for x >= 1 to about 0.01: the float's exponent plus a quadratic in its mantissa. The envelope
// only compares these values with each other, and a library logarithm per bin and frame cost a fifth of
// the accurate mode's time.
inline float roughLog2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const float exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    bits = (bits & 0x007fffffu) | 0x3f800000u;  // mantissa in [1, 2)
    float m;
    std::memcpy(&m, &bits, sizeof m);
    return exponent + (-0.34484843f * m + 2.02466578f) * m - 1.67981739f;
}

}  // namespace

std::vector<float> onsetEnvelope(const LogSpectrogram& ls) {
    const int T = ls.frames, B = ls.numBins;
    std::vector<float> env(static_cast<size_t>(std::max(T, 0)), 0.0f);
    if (T < 2 || B <= 0 || ls.data.size() < static_cast<size_t>(T) * B) return env;
    // Compress against the song's mean magnitude, so that the flux of quiet bins stays small and
    // the envelope does not depend on the recording level.
    double mean = 0.0;
    for (float v : ls.data) mean += std::max(0.0f, v);
    mean /= static_cast<double>(ls.data.size());
    if (!(mean > 0.0) || !std::isfinite(mean)) return env;
    const float gain = static_cast<float>(10.0 / mean);
    // Before the first frame there is silence: a song that starts with a note starts with an onset.
    std::vector<float> prev(B, 0.0f), cur(B);
    for (int t = 0; t < T; ++t) {
        const float* m = ls.frame(t);
        for (int b = 0; b < B; ++b) cur[b] = roughLog2(1.0f + gain * std::max(0.0f, m[b]));
        // Eight partial sums, so that the compiler may keep them in one vector register.
        float part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        int b = 0;
        for (; b + 8 <= B; b += 8)
            for (int k = 0; k < 8; ++k) part[k] += std::max(0.0f, cur[b + k] - prev[b + k]);
        for (; b < B; ++b) part[0] += std::max(0.0f, cur[b] - prev[b]);
        const float flux = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
        env[t] = std::isfinite(flux) ? flux : 0.0f;
        prev.swap(cur);
    }
    // Less the running mean over about a second: what is left are the onsets, not the loudness.
    const int half = std::max(1, static_cast<int>(std::lround(0.5 / std::max(ls.hopSeconds, 1e-3))));
    std::vector<double> prefix(T + 1, 0.0);
    for (int t = 0; t < T; ++t) prefix[t + 1] = prefix[t] + env[t];
    std::vector<float> out(T);
    double sq = 0.0;
    for (int t = 0; t < T; ++t) {
        const int a = std::max(0, t - half), e = std::min(T, t + half + 1);
        const double local = (prefix[e] - prefix[a]) / (e - a);
        out[t] = static_cast<float>(std::max(0.0, env[t] - local));
        sq += static_cast<double>(out[t]) * out[t];
    }
    const double rms = std::sqrt(sq / T);
    if (rms > 0.0)
        for (float& v : out) v = static_cast<float>(v / rms);
    return out;
}

double beatPeriod(const std::vector<float>& envelope, double hopSeconds) {
    if (!(hopSeconds > 0.0)) return 0.0;
    const int T = static_cast<int>(envelope.size());
    const int minLag = std::max(1, static_cast<int>(std::floor(0.25 / hopSeconds)));
    const int maxLag = static_cast<int>(std::ceil(1.5 / hopSeconds));
    if (T < 2 * maxLag) return 0.0;
    std::vector<double> ac(maxLag + 2, 0.0);
    auto autocorrelation = [&](int lag) {
        double s = 0.0;
        for (int t = lag; t < T; ++t) s += static_cast<double>(envelope[t]) * envelope[t - lag];
        return s / (T - lag);
    };
    ac[0] = autocorrelation(0);
    for (int lag = std::max(1, minLag - 1); lag <= maxLag + 1; ++lag) ac[lag] = autocorrelation(lag);
    int best = -1;
    double bestScore = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double octaves = std::log2(lag * hopSeconds / 0.5);
        const double score = ac[lag] * std::exp(-0.5 * octaves * octaves);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    // A periodic envelope repeats a good part of itself (rendered and real songs: 0.19 to 1 of its power at lag 0); a
    // steady sound's leftover flux is noise (0.001).
    if (best < 0 || !(ac[best] >= 0.05 * ac[0])) return 0.0;
    // Parabolic interpolation of the peak for a period between frames.
    const double a = ac[best - 1], b = ac[best], c = ac[best + 1];
    const double den = a - 2.0 * b + c;
    const double shift = den < 0.0 ? std::min(0.5, std::max(-0.5, 0.5 * (a - c) / den)) : 0.0;
    return (best + shift) * hopSeconds;
}

std::vector<int> trackBeats(const std::vector<float>& envelope, double hopSeconds, double period,
                            double tightness) {
    std::vector<int> beats;
    const int T = static_cast<int>(envelope.size());
    if (T == 0 || !(period > 0.0) || !(hopSeconds > 0.0)) return beats;
    const double tau = period / hopSeconds;  // frames per beat
    const int lo = std::max(1, static_cast<int>(std::floor(tau / 2.0)));
    const int hi = std::max(lo, static_cast<int>(std::ceil(2.0 * tau)));
    std::vector<double> penalty(hi + 1, 0.0);
    for (int d = lo; d <= hi; ++d) {
        const double l = std::log(d / tau);
        penalty[d] = tightness * l * l;
    }
    std::vector<double> score(T);
    std::vector<int> from(T, -1);
    for (int t = 0; t < T; ++t) {
        double best = 0.0;  // starting a new chain of beats here costs nothing
        int arg = -1;
        for (int d = lo; d <= hi && d <= t; ++d) {
            const double s = score[t - d] - penalty[d];
            if (s > best) {
                best = s;
                arg = t - d;
            }
        }
        score[t] = envelope[t] + best;
        from[t] = arg;
    }
    // The last beat: the best score within the final two beat periods, the earliest of equal ones. A
    // chain carried on past the music adds no onsets but pays for its spacing, so it ends where they end.
    int t = std::max(0, T - 2 * static_cast<int>(std::ceil(tau)));
    for (int u = t + 1; u < T; ++u)
        if (score[u] > score[t]) t = u;
    for (; t >= 0; t = from[t]) beats.push_back(t);
    std::reverse(beats.begin(), beats.end());
    return beats;
}

std::vector<int> trackBeats(const LogSpectrogram& ls) {
    const std::vector<float> env = onsetEnvelope(ls);
    return trackBeats(env, ls.hopSeconds, beatPeriod(env, ls.hopSeconds));
}
