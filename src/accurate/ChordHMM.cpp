#include "ChordHMM.h"

#include <algorithm>
#include <cmath>

namespace {

const float kLogGain = 10.0f;

// The emission model, a multinomial logistic regression over the 48 chords and N whose weights are shared
// by the twelve roots (a chord's score is its type's weights times the chroma turned to its root), fitted
// by eval/fit_emission.py (maximum likelihood, L2 1e-3) on every twelfth labelled frame of the 29 realdev
// songs and of the 16 rendered harness songs (seed 7), both sets weighted equally, with note profiles of
// partial decay 0.6.
// kWeights[type][feature block][interval above the root]: blocks treble share, treble log level, bass
// share, bass log level.
const float kWeights[kChordTypes][4][12] = {
    {{0.1764, -0.2592, -0.1582, -0.3180, 0.4139, 0.0998, -0.0104, 0.7211, -0.6555, 0.4172, 0.1336, -0.5555},
     {2.1262, -0.8646, 0.7479, -1.3069, 1.6922, -0.5565, -0.4626, 1.5860, -0.6565, -0.9905, -0.5442, 0.1121},
     {1.0075, -0.0963, -0.0219, -0.1562, 0.4026, -0.1848, -0.4131, 0.3345, -0.3151, -0.1522, -0.1000, -0.2436},
     {0.4418, 0.5900, -0.2029, 0.0947, -0.1356, -0.1059, -0.0627, 0.3993, 0.1602, -0.0744, 0.2103, 0.0217}},
    {{0.2770, -0.2251, 0.0548, 0.8696, -0.5026, 0.1262, -0.2534, 0.7718, -0.3839, -0.1922, -0.2379, -0.3054},
     {2.2592, -0.8766, -0.0349, 2.1215, -0.9291, -0.5185, -1.0176, 2.2272, -1.8983, -1.0029, -0.7270, -0.7482},
     {0.7074, 0.0205, -0.0390, 0.2982, -0.2215, -0.2860, -0.1480, 0.2095, -0.1979, -0.1430, 0.0430, -0.1718},
     {0.5479, 0.2347, -0.2795, -0.0168, -0.3111, -0.3609, -0.1931, 0.2828, 0.2988, -0.2215, -0.0006, 0.1905}},
    {{0.1950, -0.2002, 0.1579, -0.3814, 0.3907, -0.1169, -0.1266, 0.3821, -0.1419, -0.2178, 0.3158, -0.2542},
     {1.4241, -1.2454, 0.1219, -1.8347, 2.3109, -0.5098, -1.0098, 1.4636, -0.8918, -1.1449, 2.8786, -0.9801},
     {0.3797, -0.0200, -0.1781, -0.0872, 0.0106, -0.1402, -0.1511, 0.1704, -0.0761, -0.0203, 0.1080, -0.0721},
     {0.7912, 0.0107, -0.0864, -0.1483, -0.3094, -0.3078, -0.3478, 0.2246, -0.1307, 0.0599, -0.1263, -0.1304}},
    {{0.2843, -0.2611, -0.1638, 0.3981, -0.3630, 0.0318, -0.2449, 0.6558, -0.2765, -0.2435, 0.4572, -0.2789},
     {2.4105, -1.4395, -0.4753, 1.7535, -1.1221, -0.4873, -1.2660, 1.8329, -1.5188, -1.1059, 2.4299, -1.3286},
     {0.5990, -0.1815, -0.0307, -0.1103, -0.1219, -0.0338, -0.1545, 0.2662, 0.0218, -0.0363, -0.0687, -0.1736},
     {0.6765, -0.4690, -0.0433, 0.1151, -0.4050, -0.0581, -0.3430, 0.2134, -0.1848, -0.1093, -0.0656, -0.3539}},
};
const float kTypeBias[kChordTypes] = {0.5890, -0.6643, -1.0457, -1.8143};
// N: tonality, silent, no notes, then the mean of each feature block.
const float kNoChordWeights[7] = {-0.2437, 7.3500, 0.0000, 0.2446, 2.8087, -25.6970, 2.7572};
const float kNoChordBias = 2.9353;
// Share of frames of each chord type (Maj, Min, Maj7, Min7) and of N in the realdev references.
const double kTypeShare[kChordTypes + 1] = {0.7359, 0.1281, 0.0828, 0.0171, 0.0362};

}  // namespace

corviso::ChordLabel chordLabelOf(int c) {
    corviso::ChordLabel label;
    if (c < 0 || c >= kNoChord) return label;
    label.root = c % 12;
    label.quality = c / 12;
    return label;
}

std::vector<int> chordPitchClasses(int c) { return chordLabelOf(c).pitchClasses(); }

std::string chordIndexName(int c, bool flats) { return corviso::chordName(chordLabelOf(c), flats); }

std::string chordHarteName(int c, bool flats) { return corviso::harteName(chordLabelOf(c), flats); }

