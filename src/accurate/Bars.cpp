#include "Bars.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "OnsetBeats.h"

namespace corviso {

namespace {

// NaN and infinities become 0 here, because a single one would otherwise spread through every sum
// or mean it enters.
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Takes its argument by value because nth_element reorders it. For an even count the upper of the
// two middle values is returned, not their mean: {1, 2, 3, 4} gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

// With prefix sums, the chroma total of any run of frames is one subtraction, so the cost per
// frame does not grow with halfFrames. The result has one value per frame, and stays all 0 when
// the input is too short for its frame count.
std::vector<float> chordChangeCurve(const Chromagram& cg, int halfFrames) {
    const int T = cg.frames;
    std::vector<float> out(static_cast<size_t>(std::max(T, 0)), 0.0f);
    if (T <= 0 || halfFrames <= 0 || cg.treble.size() < static_cast<size_t>(T) || cg.bass.size() < static_cast<size_t>(T))
        return out;
    // Prefix sums of each frame's chroma, treble and bass each scaled to sum 1.
    std::vector<std::array<double, 24>> prefix(T + 1);
    prefix[0].fill(0.0);
    for (int t = 0; t < T; ++t) {
        double ts = 0.0, bs = 0.0;
        for (int i = 0; i < 12; ++i) {
            ts += std::max(0.0f, finite(cg.treble[t][i]));
            bs += std::max(0.0f, finite(cg.bass[t][i]));
        }
        for (int i = 0; i < 12; ++i) {
            // A frame with no treble adds nothing to the treble half of the sums, and the same
            // holds for bass, which also avoids dividing by 0.
            prefix[t + 1][i] = prefix[t][i] + (ts > 0.0 ? std::max(0.0f, finite(cg.treble[t][i])) / ts : 0.0);
            prefix[t + 1][12 + i] = prefix[t][12 + i] + (bs > 0.0 ? std::max(0.0f, finite(cg.bass[t][i])) / bs : 0.0);
        }
    }
    for (int t = 1; t < T; ++t) {
        // The window before t is [a, t) and the one after is [t, e), both cut at the song's ends.
        // They may differ in length: the cosine ignores scale, so the sums need no division by
        // their frame counts.
        const int a = std::max(0, t - halfFrames), e = std::min(T, t + halfFrames);
        double dot = 0.0, na = 0.0, nb = 0.0;
        for (int i = 0; i < 24; ++i) {
            const double x = prefix[t][i] - prefix[a][i], y = prefix[e][i] - prefix[t][i];
            dot += x * y;
            na += x * x;
            nb += y * y;
        }
        // A silent side has no direction to compare and leaves 0. The max removes tiny negative
        // values from rounding when both sides are alike.
        if (na > 1e-12 && nb > 1e-12) out[t] = static_cast<float>(std::max(0.0, 1.0 - dot / std::sqrt(na * nb)));
    }
    return out;
}

std::vector<std::array<double, 24>> beatChroma(const Chromagram& cg, const std::vector<int>& beatFrames) {
    const size_t n = beatFrames.size();
    std::vector<std::array<double, 24>> beat(n);
    for (auto& b : beat) b.fill(0.0);
    const int T = cg.frames;
    if (T <= 0 || cg.treble.size() < static_cast<size_t>(T) || cg.bass.size() < static_cast<size_t>(T)) return beat;
    for (size_t i = 0; i + 1 < n; ++i)
        for (int t = std::max(0, beatFrames[i]); t < std::min(T, beatFrames[i + 1]); ++t) {
            float treble[12], bass[12];
            double ts = 0.0, bs = 0.0;
            for (int k = 0; k < 12; ++k) {
                treble[k] = std::max(0.0f, finite(cg.treble[t][k]));
                bass[k] = std::max(0.0f, finite(cg.bass[t][k]));
                ts += treble[k];
                bs += bass[k];
            }
            const double tr = ts > 0.0 ? 1.0 / ts : 0.0, br = bs > 0.0 ? 1.0 / bs : 0.0;
            for (int k = 0; k < 12; ++k) {
                beat[i][k] += treble[k] * tr;
                beat[i][12 + k] += bass[k] * br;
            }
        }
    return beat;
}

std::vector<float> beatChromaChange(const std::vector<std::array<double, 24>>& beat, int span, bool bassOnly) {
    const size_t n = beat.size();
    std::vector<float> out(n, 0.0f);
    if (n < 3 || span < 1) return out;
    const int from = bassOnly ? 12 : 0;
    for (size_t i = 1; i + 1 < n; ++i) {
        std::array<double, 24> x{}, y{};
        for (size_t j = i >= static_cast<size_t>(span) ? i - span : 0; j < i; ++j)
            for (int k = from; k < 24; ++k) x[k] += beat[j][k];
        for (size_t j = i; j < std::min(n - 1, i + span); ++j)
            for (int k = from; k < 24; ++k) y[k] += beat[j][k];
        double dot = 0.0, na = 0.0, nb = 0.0;
        for (int k = from; k < 24; ++k) {
            dot += x[k] * y[k];
            na += x[k] * x[k];
            nb += y[k] * y[k];
        }
        if (na > 1e-12 && nb > 1e-12) out[i] = static_cast<float>(std::max(0.0, 1.0 - dot / std::sqrt(na * nb)));
    }
    return out;
}

std::vector<float> standsOut(const std::vector<float>& values, int reach, int stride) {
    const int n = static_cast<int>(values.size());
    std::vector<float> out(values.size(), 0.0f);
    stride = std::max(1, stride);
    // Only values with neighbours on both sides: the first onsets of a song (out of silence) stand out against
    // nothing before them.
    for (int i = stride; i + stride < n; ++i) {
        double sum = 0.0;
        int count = 0;
        for (int k = -reach; k <= reach; ++k) {
            const int j = i + k * stride;
            if (k != 0 && j >= 0 && j < n) {
                sum += finite(values[j]);
                ++count;
            }
        }
        out[i] = static_cast<float>(std::max(0.0, finite(values[i]) - sum / count));
    }
    return out;
}

std::vector<float> levelRising(const std::vector<float>& level, const std::vector<int>& beatFrames, int window) {
    const int L = static_cast<int>(level.size());
    std::vector<float> rise;
    rise.reserve(beatFrames.size());
    for (int f : beatFrames) {
        double after = 0.0, before = 0.0;
        int na = 0, nb = 0;
        for (int g = std::max(0, f + 2); g < f + 2 + window && g < L; ++g, ++na) after += level[g];
        for (int g = std::max(0, f - 2 - window); g < f - 2 && g < L; ++g, ++nb) before += level[g];
        rise.push_back(na > 0 && nb > 0 ? std::max(0.0f, static_cast<float>(after / na - before / nb)) : 0.0f);
    }
    return rise;
}

std::vector<float> onsetsRising(const std::vector<float>& envelope, const std::vector<int>& beatFrames) {
    const size_t n = beatFrames.size();
    std::vector<float> out(n, 0.0f);
    const int T = static_cast<int>(envelope.size());
    if (T == 0 || n < 2) return out;
    std::vector<double> prefix(T + 1, 0.0);
    for (int t = 0; t < T; ++t) prefix[t + 1] = prefix[t] + finite(envelope[t]);
    // The mean envelope over each beat (from it to the next one), then how far the beat before each beat stands
    // out from the beats two and four places from it (the same place of a drum pattern of two or four beats).
    std::vector<float> density(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        // The last beat lasts as long as the one before it.
        const int next = i + 1 < n ? beatFrames[i + 1] : 2 * beatFrames[i] - beatFrames[i - 1];
        const int a = std::min(T, std::max(0, beatFrames[i])), e = std::min(T, std::max(0, next));
        density[i] = e > a ? static_cast<float>((prefix[e] - prefix[a]) / (e - a)) : 0.0f;
    }
    const std::vector<float> rise = standsOut(density, 2, 2);
    for (size_t i = 1; i < n; ++i) out[i] = rise[i - 1];
    return out;
}

bool compoundBeats(const std::vector<float>& envelope, const std::vector<int>& beatFrames) {
    if (beatFrames.size() < 9) return false;
    double onBeat = 0.0, thirds = 0.0, half = 0.0;
    int n = 0;
    for (size_t i = 0; i + 1 < beatFrames.size(); ++i) {
        const int a = beatFrames[i], d = beatFrames[i + 1] - beatFrames[i];
        if (d < 6) continue;  // too short to tell thirds from halves
        onBeat += envelopeNear(envelope, a);
        thirds += 0.5 * (envelopeNear(envelope, a + static_cast<int>(std::lround(d / 3.0))) +
                         envelopeNear(envelope, a + static_cast<int>(std::lround(2.0 * d / 3.0))));
        half += envelopeNear(envelope, a + static_cast<int>(std::lround(d / 2.0)));
        ++n;
    }
    if (n < 8 || !(onBeat > 0.0)) return false;
    // The envelope is the onsets less their running mean: the weaker onsets between the beats show only a
    // little, so the thirds are compared with the half rather than with the beats.
    return thirds > 3.0 * half && thirds > 0.01 * onBeat;
}

BarDecoding decodeBars(const BeatEvidence& e, bool compound, const BarSettings& s) {
    BarDecoding d;
    size_t n = SIZE_MAX;
    for (const std::vector<float>* v : {&e.change, &e.harmony, &e.bass, &e.accent, &e.chroma1, &e.chroma2, &e.bass1,
                                        &e.crash, &e.fill})
        if (!v->empty()) n = std::min(n, v->size());
    if (n == SIZE_MAX || n == 0) return d;
    // Each beat's downbeat evidence: the weighted features, each less its mean over the song; the bass and
    // the accent also divided by their mean, so that their scale does not matter.
    std::vector<double> evidence(n, 0.0);
    auto add = [&](const std::vector<float>& f, double weight, bool relative, int offset) {
        if (f.empty() || weight == 0.0) return;
        double mean = 0.0;
        for (size_t i = 0; i < n; ++i) mean += finite(f[i]);
        mean /= static_cast<double>(n);
        const double scale = relative ? (mean > 0.0 ? 1.0 / mean : 0.0) : 1.0;
        for (size_t i = 0; i < n; ++i) {
            const long j = static_cast<long>(i) + offset;
            if (j >= 0 && j < static_cast<long>(n)) evidence[i] += weight * scale * (finite(f[j]) - mean);
        }
    };
    const std::vector<float>* features[BarSettings::kFeatures] = {&e.change, &e.harmony, &e.bass, &e.accent, &e.chroma1,
                                                                  &e.chroma2, &e.bass1, &e.crash, &e.fill};
    const double simple[BarSettings::kFeatures] = {s.changeWeight, s.harmonyWeight, s.bassWeight, s.accentWeight,
                                                   s.chroma1Weight, s.chroma2Weight, s.bass1Weight, s.crashWeight,
                                                   s.fillWeight};
    const bool logistic = compound || !s.trainedWeights;
    const double* weights = logistic ? s.logisticWeights.data() : simple;
    const auto& neighbours = logistic ? s.logisticNeighbourWeights : s.neighbourWeights;
    const bool relative[BarSettings::kFeatures] = {false, false, true, true, false, false, false, true, true};
    for (int k = 0; k < BarSettings::kFeatures; ++k) {
        add(*features[k], weights[k], relative[k], 0);
        for (int o = 0; o < BarSettings::kNeighbours; ++o)
            add(*features[k], neighbours[o][k], relative[k], BarSettings::kNeighbourOffset[o]);
    }

    // States: (meter, place). Simple beats: bars of 3 and 4; compound beats: bars of 2 and 4 dotted beats.
    const int meters[2] = {compound ? 2 : 3, 4};
    std::vector<int> meterOf, placeOf;
    for (int m = 0; m < 2; ++m)
        for (int k = 0; k < meters[m]; ++k) {
            meterOf.push_back(m);
            placeOf.push_back(k);
        }
    const int S = static_cast<int>(meterOf.size());
    const double keep = std::log(1.0 - s.skip - s.meterChange);
    std::vector<double> score(S), next(S);
    std::vector<int> back(n * S, 0);
    const double prior[2] = {std::log(1.0 - s.fourPrior), std::log(s.fourPrior)};
    for (int j = 0; j < S; ++j)
        score[j] = prior[meterOf[j]] - std::log(static_cast<double>(meters[meterOf[j]])) +
                   (placeOf[j] == 0 ? evidence[0] : 0.0);
    for (size_t i = 1; i < n; ++i) {
        for (int j = 0; j < S; ++j) {
            const int m = meterOf[j], M = meters[m];
            double best = -1e300;
            int arg = 0;
            for (int k = 0; k < S; ++k) {
                double t;
                if (meterOf[k] != m)
                    t = std::log(s.meterChange / M);
                else if ((placeOf[k] + 1) % M == placeOf[j])
                    t = keep;
                else
                    t = std::log(s.skip / (M - 1));
                const double v = score[k] + t;
                if (v > best) {
                    best = v;
                    arg = k;
                }
            }
            next[j] = best + (placeOf[j] == 0 ? evidence[i] : 0.0);
            back[i * S + j] = arg;
        }
        score.swap(next);
    }
    std::vector<int> path(n);
    path[n - 1] = static_cast<int>(std::max_element(score.begin(), score.end()) - score.begin());
    for (size_t i = n - 1; i > 0; --i) path[i - 1] = back[i * S + path[i]];
    // The song's meter: that of most beats.
    size_t four = 0;
    for (int j : path) four += meterOf[j] == 1;
    const int m = 2 * four >= n ? 1 : 0;
    d.beatsPerBar = meters[m];
    d.timeSignature = compound ? (m == 1 ? "12/8" : "6/8") : (m == 1 ? "4/4" : "3/4");
    d.position.resize(n);
    for (size_t i = 0; i < n; ++i) d.position[i] = std::min(placeOf[path[i]], d.beatsPerBar - 1);
    // Beats decoded in the other meter (rare) keep counting from the last downbeat.
    for (size_t i = 0; i < n; ++i)
        if (meterOf[path[i]] != m && placeOf[path[i]] != 0)
            d.position[i] = i > 0 ? (d.position[i - 1] + 1) % d.beatsPerBar : 0;
    return d;
}

std::vector<int> chordLevelBeats(const std::vector<int>& beatFrames, const std::vector<int>& changeFrames,
                                 const std::vector<float>& envelope, const std::vector<float>& bass, double hopSeconds,
                                 const BarSettings& s) {
    const size_t n = beatFrames.size();
    if (n < 16 || !(hopSeconds > 0.0)) return beatFrames;
    std::vector<double> gaps;
    for (size_t i = 1; i < n; ++i) gaps.push_back(beatFrames[i] - beatFrames[i - 1]);
    const double period = median(gaps) * hopSeconds;
    // Each chord change on its nearest beat; the chords' lengths in beats.
    std::vector<size_t> on;
    for (int c : changeFrames) {
        const size_t k = nearestBeat(beatFrames, c);
        if (on.empty() || on.back() != k) on.push_back(k);
    }
    if (on.size() < 5) return beatFrames;
    std::vector<double> lengths;
    for (size_t i = 1; i < on.size(); ++i) lengths.push_back(static_cast<double>(on[i] - on[i - 1]));
    const double beatsPerChord = median(lengths);

    if (period < s.fastBeat && beatsPerChord >= s.manyBeats) {
        // Beats at a subdivision: every second or every third of them, grouped as the accents (onsets and bass
        // onsets) group them, from the place most chords change on.
        std::vector<double> accent(n);
        for (size_t i = 0; i < n; ++i) accent[i] = envelopeNear(envelope, beatFrames[i]) + envelopeNear(bass, beatFrames[i]);
        int bestGroup = 2;
        size_t bestPhase = 0;
        double bestContrast = -1e300;
        for (int g : {2, 3}) {
            // The place of the bar's first beat in each group: the one holding the most chord changes.
            std::vector<size_t> count(g, 0);
            for (size_t k : on) ++count[k % g];
            const size_t phase = static_cast<size_t>(std::max_element(count.begin(), count.end()) - count.begin());
            double inGroup = 0.0, others = 0.0;
            size_t a = 0, b = 0;
            for (size_t i = 0; i < n; ++i) {
                if (i % g == phase) {
                    inGroup += accent[i];
                    ++a;
                } else {
                    others += accent[i];
                    ++b;
                }
            }
            const double contrast = (a ? inGroup / a : 0.0) - (b ? others / b : 0.0);
            if (contrast > bestContrast) {
                bestContrast = contrast;
                bestGroup = g;
                bestPhase = phase;
            }
        }
        std::vector<int> out;
        for (size_t i = bestPhase; i < n; i += bestGroup) out.push_back(beatFrames[i]);
        return out;
    }
    if (period >= s.slowBeat && beatsPerChord <= s.fewBeats) {
        // A chord on almost every beat of a second or more: the beats are bars; their beats are the thirds where
        // the onsets fall there, else the halves.
        const int parts = compoundBeats(envelope, beatFrames) ? 3 : 2;
        std::vector<int> out;
        for (size_t i = 0; i < n; ++i) {
            out.push_back(beatFrames[i]);
            if (i + 1 == n) break;
            for (int k = 1; k < parts; ++k)
                out.push_back(beatFrames[i] + static_cast<int>(std::lround(k * (beatFrames[i + 1] - beatFrames[i]) / static_cast<double>(parts))));
        }
        return out;
    }
    return beatFrames;
}

bool dottedBars(const std::vector<float>& envelope, std::vector<int>& beatFrames, BarDecoding& d, const BarSettings& s) {
    const size_t n = std::min(beatFrames.size(), d.position.size());
    if (d.timeSignature != "3/4" || !(s.dottedHalf > 0.0)) return false;
    // The bars of three beats: a downbeat with the next one three beats on.
    // Per bar: the onsets at its half (the fourth eighth), on its second and third beats, on its downbeat, and
    // at the halves of its first and third beats (the second and sixth eighths).
    double half = 0.0, beats = 0.0, downbeats = 0.0, between = 0.0;
    int bars = 0;
    for (size_t i = 0; i + 3 < n; ++i) {
        if (d.position[i] != 0 || d.position[i + 3] != 0) continue;
        half += envelopeNear(envelope, (beatFrames[i] + beatFrames[i + 3]) / 2);
        beats += 0.5 * (envelopeNear(envelope, beatFrames[i + 1]) + envelopeNear(envelope, beatFrames[i + 2]));
        downbeats += envelopeNear(envelope, beatFrames[i]);
        between += 0.5 * (envelopeNear(envelope, (beatFrames[i] + beatFrames[i + 1]) / 2) +
                          envelopeNear(envelope, (beatFrames[i + 2] + beatFrames[i + 3]) / 2));
        ++bars;
    }
    // The dotted beat marked (a snare on the fourth eighth), or six even eighths whose quarters nothing marks.
    const bool marked = half >= s.dottedHalf * beats;
    const bool even = s.evenEighths > 0.0 && half >= s.evenEighths * beats && between >= s.evenEighths * beats;
    if (bars < 8 || !(marked || even) || !(half >= 0.1 * downbeats) || !(half > 0.0)) return false;
    std::vector<int> frames, position;
    for (size_t i = 0; i < n; ++i) {
        if (d.position[i] == 0 && i + 3 < n && d.position[i + 3] == 0) {
            frames.push_back(beatFrames[i]);
            frames.push_back((beatFrames[i] + beatFrames[i + 3]) / 2);
            position.push_back(0);
            position.push_back(1);
            i += 2;
        } else {
            frames.push_back(beatFrames[i]);
            position.push_back(d.position[i] == 0 ? 0 : 1);
        }
    }
    beatFrames.swap(frames);
    d.position.swap(position);
    d.beatsPerBar = 2;
    d.timeSignature = "6/8";
    return true;
}

// A binary search finds the first beat at or after f, then the one before it is taken if strictly
// nearer. For beats {0, 25, 50} and f = 27 it finds 50, and 25 wins by 2 frames against 23. An
// empty list would make n - 1 wrap.
size_t nearestBeat(const std::vector<int>& beatFrames, int f) {
    const size_t n = beatFrames.size();
    const size_t j = static_cast<size_t>(std::lower_bound(beatFrames.begin(), beatFrames.end(), f) - beatFrames.begin());
    size_t k = j < n ? j : n - 1;
    if (j > 0 && (j == n || f - beatFrames[j - 1] < beatFrames[j] - f)) k = j - 1;
    return k;
}

std::vector<float> changesOnBeats(const std::vector<int>& beatFrames, const std::vector<int>& changeFrames, int reach) {
    std::vector<float> out(beatFrames.size(), 0.0f);
    if (beatFrames.empty()) return out;
    for (int c : changeFrames) {
        const size_t k = nearestBeat(beatFrames, c);
        // Several changes near one beat still give 1, not their count; one further than reach from
        // its nearest beat is dropped.
        if (std::abs(beatFrames[k] - c) <= reach) out[k] = 1.0f;
    }
    return out;
}

double mainTempo(const std::vector<double>& beats) {
    std::vector<double> gaps;
    for (size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
    const double g = median(gaps);
    return g > 0.0 ? 60.0 / g : 0.0;
}

std::vector<TempoChange> tempoSpans(const std::vector<double>& beats) {
    std::vector<TempoChange> spans;
    const size_t n = beats.size();
    if (n < 2) return spans;
    // The local tempo at each beat: the median of the beat intervals around it.
    std::vector<double> local(n);
    for (size_t i = 0; i < n; ++i) {
        std::vector<double> gaps;
        // Takes up to four intervals on each side of beat i, fewer near the ends.
        for (size_t j = i >= 4 ? i - 4 : 0; j + 1 < n && j < i + 4; ++j) gaps.push_back(beats[j + 1] - beats[j]);
        const double g = median(gaps);
        local[i] = g > 0.0 ? 60.0 / g : 0.0;
    }
    auto spanTempo = [&](size_t a, size_t e) {
        std::vector<double> v(local.begin() + a, local.begin() + e);
        return median(v);
    };
    size_t start = 0;
    // Both the span so far and the stretch after i need 8 beats, so a song of fewer than 16 beats
    // gets a single span.
    for (size_t i = start + 8; i + 8 <= n; ++i) {
        const double current = spanTempo(start, i);
        bool away = current > 0.0;
        // All 8 beats must lie off on the same side as the first, so jitter around the tempo opens
        // no span. Against 120 BPM a steady 126 (5%) does, while 124 (3.3%) does not.
        for (size_t j = i; j < i + 8 && away; ++j)
            away = std::fabs(local[j] / current - 1.0) > 0.04 && (local[j] > current) == (local[i] > current);
        if (away) {
            spans.push_back({beats[start], current});
            start = i;
            // The loop's increment makes this start + 8, giving the new span its own 8 beats
            // before it can end.
            i = start + 7;
        }
    }
    spans.push_back({beats[start], spanTempo(start, n)});
    return spans;
}

std::vector<KeySection> keySections(int bars, const std::function<std::array<double, 24>(int, int)>& sectionScores,
                                    double changeCost, int minBars, int maxRegions) {
    if (bars <= 0) return {};
    const int R = std::max(1, maxRegions);
    const int m = std::min(std::max(1, minBars), bars);
    // Region bounds on every bar, or on every step-th one in songs of more than 256 bars (a 60-minute song),
    // so that the sections scored stay about 33000 per region allowed.
    const int step = (bars + 255) / 256;
    const double none = -1e300;
    struct Cell {
        double score;
        int first;  // first bar of the last region
        int prior;  // key of the region before it, -1 for none
    };
    // best[r][b][k]: bars [0, b) in r + 1 regions, the last one in key k.
    std::vector<std::vector<std::array<Cell, 24>>> best(R, std::vector<std::array<Cell, 24>>(bars + 1));
    for (auto& layer : best)
        for (auto& row : layer) row.fill({none, 0, -1});
    for (int b = m; b <= bars; ++b) {
        if (b % step != 0 && b != bars) continue;
        for (int a = 0; a + m <= b; a += step) {
            if (a > 0 && a < m) continue;
            std::array<double, 24> s = sectionScores(a, b);
            for (double& v : s)
                if (!std::isfinite(v)) v = none;
            if (a == 0) {
                for (int k = 0; k < 24; ++k) best[0][b][k] = {s[k], 0, -1};
                continue;
            }
            for (int r = 1; r < R; ++r) {
                // The best and second best key of the regions before, for a change to any other key.
                const std::array<Cell, 24>& before = best[r - 1][a];
                int k1 = 0, k2 = 1;
                if (before[k2].score > before[k1].score) std::swap(k1, k2);
                for (int k = 2; k < 24; ++k) {
                    if (before[k].score > before[k1].score) {
                        k2 = k1;
                        k1 = k;
                    } else if (before[k].score > before[k2].score) {
                        k2 = k;
                    }
                }
                if (before[k1].score <= none) continue;
                for (int k = 0; k < 24; ++k) {
                    const int from = k == k1 ? k2 : k1;
                    if (before[from].score <= none || s[k] <= none) continue;
                    const double v = before[from].score - changeCost + s[k];
                    if (v > best[r][b][k].score) best[r][b][k] = {v, a, from};
                }
            }
        }
    }
    int r = 0, k = 0;
    for (int q = 0; q < R; ++q)
        for (int j = 0; j < 24; ++j)
            if (best[q][bars][j].score > best[r][bars][k].score) {
                r = q;
                k = j;
            }
    std::vector<KeySection> out;
    for (int b = bars; r >= 0 && k >= 0; --r) {
        const Cell& c = best[r][b][k];
        out.push_back({c.first, k});
        b = c.first;
        k = c.prior;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace corviso
