#include "OnsetBeats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace corviso {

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

// roughLog2(1 + gain * max(0, v)) of four values at once, element by element with the same roundings.
typedef float Floats4 __attribute__((vector_size(16)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
inline Floats4 roughLog2Gained(Floats4 v, float gain) {
    const Floats4 zero = {};
    const Floats4 x = 1.0f + gain * (v > zero ? v : zero);  // std::max(0.0f, v): v where it is above 0
    Ints4 bits;
    std::memcpy(&bits, &x, sizeof bits);
    const Floats4 exponent = __builtin_convertvector((bits >> 23) - 127, Floats4);
    bits = (bits & 0x007fffff) | 0x3f800000;
    Floats4 m;
    std::memcpy(&m, &bits, sizeof m);
    return exponent + (-0.34484843f * m + 2.02466578f) * m - 1.67981739f;
}

}  // namespace

namespace {

// Less the running mean over about a second (what is left are the onsets, not the loudness), scaled to unit
// root mean square.
std::vector<float> detrend(const std::vector<float>& env, double hopSeconds) {
    const int T = static_cast<int>(env.size());
    const int half = std::max(1, static_cast<int>(std::lround(0.5 / std::max(hopSeconds, 1e-3))));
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
    const double rms = T > 0 ? std::sqrt(sq / T) : 0.0;
    if (rms > 0.0)
        for (float& v : out) v = static_cast<float>(v / rms);
    return out;
}

}  // namespace

std::vector<float> onsetEnvelope(const LogSpectrogram& ls, std::vector<float>* lowBand, double lowBandMidi,
                                 std::vector<float>* highBand, double highBandMidi) {
    const int T = ls.frames, B = ls.numBins;
    std::vector<float> env(static_cast<size_t>(std::max(T, 0)), 0.0f);
    if (lowBand) lowBand->assign(env.size(), 0.0f);
    if (highBand) highBand->assign(env.size(), 0.0f);
    if (T < 2 || B <= 0 || ls.data.size() < static_cast<size_t>(T) * B) return env;
    // Compress against the song's mean magnitude, so that the flux of quiet bins stays small and
    // the envelope does not depend on the recording level.
    double mean = 0.0;
    for (float v : ls.data) mean += std::max(0.0f, v);
    mean /= static_cast<double>(ls.data.size());
    if (!(mean > 0.0) || !std::isfinite(mean)) return env;
    const float gain = static_cast<float>(10.0 / mean);
    // The low band: whole blocks of eight bins below lowBandMidi, so that its sum is a part of the full one.
    int lowBlocks = 0;
    if (lowBand) {
        int bins = 0;
        while (bins < B && ls.binPitch(bins) < lowBandMidi) ++bins;
        lowBlocks = std::min(B / 8, std::max(1, (bins + 4) / 8));
    }
    std::vector<float> low(lowBand ? T : 0, 0.0f);
    // The high band: whole blocks from highBandMidi up, its flux the full one less that of the blocks below.
    int highFrom = B / 8;
    if (highBand) {
        int bins = 0;
        while (bins < B && ls.binPitch(bins) < highBandMidi) ++bins;
        highFrom = std::max(1, std::min(B / 8 - 1, (bins + 4) / 8));
    }
    std::vector<float> high(highBand ? T : 0, 0.0f);
    float below = 0.0f;
    // Before the first frame there is silence: a song that starts with a note starts with an onset.
    std::vector<float> prev(B, 0.0f), cur(B);
    for (int t = 0; t < T; ++t) {
        const float* m = ls.frame(t);
        int q = 0;
        for (; q + 4 <= B; q += 4) {
            Floats4 v;
            std::memcpy(&v, m + q, sizeof v);
            const Floats4 l = roughLog2Gained(v, gain);
            std::memcpy(cur.data() + q, &l, sizeof l);
        }
        for (; q < B; ++q) cur[q] = roughLog2(1.0f + gain * std::max(0.0f, m[q]));
        // Eight partial sums, in two vectors of four (part k sums the bins b with b % 8 == k, in order).
        Floats4 part[2] = {};
        auto total = [&part] {
            return ((part[0][0] + part[0][1]) + (part[0][2] + part[0][3])) +
                   ((part[1][0] + part[1][1]) + (part[1][2] + part[1][3]));
        };
        const Floats4 zero = {};
        int b = 0, block = 0;
        for (; b + 8 <= B; b += 8, ++block) {
            for (int h = 0; h < 2; ++h) {
                Floats4 c, p;
                std::memcpy(&c, cur.data() + b + 4 * h, sizeof c);
                std::memcpy(&p, prev.data() + b + 4 * h, sizeof p);
                const Floats4 d = c - p;
                part[h] += d > zero ? d : zero;  // std::max(0.0f, d)
            }
            if (block + 1 == lowBlocks) low[t] = total();
            if (block + 1 == highFrom) below = total();
        }
        for (; b < B; ++b) part[0][0] += std::max(0.0f, cur[b] - prev[b]);
        const float flux = total();
        env[t] = std::isfinite(flux) ? flux : 0.0f;
        if (lowBand && !std::isfinite(low[t])) low[t] = 0.0f;
        if (highBand) high[t] = std::isfinite(flux - below) ? std::max(0.0f, flux - below) : 0.0f;
        prev.swap(cur);
    }
    if (lowBand) *lowBand = detrend(low, ls.hopSeconds);
    if (highBand) *highBand = detrend(high, ls.hopSeconds);
    return detrend(env, ls.hopSeconds);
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
    if (!(period > 0.0)) return {};
    return trackBeats(envelope, hopSeconds, std::vector<double>(envelope.size(), period), tightness);
}

std::vector<int> trackBeats(const std::vector<float>& envelope, double hopSeconds, const std::vector<double>& periods,
                            double tightness) {
    std::vector<int> beats;
    const int T = static_cast<int>(envelope.size());
    if (T == 0 || periods.size() != envelope.size() || !(hopSeconds > 0.0)) return beats;
    for (double p : periods)
        if (!(p > 0.0)) return beats;
    double longest = 0.0;
    for (double p : periods) longest = std::max(longest, p / hopSeconds);
    const int maxD = static_cast<int>(std::ceil(2.0 * longest)) + 1;
    std::vector<double> logD(maxD + 1, 0.0);
    for (int d = 1; d <= maxD; ++d) logD[d] = std::log(static_cast<double>(d));
    std::vector<double> score(T);
    std::vector<int> from(T, -1);
    for (int t = 0; t < T; ++t) {
        const double tau = periods[t] / hopSeconds;  // frames per beat here
        const double logTau = std::log(tau);
        const int lo = std::max(1, static_cast<int>(std::floor(tau / 2.0)));
        const int hi = std::max(lo, static_cast<int>(std::ceil(2.0 * tau)));
        double best = 0.0;  // starting a new chain of beats here costs nothing
        int arg = -1;
        for (int d = lo; d <= hi && d <= t; ++d) {
            const double l = logD[d] - logTau;
            const double s = score[t - d] - tightness * l * l;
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
    int t = std::max(0, T - 2 * static_cast<int>(std::ceil(periods.back() / hopSeconds)));
    for (int u = t + 1; u < T; ++u)
        if (score[u] > score[t]) t = u;
    for (; t >= 0; t = from[t]) beats.push_back(t);
    std::reverse(beats.begin(), beats.end());
    return beats;
}

namespace {

// The chord changes of a chroma-change curve: its local maxima of at least threshold, each within 0.25 s of no
// larger one (of equal ones, the last).
std::vector<int> changePeaks(const std::vector<float>& change, double hopSeconds, double threshold) {
    const int T = static_cast<int>(change.size());
    const int reach = std::max(1, static_cast<int>(std::lround(0.25 / hopSeconds)));
    std::vector<int> peaks;
    for (int t = 0; t < T; ++t) {
        if (!(change[t] >= threshold)) continue;
        bool top = true;
        for (int u = std::max(0, t - reach); u <= std::min(T - 1, t + reach) && top; ++u)
            top = change[u] < change[t] || (change[u] == change[t] && u >= t);
        if (top) peaks.push_back(t);
    }
    return peaks;
}

// The envelope's autocorrelation at lag (frames) over frames [a, e), per product.
double autocorrelation(const std::vector<float>& env, int lag, int a, int e) {
    double s = 0.0;
    for (int t = a + lag; t < e; ++t) s += static_cast<double>(env[t]) * env[t - lag];
    return e - a - lag > 0 ? s / (e - a - lag) : 0.0;
}

// The lag within [lo, hi] of the largest autocorrelation, refined by a parabola through its neighbours.
double peakLag(const std::vector<float>& env, int lo, int hi, int a, int e, double* value) {
    int best = lo;
    double bestValue = -1e300;
    std::vector<double> ac(hi - lo + 3);
    for (int lag = std::max(1, lo - 1); lag <= hi + 1; ++lag) ac[lag - lo + 1] = autocorrelation(env, lag, a, e);
    for (int lag = lo; lag <= hi; ++lag)
        if (ac[lag - lo + 1] > bestValue) {
            bestValue = ac[lag - lo + 1];
            best = lag;
        }
    if (value) *value = bestValue;
    const double x = ac[best - lo], y = ac[best - lo + 1], z = ac[best - lo + 2];
    const double den = x - 2.0 * y + z;
    return best + (den < 0.0 ? std::min(0.5, std::max(-0.5, 0.5 * (x - z) / den)) : 0.0);
}

// The curve less its mean (non-finite values taken as 0), so that a steady level is no periodicity.
std::vector<float> meanRemoved(const std::vector<float>& curve) {
    const int T = static_cast<int>(curve.size());
    double mean = 0.0;
    for (float v : curve) mean += std::isfinite(v) ? v : 0.0f;
    mean /= T;
    std::vector<float> x(T);
    for (int t = 0; t < T; ++t) x[t] = static_cast<float>((std::isfinite(curve[t]) ? curve[t] : 0.0f) - mean);
    return x;
}

}  // namespace

double refinedPeriod(const std::vector<float>& envelope, double hopSeconds, double period, int multiples, int* found) {
    const int T = static_cast<int>(envelope.size());
    if (found) *found = 0;
    if (!(hopSeconds > 0.0) || !(period > 0.0)) return period;
    // A lag of k periods places the period k times closer than a lag of one: least squares through the peaks
    // L_k = k * period, each sought within k + 0.5 frames (the period is known to about a frame; at least 2 %)
    // of k times the fit so far.
    double num = period / hopSeconds, den = 1.0;
    for (int k = 2; k <= multiples; ++k) {
        const double centre = k * num / den, reach = std::max(k + 0.5, 0.02 * centre);
        const int lo = static_cast<int>(std::floor(centre - reach)), hi = static_cast<int>(std::ceil(centre + reach));
        if (lo < 2 || 2 * (hi + 1) >= T) break;
        double value = 0.0;
        const double lag = peakLag(envelope, lo, hi, 0, T, &value);
        if (!(value > 0.0) || std::lround(lag) <= lo || std::lround(lag) >= hi) break;
        num += k * lag;
        den += k * k;
        if (found) ++*found;
    }
    return num / den * hopSeconds;
}

std::vector<int> gridOnChanges(const std::vector<int>& beats, const std::vector<float>& change, double hopSeconds,
                               double period, const TempoSettings& s) {
    const int T = static_cast<int>(change.size());
    if (beats.size() < 2 || !(hopSeconds > 0.0) || !(period > 0.0) || beats.back() >= T) return beats;
    const double tau = period / hopSeconds, reach = s.gridReach / hopSeconds;
    // The chord changes, as choosePeriod takes them.
    const std::vector<int> peaks = changePeaks(change, hopSeconds, s.changeThreshold);
    auto onBeats = [&](const std::vector<double>& grid) {
        int n = 0;
        for (int c : peaks) {
            auto it = std::lower_bound(grid.begin(), grid.end(), c - reach);
            if (it != grid.end() && *it <= c + reach) ++n;
        }
        return n;
    };
    const int before = onBeats(std::vector<double>(beats.begin(), beats.end()));
    // Every phase in half frames, the grid from half a period before the first beat to half after the last.
    std::vector<double> best;
    int bestOn = -1;
    for (double phase = 0.0; phase < tau; phase += 0.5) {
        std::vector<double> grid;
        for (double t = beats.front() - tau / 2.0 + phase; t <= beats.back() + tau / 2.0; t += tau)
            if (t >= 0.0 && t <= T - 1) grid.push_back(t);
        const int n = onBeats(grid);
        if (n > bestOn) {
            bestOn = n;
            best.swap(grid);
        }
    }
    if (!(bestOn >= s.gridGain * before && bestOn >= before + 2)) return beats;
    std::vector<int> out;
    for (double t : best) {
        const int f = static_cast<int>(std::lround(t));
        if (out.empty() || f > out.back()) out.push_back(f);
    }
    return out;
}

float envelopeNear(const std::vector<float>& envelope, int f) {
    float v = 0.0f;
    for (int g = f - 1; g <= f + 1; ++g)
        if (g >= 0 && g < static_cast<int>(envelope.size()) && std::isfinite(envelope[g])) v = std::max(v, envelope[g]);
    return v;
}

std::vector<int> beatsOnChords(const std::vector<int>& beats, const std::vector<float>& envelope,
                               const std::vector<float>& logEmission, int states, const TempoSettings& s) {
    const int T = static_cast<int>(envelope.size());
    const size_t n = beats.size();
    if (n < 3 || states < 1 || !(s.evenOnsets > 0.0) || beats.front() < 0 || beats.back() >= T ||
        logEmission.size() < static_cast<size_t>(T) * states)
        return beats;
    auto near = [&](int f) { return static_cast<double>(envelopeNear(envelope, f)); };
    // The moved beats: the midpoints, and half a beat before the first and after the last where the song has them.
    std::vector<int> moved;
    if (beats[0] - (beats[1] - beats[0]) / 2 >= 0) moved.push_back(beats[0] - (beats[1] - beats[0]) / 2);
    double onBeats = 0.0, halfway = 0.0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const int mid = (beats[i] + beats[i + 1]) / 2;
        onBeats += near(beats[i]);
        halfway += near(mid);
        if (moved.empty() || mid > moved.back()) moved.push_back(mid);
    }
    const int last = beats[n - 1] + (beats[n - 1] - beats[n - 2]) / 2;
    if (last < T && last > moved.back()) moved.push_back(last);
    if (!(halfway >= s.evenOnsets * onBeats) || !(onBeats > 0.0)) return beats;
    // Mean per frame of each beat's best single-chord log-likelihood, from one beat to the next.
    std::vector<double> sum(states);
    auto fit = [&](const std::vector<int>& grid) {
        double total = 0.0;
        long frames = 0;
        for (size_t i = 0; i + 1 < grid.size(); ++i) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int f = grid[i]; f < grid[i + 1]; ++f) {
                const float* e = logEmission.data() + static_cast<size_t>(f) * states;
                for (int c = 0; c < states; ++c) sum[c] += e[c];
            }
            total += *std::max_element(sum.begin(), sum.end());
            frames += grid[i + 1] - grid[i];
        }
        return frames > 0 ? total / frames : -1e300;
    };
    return moved.size() >= 3 && fit(moved) > fit(beats) ? moved : beats;
}

