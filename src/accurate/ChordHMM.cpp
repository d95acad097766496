#include "ChordHMM.h"

#include <algorithm>
#include <cmath>

namespace {

const float kLogGain = 10.0f;

// The emission model, a multinomial logistic regression over the 48 chords and N whose weights are shared
// by the twelve roots (a chord's score is its type's weights times the chroma turned to its root), fitted
// by eval/fit_emission.py (maximum likelihood, L2 1e-3) on every sixth labelled frame of the 29 realdev
// songs and of the 16 rendered harness songs (seed 7), both sets weighted equally.
// kWeights[type][feature block][interval above the root]: blocks treble share, treble log level, bass
// share, bass log level.
const float kWeights[kChordTypes][4][12] = {
    {{0.4596, -0.4514, -0.0080, -0.2884, 0.4250, 0.0637, -0.0687, 0.4270, -0.6786, 0.5164, 0.2495, -0.6520},
     {1.9171, -0.8047, 0.5340, -1.1894, 1.5117, -0.4465, -0.4473, 1.4970, -0.7413, -0.8140, -0.4615, -0.0653},
     {1.3129, -0.3039, 0.1199, -0.2110, 0.5472, -0.3016, -0.4682, 0.4608, -0.4120, -0.1896, -0.1222, -0.4989},
     {0.5669, 0.7549, -0.3238, 0.0570, -0.0330, -0.0347, -0.0731, 0.5383, 0.3886, -0.0424, 0.0681, 0.1610}},
    {{0.3902, -0.2418, 0.0517, 0.9013, -0.5401, 0.2147, -0.2791, 0.5168, -0.4348, -0.1326, -0.1226, -0.3228},
     {2.1356, -0.8535, -0.1562, 2.0285, -1.1177, -0.3562, -0.9450, 2.0386, -1.6810, -0.8343, -0.8776, -0.6436},
     {0.8799, -0.0868, -0.1817, 0.3841, -0.1826, -0.2496, -0.2032, 0.1960, -0.1271, -0.1922, 0.0594, -0.2521},
     {0.7320, -0.1847, -0.4599, 0.0214, -0.3814, -0.3848, -0.2889, 0.4014, 0.6331, -0.3209, -0.0057, 0.0355}},
    {{0.3020, -0.2045, 0.1819, -0.4121, 0.3227, -0.0791, -0.1321, 0.2964, -0.1353, -0.2114, 0.4141, -0.3400},
     {1.3570, -0.9805, 0.0804, -1.5895, 2.1602, -0.4304, -0.8585, 1.3743, -0.8319, -0.9406, 2.8505, -1.0851},
     {0.6687, -0.1124, -0.1639, -0.0287, 0.0349, 0.0141, -0.2634, 0.2920, -0.1566, -0.1635, 0.0181, -0.1401},
     {0.9535, -0.1596, -0.3638, 0.2457, -0.3792, -0.2588, -0.4340, 0.1378, -0.2752, 0.1923, -0.3000, -0.2672}},
    {{0.2949, -0.2384, -0.1671, 0.5582, -0.3752, 0.0750, -0.2407, 0.4813, -0.2983, -0.2429, 0.4527, -0.3007},
     {2.3265, -1.3077, -0.6129, 1.7712, -1.2110, -0.3828, -1.0538, 1.6404, -1.4047, -1.0382, 2.2649, -1.3359},
     {0.7264, -0.1580, -0.1522, 0.0708, -0.1569, 0.0243, -0.2082, 0.3152, -0.0356, -0.1838, 0.0063, -0.2265},
     {1.0433, -0.5664, -0.3885, 0.5155, -0.5510, -0.0995, -0.3734, 0.2970, 0.2087, -0.3904, -0.1165, -0.4974}},
};
const float kTypeBias[kChordTypes] = {0.9225, -0.2713, -0.7110, -1.5610};
// N: tonality, silent, no notes, then the mean of each feature block.
const float kNoChordWeights[7] = {-1.2125, 7.6407, 0.0000, 0.1351, 2.3577, 0.1314, 3.5103};
const float kNoChordBias = 1.6207;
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

std::vector<int> viterbiDecode(const ChordScores& sc, double selfTransition) {
    const int T = sc.frames;
    const int K = kChordStates;
    std::vector<int> path(T, kNoChord);
    if (T == 0) return path;
    const double p = std::min(std::max(selfTransition, 1e-6), 1.0 - 1e-9);
    const float logStay = static_cast<float>(std::log(p));
    const float logMove = static_cast<float>(std::log((1.0 - p) / (K - 1)));
    std::vector<float> delta(K), next(K);
    std::vector<unsigned char> back(static_cast<size_t>(T) * K);  // predecessor state, K < 256
    const float* e0 = sc.frame(0);
    for (int k = 0; k < K; ++k) delta[k] = e0[k];
    for (int t = 1; t < T; ++t) {
        int best = 0;
        for (int k = 1; k < K; ++k)
            if (delta[k] > delta[best]) best = k;
        const float moveFrom = delta[best] + logMove;
        const float* e = sc.frame(t);
        unsigned char* bp = back.data() + static_cast<size_t>(t) * K;
        for (int k = 0; k < K; ++k) {
            const float stay = delta[k] + logStay;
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
