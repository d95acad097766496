// Recurrence smoothing of the offline chord scores (RecurrenceSmoothing.h).
#include "RecurrenceSmoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace corviso {

namespace {

constexpr int kBeatValues = 24;  // per beat: the compressed treble chroma, then the bass

bool spansInside(const Chromagram& cg, const std::vector<int>& starts) {
    if (starts.empty() || starts[0] != 0 || cg.frames <= 0 || cg.treble.size() != static_cast<size_t>(cg.frames) ||
        cg.bass.size() != static_cast<size_t>(cg.frames))
        return false;
    for (size_t i = 1; i < starts.size(); ++i)
        if (starts[i] <= starts[i - 1] || starts[i] >= cg.frames) return false;
    return true;
}

// Per span the mean treble and bass chroma, each divided by its largest value and log-compressed:
// spans x kBeatValues.
std::vector<double> beatChroma(const Chromagram& cg, const std::vector<int>& starts) {
    const int spans = static_cast<int>(starts.size());
    const SpanChroma means = spanMeanChroma(cg, starts);
    std::vector<double> b(static_cast<size_t>(spans) * kBeatValues, 0.0);
    const double gain = 10.0, scale = 1.0 / std::log1p(gain);
    for (int k = 0; k < spans; ++k) {
        double* row = b.data() + static_cast<size_t>(k) * kBeatValues;
        std::copy(means.treble[k].begin(), means.treble[k].end(), row);
        std::copy(means.bass[k].begin(), means.bass[k].end(), row + 12);
        for (int half = 0; half < 2; ++half) {
            double* v = row + 12 * half;
            double top = 0.0;
            for (int i = 0; i < 12; ++i) top = std::max(top, v[i]);
            for (int i = 0; i < 12; ++i) v[i] = std::log1p(gain * v[i] / std::max(top, 1e-9)) * scale;
        }
    }
    return b;
}

}  // namespace

std::vector<double> beatSimilarityPlain(const Chromagram& cg, const std::vector<int>& spanStarts, int window) {
    if (!spansInside(cg, spanStarts)) return {};
    const int spans = static_cast<int>(spanStarts.size()), w = std::max(0, window);
    const int dims = kBeatValues * (2 * w + 1);
    const std::vector<double> b = beatChroma(cg, spanStarts);
    std::vector<double> v(static_cast<size_t>(spans) * dims);
    for (int i = 0; i < spans; ++i) {
        double* row = v.data() + static_cast<size_t>(i) * dims;
        for (int o = -w; o <= w; ++o) {
            const int k = std::min(spans - 1, std::max(0, i + o));
            std::copy(b.begin() + static_cast<size_t>(k) * kBeatValues, b.begin() + static_cast<size_t>(k + 1) * kBeatValues,
                      row + (o + w) * kBeatValues);
        }
        const double mean = std::accumulate(row, row + dims, 0.0) / dims;
        double norm = 0.0;
        for (int d = 0; d < dims; ++d) {
            row[d] -= mean;
            norm += row[d] * row[d];
        }
        norm = std::max(std::sqrt(norm), 1e-9);
        for (int d = 0; d < dims; ++d) row[d] /= norm;
    }
    std::vector<double> S(static_cast<size_t>(spans) * spans);
    for (int i = 0; i < spans; ++i)
        for (int j = 0; j < spans; ++j) {
            double dot = 0.0;
            for (int d = 0; d < dims; ++d) dot += v[static_cast<size_t>(i) * dims + d] * v[static_cast<size_t>(j) * dims + d];
            S[static_cast<size_t>(i) * spans + j] = dot;
        }
    return S;
}

