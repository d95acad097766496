#include "ChordHMM.h"

#include <algorithm>
#include <cmath>

namespace {

const float kLogGain = 10.0f;
const int kFeatureBlocks = 8;

// The emission model, a multinomial logistic regression over the 48 chords and N whose weights are shared
// by the twelve roots (a chord's score is its type's weights times the chroma turned to its root), fitted
// by eval/fit_emission.py (maximum likelihood, L2 1e-3) on every twelfth labelled frame of the 29 realdev
// songs and of the 16 rendered harness songs (seed 7), both sets weighted equally, with note profiles of
// partial decay 0.6.
// kWeights[type][feature block][interval above the root]: blocks treble share, treble log level, bass
// share, bass log level of the frame, then the same of the chroma averaged over kContextFrames frames.
const float kWeights[kChordTypes][8][12] = {
    {{-0.4939, -0.1275, -0.0662, 0.0517, -0.1410, 0.2710, 0.0337, 0.0514, -0.2921, 0.6003, 0.3760, -0.2734},
     {0.3720, -0.3917, 0.2820, -0.4737, 0.3141, -0.2027, -0.1937, 0.1394, -0.2057, -0.4294, -0.1714, 0.0823},
     {0.0455, -0.1657, 0.2344, 0.0009, 0.2561, 0.0472, -0.2102, -0.0057, -0.1767, 0.1858, 0.0898, -0.1471},
     {-0.1242, 0.2601, -0.0869, 0.0479, -0.1192, -0.0658, 0.0394, 0.0242, 0.1045, -0.0110, 0.0677, 0.0056},
     {0.3530, -0.3087, -0.0164, -0.3988, 0.4534, -0.0212, -0.1072, 0.7363, -0.5567, 0.1917, 0.0403, -0.3759},
     {2.2920, -0.8664, 0.6209, -1.2084, 1.8723, -0.5542, -0.3696, 1.7238, -0.6203, -0.5976, -0.4015, -0.0579},
     {1.0005, -0.1914, 0.1149, -0.2894, 0.4839, -0.2883, -0.4628, 0.3717, -0.2784, -0.0833, -0.1882, -0.2011},
     {0.9466, 0.3595, -0.3868, -0.1473, 0.1230, -0.2265, -0.2253, 0.7430, 0.0199, -0.4657, 0.0583, -0.1171}},
    {{-0.1401, -0.0897, 0.1275, 0.2652, -0.2211, 0.2311, -0.0899, 0.1997, -0.0831, -0.0110, -0.0435, -0.1218},
     {0.9438, -0.3199, 0.0978, 0.6141, -0.3055, -0.0871, -0.3778, 0.8213, -0.9622, -0.3409, -0.3686, -0.2749},
     {0.1273, 0.0419, 0.0672, 0.2314, -0.0398, -0.1079, -0.0466, -0.0010, -0.0848, -0.0450, 0.1035, -0.1538},
     {-0.0008, 0.2257, -0.1040, -0.0462, -0.0497, -0.1286, -0.0355, 0.0825, 0.2524, -0.0979, 0.0359, 0.1663},
     {0.1966, -0.2113, 0.0393, 0.6425, -0.4078, 0.1260, -0.2301, 0.6355, -0.2704, -0.0964, -0.1961, -0.2045},
     {1.8899, -0.9209, -0.0700, 2.0531, -0.8181, -0.2518, -0.7518, 1.9360, -1.4365, -0.6491, -0.4509, -0.5435},
     {0.6737, -0.0511, -0.0088, 0.3282, -0.2091, -0.2648, -0.0933, 0.1218, -0.1890, -0.0932, 0.0321, -0.1935},
     {0.8077, -0.0561, -0.4025, 0.0789, -0.4346, -0.4208, -0.1758, 0.5092, 0.0196, -0.2116, -0.0129, 0.0720}},
    {{0.0352, -0.0337, 0.2293, -0.1220, 0.0450, 0.0074, 0.0277, 0.1597, 0.0206, -0.0441, -0.2076, -0.0899},
     {0.5231, -0.5728, 0.2708, -0.8205, 1.1245, -0.2036, -0.3448, 0.5433, -0.3156, -0.4462, 1.2886, -0.4130},
     {-0.0678, 0.0236, -0.0496, -0.0125, 0.0455, -0.0786, -0.0513, -0.0209, -0.0030, 0.0319, 0.0599, 0.0339},
     {0.2702, 0.0458, 0.0955, -0.0563, -0.1172, -0.2398, -0.1755, -0.0199, -0.0266, 0.0897, -0.0666, 0.0606},
     {0.1469, -0.1268, 0.1150, -0.3088, 0.2747, -0.0717, -0.0975, 0.3148, -0.1107, -0.1413, 0.2622, -0.2290},
     {1.1730, -0.9528, 0.0283, -1.5472, 1.8662, -0.4719, -0.9024, 1.0672, -0.8202, -0.9574, 2.5474, -1.0174},
     {0.3042, -0.0459, -0.1468, -0.0856, 0.0895, -0.0321, -0.0839, 0.2496, -0.1109, -0.1582, 0.1310, -0.1363},
     {0.8770, -0.0743, -0.1685, -0.1820, -0.0337, -0.1497, -0.3632, 0.5436, -0.1879, -0.0556, -0.0232, -0.4116}},
    {{-0.0500, -0.1227, -0.0239, 0.2000, -0.1709, 0.1290, -0.0962, 0.3415, -0.0956, -0.1052, 0.1380, -0.1430},
     {1.4307, -0.7752, -0.0209, 0.8915, -0.5225, -0.0875, -0.5927, 0.9395, -0.7678, -0.4981, 1.4097, -0.6917},
     {0.1099, -0.0829, 0.0370, -0.0771, -0.0285, -0.0041, -0.0880, 0.1201, 0.0752, 0.0372, -0.0351, -0.0908},
     {0.1716, -0.2339, 0.0920, 0.0740, -0.1858, -0.0119, -0.1820, 0.0758, -0.1213, 0.0373, -0.0035, -0.1570},
     {0.1152, -0.1857, -0.0933, 0.3107, -0.2590, 0.0388, -0.1425, 0.4698, -0.1612, -0.1590, 0.2945, -0.2274},
     {1.6466, -1.2490, -0.5277, 1.1222, -1.0099, -0.3515, -0.8581, 1.2130, -1.2230, -0.9155, 1.7544, -1.2990},
     {0.4090, -0.1535, -0.0290, -0.0088, -0.0564, -0.0085, -0.0680, 0.1474, -0.0554, -0.0577, -0.0035, -0.0960},
     {0.9183, -0.5979, -0.1510, 0.0537, -0.2951, 0.0390, -0.3138, 0.3754, -0.1311, -0.1539, -0.0094, -0.2992}},
};
const float kTypeBias[kChordTypes] = {1.2477, -0.0644, -0.3076, -1.0748};
// N: tonality, silent, no notes, then the mean of each feature block.
const float kNoChordWeights[11] = {3.0804, 8.2174, 0.0000, 0.0166, -1.5555, -15.5306, -1.8719, 0.0166, 4.7425, 0.2398, 3.6282};
const float kNoChordBias = 0.1990;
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

void scoreFrame(const std::array<float, 12>& treble, const std::array<float, 12>& bass,
                const std::array<float, 12>& trebleAround, const std::array<float, 12>& bassAround, bool silent,
                const ChordModelSettings& s, float* out, float tonality) {
    // Features: per chroma (treble, bass; the frame's, then around it) the share of each pitch class and
    // its log-compressed level against the loudest pitch class, log(1 + 10 x / max) / log(11).
    float x[kFeatureBlocks][12];
    float blockMean[kFeatureBlocks] = {};
    bool empty = true;
    const std::array<float, 12>* chroma[4] = {&treble, &bass, &trebleAround, &bassAround};
    for (int k = 0; k < 4; ++k) {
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
            for (int k = 0; k < kFeatureBlocks; ++k) {
                const float* w = kWeights[type][k];
                for (int i = 0; i < 12; ++i) v += w[i] * x[k][(i + root) % 12];
            }
            out[type * 12 + root] = static_cast<float>(s.emissionScale) * (v - prior);
        }
    }
    float n = kNoChordBias + kNoChordWeights[0] * tonality + kNoChordWeights[1] * (silent ? 1.0f : 0.0f) +
              kNoChordWeights[2] * (empty ? 1.0f : 0.0f);
    for (int k = 0; k < kFeatureBlocks; ++k) n += kNoChordWeights[3 + k] * blockMean[k];
    out[kNoChord] = static_cast<float>(s.emissionScale * n + s.noChordBonus);
    if (silent || empty) {
        // Frames far quieter than the song, or without notes, are "no chord" whatever the model says.
        const float top = *std::max_element(out, out + kChordStates);
        out[kNoChord] = top;
        for (int c = 0; c < kNoChord; ++c) out[c] = std::min(out[c], top - 10.0f);
    }
}