float silenceThreshold(const std::vector<float>& energy, double db) {
    if (energy.empty()) return 0.0f;
    std::vector<float> sorted(energy);
    const size_t k = static_cast<size_t>(0.95 * (sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
    return static_cast<float>(sorted[k] * std::pow(10.0, db / 10.0));
}

void scoreFrame(const std::array<float, 12>& treble, const std::array<float, 12>& bass, bool silent,
                const ChordModelSettings& s, float* out, float tonality) {
    // Features: per chroma (treble, bass) the share of each pitch class and its log-compressed level
    // against the loudest pitch class, log(1 + 10 x / max) / log(11).
    float x[4][12];
    float blockMean[4] = {0, 0, 0, 0};
    bool empty = true;
    const std::array<float, 12>* chroma[2] = {&treble, &bass};
    for (int k = 0; k < 2; ++k) {
        float sum = 0.0f, mx = 0.0f;
        for (float v : *chroma[k]) {
            sum += v;
            mx = std::max(mx, v);
        }
        if (k == 0 && sum > 0.0f) empty = false;
        const float inv = 1.0f / std::max(sum, 1e-9f), invMax = 1.0f / std::max(mx, 1e-9f);
        for (int i = 0; i < 12; ++i) {
            x[2 * k][i] = (*chroma[k])[i] * inv;
            x[2 * k + 1][i] = std::log1p(kLogGain * (*chroma[k])[i] * invMax) / std::log1p(kLogGain);
            blockMean[2 * k] += x[2 * k][i] / 12.0f;
            blockMean[2 * k + 1] += x[2 * k + 1][i] / 12.0f;
        }
    }
    // Scores of the fitted model, less part of the chord-type frequencies of the training songs so that
    // rarer types (sevenths) are not held back by a prior that the key and the decoder do not need.
    for (int type = 0; type < kChordTypes; ++type) {
        const float prior = static_cast<float>(s.typePriorWeight * std::log(kTypeShare[type] / 12.0));
        for (int root = 0; root < 12; ++root) {
            float v = kTypeBias[type];
            for (int k = 0; k < 4; ++k) {
                const float* w = kWeights[type][k];
                for (int i = 0; i < 12; ++i) v += w[i] * x[k][(i + root) % 12];
            }
            out[type * 12 + root] = static_cast<float>(s.emissionScale) * (v - prior);
        }
    }
    const float features[7] = {tonality,      silent ? 1.0f : 0.0f, empty ? 1.0f : 0.0f, blockMean[0],
                               blockMean[1], blockMean[2],         blockMean[3]};
    float n = kNoChordBias;
    for (int i = 0; i < 7; ++i) n += kNoChordWeights[i] * features[i];
    out[kNoChord] = static_cast<float>(s.emissionScale * n + s.noChordBonus);
    if (silent || empty) {
        // Frames far quieter than the song, or without notes, are "no chord" whatever the model says.
        const float top = *std::max_element(out, out + kChordStates);
        out[kNoChord] = top;
        for (int c = 0; c < kNoChord; ++c) out[c] = std::min(out[c], top - 10.0f);
    }
}

ChordScores scoreChords(const Chromagram& cg, const ChordModelSettings& s) {
    ChordScores sc;
    sc.frames = cg.frames;
    sc.logEmission.assign(static_cast<size_t>(cg.frames) * kChordStates, 0.0f);
    const float threshold = silenceThreshold(cg.energy, s.silenceDb);
    for (int f = 0; f < cg.frames; ++f) {
        const bool silent = f < static_cast<int>(cg.energy.size()) && cg.energy[f] <= threshold;
        scoreFrame(cg.treble[f], cg.bass[f], silent, s,
                   sc.logEmission.data() + static_cast<size_t>(f) * kChordStates,
                   f < static_cast<int>(cg.tonality.size()) ? cg.tonality[f] : 0.5f);
    }
    return sc;
}

std::vector<int> viterbiDecode(const ChordScores& sc, double selfTransition, const std::vector<float>& changeTo) {
    const int T = sc.frames;
    const int K = kChordStates;
    std::vector<int> path(T, kNoChord);
    if (T == 0) return path;
    const double p = std::min(std::max(selfTransition, 1e-6), 1.0 - 1e-9);
    const float logStay = static_cast<float>(std::log(p));
    // Log-probability of a change into each state: equal, or as changeTo gives it.
    std::vector<float> logMove(K, static_cast<float>(std::log((1.0 - p) / (K - 1))));
    if (static_cast<int>(changeTo.size()) == K)
        for (int k = 0; k < K; ++k) logMove[k] = static_cast<float>(std::log(1.0 - p)) + changeTo[k];
    std::vector<float> delta(K), next(K);
    std::vector<unsigned char> back(static_cast<size_t>(T) * K);  // predecessor state, K < 256
    const float* e0 = sc.frame(0);
    for (int k = 0; k < K; ++k) delta[k] = e0[k];
    for (int t = 1; t < T; ++t) {
        int best = 0;
        for (int k = 1; k < K; ++k)
            if (delta[k] > delta[best]) best = k;
        const float* e = sc.frame(t);
        unsigned char* bp = back.data() + static_cast<size_t>(t) * K;
        for (int k = 0; k < K; ++k) {
            const float stay = delta[k] + logStay;
            const float moveFrom = delta[best] + logMove[k];
            if (stay >= moveFrom) {
                next[k] = stay + e[k];
                bp[k] = static_cast<unsigned char>(k);
            } else {
                next[k] = moveFrom + e[k];
                bp[k] = static_cast<unsigned char>(best);
            }
        }
        // Keep the numbers small over long songs.
        const float shift = next[0];
        for (int k = 0; k < K; ++k) delta[k] = next[k] - shift;
    }
    int state = 0;
    for (int k = 1; k < K; ++k)
        if (delta[k] > delta[state]) state = k;
    for (int t = T - 1; t >= 0; --t) {
        path[t] = state;
        if (t > 0) state = back[static_cast<size_t>(t) * K + state];
    }
    return path;
}