namespace {

// A row's matches as they are offered: up to most (similarity, beat) pairs at or above the threshold, most
// similar first, equal ones by beat; and the row's best similarity whatever it is.
struct RowMatches {
    std::vector<std::pair<double, int>> top;
    double best = -std::numeric_limits<double>::infinity();
    void offer(double sim, int j, size_t most, double threshold) {
        best = std::max(best, sim);
        if (!(sim >= threshold)) return;
        auto before = [](const std::pair<double, int>& a, const std::pair<double, int>& b) {
            return a.first > b.first || (a.first == b.first && a.second < b.second);
        };
        const std::pair<double, int> m(sim, j);
        if (top.size() >= most && !before(m, top.back())) return;
        top.insert(std::upper_bound(top.begin(), top.end(), m, before), m);
        if (top.size() > most) top.pop_back();
    }
};

// The matches of every row, or all empty when the song fails the guard (its median row's best similarity
// below guard; 0: no guard).
std::vector<std::vector<int>> matchesOf(const std::vector<RowMatches>& rows, double guard) {
    std::vector<std::vector<int>> near(rows.size());
    if (guard > 0.0) {
        std::vector<double> best;
        for (const RowMatches& r : rows) best.push_back(r.best);
        const size_t mid = best.size() / 2;
        std::nth_element(best.begin(), best.begin() + mid, best.end());
        double median = best[mid];
        if (best.size() % 2 == 0) median = (median + *std::max_element(best.begin(), best.begin() + mid)) / 2.0;
        if (!(median >= guard)) return near;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        for (const auto& m : rows[i].top) near[i].push_back(m.second);
    return near;
}

}  // namespace

std::vector<std::vector<int>> beatRecurrencesPlain(const Chromagram& cg, const std::vector<int>& spanStarts,
                                                   const ChordModelSettings& s) {
    const int spans = static_cast<int>(spanStarts.size());
    const int most = static_cast<int>(s.recurrenceNeighbours), gap = std::max(0, static_cast<int>(s.recurrenceGap));
    if (spans < 3 || most < 1) return std::vector<std::vector<int>>(spans);
    const std::vector<double> S = beatSimilarityPlain(cg, spanStarts, static_cast<int>(s.recurrenceWindow));
    if (S.empty()) return std::vector<std::vector<int>>(spans);
    std::vector<RowMatches> rows(spans);
    for (int i = 0; i < spans; ++i)
        for (int j = 0; j < spans; ++j)
            if (std::abs(i - j) > gap) rows[i].offer(S[static_cast<size_t>(i) * spans + j], j, most, s.recurrenceThreshold);
    return matchesOf(rows, s.recurrenceSongGuard);
}

std::vector<std::vector<int>> beatRecurrences(const Chromagram& cg, const std::vector<int>& spanStarts,
                                              const ChordModelSettings& s) {
    const int spans = static_cast<int>(spanStarts.size());
    const int most = static_cast<int>(s.recurrenceNeighbours), gap = std::max(0, static_cast<int>(s.recurrenceGap));
    if (spans < 3 || most < 1 || !spansInside(cg, spanStarts)) return std::vector<std::vector<int>>(spans);
    // The centred vectors' dot product is the stacked ones' less dims x the two means' product, and the stacked
    // one the sum of the beats' dot products along the diagonal through (i, j): kept as a running sum along each
    // diagonal, a beat pair's dot product added and one taken off per step (the pairs whose context runs over an
    // end of the song, the ends repeated, summed in full). Memory stays of the beats' size, whatever the song's
    // length.
    const int w = std::max(0, static_cast<int>(s.recurrenceWindow));
    const double dims = kBeatValues * (2.0 * w + 1.0);
    const std::vector<double> b = beatChroma(cg, spanStarts);
    auto dot = [&](int x, int y) {
        const double* p = b.data() + static_cast<size_t>(x) * kBeatValues;
        const double* q = b.data() + static_cast<size_t>(y) * kBeatValues;
        double sum = 0.0;
        for (int d = 0; d < kBeatValues; ++d) sum += p[d] * q[d];
        return sum;
    };
    auto clamp = [&](int k) { return std::min(spans - 1, std::max(0, k)); };
    auto stacked = [&](int i, int j) {
        double sum = 0.0;
        for (int o = -w; o <= w; ++o) sum += dot(clamp(i + o), clamp(j + o));
        return sum;
    };
    std::vector<double> mean(spans, 0.0), norm(spans);
    for (int i = 0; i < spans; ++i) {
        for (int o = -w; o <= w; ++o) {
            const double* x = b.data() + static_cast<size_t>(clamp(i + o)) * kBeatValues;
            mean[i] += std::accumulate(x, x + kBeatValues, 0.0) / dims;
        }
        norm[i] = std::max(std::sqrt(std::max(0.0, stacked(i, i) - dims * mean[i] * mean[i])), 1e-9);
    }
    std::vector<RowMatches> rows(spans);
    std::vector<double> along;  // the dot products of the beat pairs (k, k + d) of one diagonal
    for (int d = gap + 1; d < spans; ++d) {
        along.resize(spans - d);
        for (int k = 0; k + d < spans; ++k) along[k] = dot(k, k + d);
        double run = 0.0;
        bool running = false;
        for (int i = 0; i + d < spans; ++i) {
            const int j = i + d;
            double raw;
            if (i >= w && j + w < spans) {  // the whole context inside the song
                if (!running) {
                    for (int o = -w; o <= w; ++o) run += along[i + o];
                    running = true;
                } else {
                    run += along[i + w] - along[i - 1 - w];
                }
                raw = run;
            } else {
                raw = stacked(i, j);
            }
            const double sim = (raw - dims * mean[i] * mean[j]) / (norm[i] * norm[j]);
            rows[i].offer(sim, j, most, s.recurrenceThreshold);
            rows[j].offer(sim, i, most, s.recurrenceThreshold);
        }
    }
    return matchesOf(rows, s.recurrenceSongGuard);
}

void smoothRecurrences(const Chromagram& cg, const std::vector<int>& beatFrames, const ChordModelSettings& s,
                       ChordScores& sc) {
    if (s.recurrenceWeight <= 0.0 || cg.frames <= 0 || sc.frames != cg.frames ||
        sc.logEmission.size() != static_cast<size_t>(cg.frames) * kChordStates)
        return;
    const std::vector<int> starts = beatSpanStarts(beatFrames, cg.frames);
    const std::vector<std::vector<int>> near = beatRecurrences(cg, starts, s);
    if (std::all_of(near.begin(), near.end(), [](const std::vector<int>& n) { return n.empty(); })) return;
    const int spans = static_cast<int>(starts.size());
    auto spanEnd = [&](int k) { return k + 1 < spans ? starts[k + 1] : cg.frames; };
    const float threshold = silenceThreshold(cg.energy, s.silenceDb);
    const std::vector<float> own = sc.logEmission;
    const double weight = s.recurrenceWeight;
    std::vector<double> total(kChordStates);
    for (int i = 0; i < spans; ++i) {
        if (near[i].empty()) continue;
        const int first = starts[i], length = spanEnd(i) - first;
        const double share = 1.0 / (1.0 + weight * static_cast<double>(near[i].size()));
        for (int o = 0; o < length; ++o) {
            const int f = first + o;
            bool empty = true;
            for (int p = 0; p < 12; ++p) empty = empty && !(cg.treble[f][p] > 0.0f);
            if (empty || (f < static_cast<int>(cg.energy.size()) && cg.energy[f] <= threshold)) continue;
            const float* e = own.data() + static_cast<size_t>(f) * kChordStates;
            for (int c = 0; c < kChordStates; ++c) total[c] = e[c];
            const double u = (o + 0.5) / length;
            for (int j : near[i]) {
                const int other = spanEnd(j) - starts[j];
                const int g = starts[j] + std::min(other - 1, static_cast<int>(u * other));
                const float* m = own.data() + static_cast<size_t>(g) * kChordStates;
                for (int c = 0; c < kChordStates; ++c) total[c] += weight * m[c];
            }
            float* out = sc.logEmission.data() + static_cast<size_t>(f) * kChordStates;
            for (int c = 0; c < kChordStates; ++c) out[c] = static_cast<float>(total[c] * share);
        }
    }
}

}  // namespace corviso