void scoreFrame(const std::array<float, 12>& treble, const std::array<float, 12>& bass, bool silent,
                const ChordModelSettings& s, float* out, float tonality) {
    scoreFrame(treble, bass, treble, bass, silent, s, out, tonality);
}

ChordScores scoreChords(const Chromagram& cg, const ChordModelSettings& s) {
    ChordScores sc;
    sc.frames = cg.frames;
    sc.logEmission.assign(static_cast<size_t>(cg.frames) * kChordStates, 0.0f);
    const float threshold = silenceThreshold(cg.energy, s.silenceDb);
    // Running sums for the mean chroma over kContextFrames frames centred on each frame (the first and last
    // frames repeated beyond the ends).
    const int half = kContextFrames / 2;
    auto at = [&](int f) { return std::min(std::max(f, 0), cg.frames - 1); };
    std::array<double, 12> tsum{}, bsum{};
    for (int f = -half; f <= half && cg.frames > 0; ++f)
        for (int i = 0; i < 12; ++i) {
            tsum[i] += cg.treble[at(f)][i];
            bsum[i] += cg.bass[at(f)][i];
        }
    std::array<float, 12> trebleAround{}, bassAround{};
    for (int f = 0; f < cg.frames; ++f) {
        if (f > 0)
            for (int i = 0; i < 12; ++i) {
                tsum[i] += cg.treble[at(f + half)][i] - cg.treble[at(f - half - 1)][i];
                bsum[i] += cg.bass[at(f + half)][i] - cg.bass[at(f - half - 1)][i];
            }
        for (int i = 0; i < 12; ++i) {
            trebleAround[i] = static_cast<float>(std::max(0.0, tsum[i]) / kContextFrames);
            bassAround[i] = static_cast<float>(std::max(0.0, bsum[i]) / kContextFrames);
        }
        const bool silent = f < static_cast<int>(cg.energy.size()) && cg.energy[f] <= threshold;
        scoreFrame(cg.treble[f], cg.bass[f], trebleAround, bassAround, silent, s,
                   sc.logEmission.data() + static_cast<size_t>(f) * kChordStates,
                   f < static_cast<int>(cg.tonality.size()) ? cg.tonality[f] : 0.5f);
    }
    return sc;
}

std::vector<int> viterbiDecode(const ChordScores& sc, double selfTransition, const std::vector<float>& changeTo,
                               const std::vector<float>& changeAt) {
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
    const bool timed = static_cast<int>(changeAt.size()) == T;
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
        // A change into this frame: (1 - p) scaled by exp(changeAt[t]), the rest of the mass stays.
        float stayHere = logStay, moveShift = 0.0f;
        if (timed) {
            const double q = std::min(0.5, (1.0 - p) * std::exp(static_cast<double>(changeAt[t])));
            stayHere = static_cast<float>(std::log(1.0 - q));
            moveShift = static_cast<float>(std::log(q / (1.0 - p)));
        }
        for (int k = 0; k < K; ++k) {
            const float stay = delta[k] + stayHere;
            const float moveFrom = delta[best] + logMove[k] + moveShift;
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