double periodFromBar(const std::vector<float>& envelope, const std::vector<float>& change, double hopSeconds,
                     double period, const TempoSettings& s) {
    if (!(period > 0.0) || !(hopSeconds > 0.0) || !(s.barTolerance > 0.0)) return period;
    // The same bar as choosePeriod takes without a pulse: the onsets' repetition, else the chord changes'.
    double bar = barPeriod(envelope, hopSeconds, s.longest, 3.0 * s.longest);
    if (!(bar > 0.0) && change.size() == envelope.size()) bar = barPeriod(change, hopSeconds, s.longest, 3.0 * s.longest);
    if (!(bar > 0.0)) return period;
    const double k = std::round(bar / period);
    return k >= 2.0 && std::fabs(bar / (k * period) - 1.0) <= s.barTolerance ? bar / k : period;
}

double pulseShare(const std::vector<float>& envelope, double hopSeconds, double period) {
    const int T = static_cast<int>(envelope.size());
    if (!(hopSeconds > 0.0) || !(period > 0.0)) return 0.0;
    const int lag = static_cast<int>(std::lround(period / hopSeconds));
    if (lag < 1 || 2 * lag >= T) return 0.0;
    const std::vector<float> x = meanRemoved(envelope);
    const double ac0 = autocorrelation(x, 0, 0, T);
    return ac0 > 0.0 ? autocorrelation(x, lag, 0, T) / ac0 : 0.0;
}

