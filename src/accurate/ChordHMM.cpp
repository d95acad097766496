#include "ChordHMM.h"

#include <algorithm>
#include <cmath>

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
    double tsum = 0.0, bsum = 0.0;
    for (int i = 0; i < 12; ++i) {
        tsum += treble[i];
        bsum += bass[i];
    }
    const double flat = std::log(1.0 / 12.0);
    // Treble: a chord tone is (1 - trebleOutside) / 3 : trebleOutside / 9 times as likely as another pitch
    // class, whatever the number of chord tones, so that a seventh chord is not at a disadvantage against
    // its triad merely for spreading its mass over one more tone.
    const double ratio = (1.0 - s.trebleOutside) / 3.0 / (s.trebleOutside / 9.0);
    double logInside[5] = {0}, logOutside[5] = {0};
    for (int n = 3; n <= 4; ++n) {
        logOutside[n] = -std::log(n * ratio + 12 - n);
        logInside[n] = std::log(ratio) + logOutside[n];
    }
    if (silent || tsum <= 0.0) {
        for (int c = 0; c < kNoChord; ++c) out[c] = static_cast<float>(flat * (s.trebleScale + s.bassScale) - 10.0);
        out[kNoChord] = static_cast<float>(flat * (s.trebleScale + s.bassScale));
        return;
    }
    for (int c = 0; c < kNoChord; ++c) {
        const int type = c / 12, root = c % 12;
        const std::vector<int>& intervals = corviso::chordQualities()[type].intervals;
        int tones = 0;
        double inT = 0.0, inB = 0.0;
        for (size_t i = 0; i < intervals.size(); ++i) {
            const int pc = (root + intervals[i]) % 12;
            inT += treble[pc];
            if (i > 0) inB += bass[pc];
            ++tones;
        }
        const double outT = tsum - inT;
        double ll = s.trebleScale * (inT * logInside[tones] + outT * logOutside[tones]) / tsum;
        if (bsum > 0.0) {
            const double rootB = bass[root];
            const double outB = bsum - rootB - inB;
            ll += s.bassScale *
                  (rootB * std::log((1.0 - s.bassOutside) * s.rootShare) +
                   inB * std::log((1.0 - s.bassOutside) * (1.0 - s.rootShare) / (tones - 1)) +
                   outB * std::log(s.bassOutside / (12 - tones))) / bsum;
        } else {
            ll += s.bassScale * flat;
        }
        out[c] = static_cast<float>(ll);
    }
    out[kNoChord] = static_cast<float>(flat * (s.trebleScale + s.bassScale) + s.noChordBonus +
                                       s.noChordTonality * (0.5 - tonality));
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
