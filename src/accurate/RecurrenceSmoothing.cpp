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
    std::vector<double> b(static_cast<size_t>(spans) * kBeatValues, 0.0);
    const double gain = 10.0, scale = 1.0 / std::log1p(gain);
    for (int k = 0; k < spans; ++k) {
        const int first = starts[k], last = k + 1 < spans ? starts[k + 1] : cg.frames;
        double* row = b.data() + static_cast<size_t>(k) * kBeatValues;
        for (int f = first; f < last; ++f)
            for (int i = 0; i < 12; ++i) {
                row[i] += cg.treble[f][i];
                row[12 + i] += cg.bass[f][i];
            }
        for (int half = 0; half < 2; ++half) {
            double* v = row + 12 * half;
            double top = 0.0;
            for (int i = 0; i < 12; ++i) top = std::max(top, v[i] /= last - first);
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

std::vector<double> beatSimilarity(const Chromagram& cg, const std::vector<int>& spanStarts, int window) {
    if (!spansInside(cg, spanStarts)) return {};
    // The centred vectors' dot product is that of the stacked ones less dims x the two means' product, and the
    // stacked one the sum of the beats' Gram matrix along the diagonal through (i, j) (the ends repeated).
    const int spans = static_cast<int>(spanStarts.size()), w = std::max(0, window);
    const double dims = kBeatValues * (2.0 * w + 1.0);
    const std::vector<double> b = beatChroma(cg, spanStarts);
    std::vector<double> G(static_cast<size_t>(spans) * spans), sums(spans, 0.0);
    for (int i = 0; i < spans; ++i) {
        const double* x = b.data() + static_cast<size_t>(i) * kBeatValues;
        sums[i] = std::accumulate(x, x + kBeatValues, 0.0);
        for (int j = i; j < spans; ++j) {
            const double* y = b.data() + static_cast<size_t>(j) * kBeatValues;
            double dot = 0.0;
            for (int d = 0; d < kBeatValues; ++d) dot += x[d] * y[d];
            G[static_cast<size_t>(i) * spans + j] = G[static_cast<size_t>(j) * spans + i] = dot;
        }
    }
    std::vector<int> at(static_cast<size_t>(spans) * (2 * w + 1));  // the clamped beat of each offset
    std::vector<double> mean(spans, 0.0);
    for (int i = 0; i < spans; ++i)
        for (int o = -w; o <= w; ++o) {
            const int k = std::min(spans - 1, std::max(0, i + o));
            at[static_cast<size_t>(i) * (2 * w + 1) + o + w] = k;
            mean[i] += sums[k] / dims;
        }
    auto raw = [&](int i, int j) {
        const int* a = at.data() + static_cast<size_t>(i) * (2 * w + 1);
        const int* c = at.data() + static_cast<size_t>(j) * (2 * w + 1);
        double dot = 0.0;
        for (int o = 0; o <= 2 * w; ++o) dot += G[static_cast<size_t>(a[o]) * spans + c[o]];
        return dot;
    };
    std::vector<double> norm(spans);
    for (int i = 0; i < spans; ++i) norm[i] = std::max(std::sqrt(std::max(0.0, raw(i, i) - dims * mean[i] * mean[i])), 1e-9);
    std::vector<double> S(static_cast<size_t>(spans) * spans);
    for (int i = 0; i < spans; ++i)
        for (int j = i; j < spans; ++j)
            S[static_cast<size_t>(i) * spans + j] = S[static_cast<size_t>(j) * spans + i] =
                (raw(i, j) - dims * mean[i] * mean[j]) / (norm[i] * norm[j]);
    return S;
}

std::vector<std::vector<int>> beatRecurrences(const Chromagram& cg, const std::vector<int>& spanStarts,
                                              const ChordModelSettings& s) {
    const int spans = static_cast<int>(spanStarts.size());
    std::vector<std::vector<int>> near(spans);
    const int most = static_cast<int>(s.recurrenceNeighbours), gap = static_cast<int>(s.recurrenceGap);
    if (spans < 3 || most < 1) return near;
    const std::vector<double> S = beatSimilarity(cg, spanStarts, static_cast<int>(s.recurrenceWindow));
    if (S.empty()) return near;
    if (s.recurrenceSongGuard > 0.0) {  // the median beat's best match (more than gap away): a song that repeats
        std::vector<double> best(spans, -std::numeric_limits<double>::infinity());
        for (int i = 0; i < spans; ++i)
            for (int j = 0; j < spans; ++j)
                if (std::abs(i - j) > gap) best[i] = std::max(best[i], S[static_cast<size_t>(i) * spans + j]);
        const size_t mid = best.size() / 2;
        std::nth_element(best.begin(), best.begin() + mid, best.end());
        double median = best[mid];
        if (best.size() % 2 == 0) median = (median + *std::max_element(best.begin(), best.begin() + mid)) / 2.0;
        if (!(median >= s.recurrenceSongGuard)) return near;
    }
    std::vector<int> order;
    for (int i = 0; i < spans; ++i) {
        const double* row = S.data() + static_cast<size_t>(i) * spans;
        order.clear();
        for (int j = 0; j < spans; ++j)
            if (std::abs(i - j) > gap && row[j] >= s.recurrenceThreshold) order.push_back(j);
        const size_t keep = std::min(order.size(), static_cast<size_t>(most));
        std::partial_sort(order.begin(), order.begin() + keep, order.end(),
                          [&](int x, int y) { return row[x] > row[y] || (row[x] == row[y] && x < y); });
        near[i].assign(order.begin(), order.begin() + keep);
    }
    return near;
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