double barPeriod(const std::vector<float>& curve, double hopSeconds, double shortest, double longest) {
    if (!(hopSeconds > 0.0) || !(shortest > 0.0) || !(longest > shortest)) return 0.0;
    const int T = static_cast<int>(curve.size());
    const int minLag = std::max(2, static_cast<int>(std::floor(shortest / hopSeconds)));
    const int maxLag = static_cast<int>(std::ceil(longest / hopSeconds));
    if (T < 3 * maxLag) return 0.0;
    const std::vector<float> x = meanRemoved(curve);
    const double ac0 = autocorrelation(x, 0, 0, T);
    if (!(ac0 > 0.0)) return 0.0;
    double value = 0.0;
    const double lag = peakLag(x, minLag, maxLag, 0, T, &value);
    // The same share of the power as beatPeriod asks of a beat, and a true peak, not the slope at a bound.
    if (!(value >= 0.05 * ac0) || std::lround(lag) <= minLag || std::lround(lag) >= maxLag) return 0.0;
    return lag * hopSeconds;
}

double choosePeriod(const std::vector<float>& envelope, double hopSeconds, const std::vector<float>& change,
                    const TempoSettings& s) {
    double period = beatPeriod(envelope, hopSeconds);
    // A beat period the onsets barely repeat at (their mean-removed autocorrelation there a small share of
    // their power) is noise between onsets that come only with the chord changes: no pulse.
    if (period > 0.0 && pulseShare(envelope, hopSeconds, period) < s.weakPulse) period = 0.0;
    if (!(period > 0.0)) {
        // No pulse between 0.25 and 1.5 s (sustained chords without drums): the onsets or the chord changes
        // may still repeat at a bar's length; such a bar is taken as four beats.
        const std::vector<float>* curve = &envelope;
        double bar = barPeriod(envelope, hopSeconds, s.longest, 3.0 * s.longest);
        if (!(bar > 0.0) && change.size() == envelope.size()) {
            curve = &change;
            bar = barPeriod(change, hopSeconds, s.longest, 3.0 * s.longest);
        }
        // The strongest repetition may be two bars (chords that change every bar in a two-bar pattern): half
        // of it is the bar where it repeats there too and its beats sit better in the tempo prior.
        if (bar > 0.0 && bar / 2.0 >= s.longest) {
            auto score = [&](double length) {
                const double octaves = std::log2(length / 4.0 / s.preferred);
                return s.periodicityWeight * std::log(std::max(0.0, pulseShare(*curve, hopSeconds, length)) + 0.02) -
                       0.5 * octaves * octaves / (s.spread * s.spread);
            };
            if (score(bar / 2.0) > score(bar)) bar /= 2.0;
        }
        return bar / 4.0;
    }
    const int T = static_cast<int>(envelope.size());
    const double ac0 = autocorrelation(envelope, 0, 0, T);
    // The chord changes: local maxima of the change curve, each within 0.25 s of no larger one.
    std::vector<int> peaks;
    double changeMass = 0.0;
    if (change.size() == envelope.size()) {
        peaks = changePeaks(change, hopSeconds, s.changeThreshold);
        for (int t : peaks) changeMass += change[t];
    }
    const double factors[] = {1.0, 2.0, 0.5, 1.5, 2.0 / 3.0, 3.0, 1.0 / 3.0};
    double best = period, bestScore = -1e300;
    for (double f : factors) {
        const double guess = period * f;
        if (guess < s.shortest || guess > s.longest) continue;
        const int lo = std::max(1, static_cast<int>(std::floor(guess * 0.94 / hopSeconds)));
        const int hi = std::max(lo, static_cast<int>(std::ceil(guess * 1.06 / hopSeconds)));
        if (2 * (hi + 1) >= T) continue;
        double value = 0.0;
        const double candidate = peakLag(envelope, lo, hi, 0, T, &value) * hopSeconds;
        const double octaves = std::log2(candidate / s.preferred);
        double score = s.periodicityWeight * std::log(std::max(value, 0.0) / ac0 + 0.02) -
                       0.5 * octaves * octaves / (s.spread * s.spread);
        if (changeMass > 0.0) {
            // The share of the chord changes that fall on the beats this period gives.
            const std::vector<int> beats = trackBeats(envelope, hopSeconds, candidate);
            double on = 0.0;
            size_t j = 0;
            for (int p : peaks) {
                while (j + 1 < beats.size() && beats[j + 1] <= p) ++j;
                int nearest = T;
                if (j < beats.size()) nearest = std::abs(beats[j] - p);
                if (j + 1 < beats.size()) nearest = std::min(nearest, std::abs(beats[j + 1] - p));
                if (nearest * hopSeconds <= 0.05) on += change[p];
            }
            score += s.changeWeight * on / changeMass;
        }
        if (score > bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    return best;
}

std::vector<double> localPeriods(const std::vector<float>& envelope, double hopSeconds, double period,
                                 const TempoSettings& s) {
    const int T = static_cast<int>(envelope.size());
    std::vector<double> out(envelope.size(), period);
    if (!(period > 0.0) || !(hopSeconds > 0.0)) return out;
    const int window = static_cast<int>(std::lround(s.windowSeconds / hopSeconds));
    const int step = std::max(1, window / 4);
    if (T < 2 * window) return out;
    // Candidate lags around the song's period, the same metrical level: within a factor of 1.4.
    const int lo = std::max(1, static_cast<int>(std::floor(period / 1.4 / hopSeconds)));
    const int hi = static_cast<int>(std::ceil(period * 1.4 / hopSeconds));
    if (2 * hi >= window) return out;
    const int L = hi - lo + 1;
    std::vector<int> starts;
    for (int a = 0; a + window <= T; a += step) starts.push_back(a);
    const int W = static_cast<int>(starts.size());
    std::vector<double> obs(static_cast<size_t>(W) * L);
    for (int w = 0; w < W; ++w) {
        const double ac0 = autocorrelation(envelope, 0, starts[w], starts[w] + window);
        for (int l = 0; l < L; ++l)
            obs[w * L + l] = ac0 > 0.0 ? autocorrelation(envelope, lo + l, starts[w], starts[w] + window) / ac0 : 0.0;
    }
    // Viterbi over the windows: each window's normalised autocorrelation at its lag, less a cost per
    // octave of change between neighbouring windows.
    std::vector<double> score(L), next(L);
    std::vector<int> back(static_cast<size_t>(W) * L, 0);
    const double tau = period / hopSeconds;
    for (int l = 0; l < L; ++l) score[l] = s.localWeight * obs[l] - s.changeCost * std::fabs(std::log2((lo + l) / tau));
    for (int w = 1; w < W; ++w) {
        for (int l = 0; l < L; ++l) {
            double bestScore = -1e300;
            int arg = l;
            for (int k = 0; k < L; ++k) {
                const double v = score[k] - s.changeCost * std::fabs(std::log2(static_cast<double>(lo + l) / (lo + k)));
                if (v > bestScore) {
                    bestScore = v;
                    arg = k;
                }
            }
            next[l] = bestScore + s.localWeight * obs[w * L + l];
            back[w * L + l] = arg;
        }
        score.swap(next);
    }
    std::vector<int> lag(W);
    lag[W - 1] = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    for (int w = W - 1; w > 0; --w) lag[w - 1] = back[w * L + lag[w]];
    // Windows within one frame of the song's period keep it exactly; the rest take their own lag, and the
    // frames between window centres are interpolated.
    std::vector<double> value(W);
    for (int w = 0; w < W; ++w) {
        const double p = (lo + lag[w]) * hopSeconds;
        value[w] = std::fabs(p - period) <= 1.01 * hopSeconds ? period : p;
    }
    for (int t = 0; t < T; ++t) {
        const double c = (t - window / 2.0) / step;
        if (c <= 0.0) {
            out[t] = value[0];
        } else if (c >= W - 1) {
            out[t] = value[W - 1];
        } else {
            const int w = static_cast<int>(c);
            const double f = c - w;
            out[t] = value[w] * (1.0 - f) + value[w + 1] * f;
        }
    }
    return out;
}

std::vector<int> trackBeats(const LogSpectrogram& ls) {
    const std::vector<float> env = onsetEnvelope(ls);
    return trackBeats(env, ls.hopSeconds, beatPeriod(env, ls.hopSeconds));
}

}  // namespace corviso
