#include "BeatConvNetwork.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace corviso {

namespace {

// The network's weights, fitted by eval/fit_conv.py, which writes the file.
#include "BeatConvWeights.inc"

constexpr int kPositions = 36;                         // filter positions: three octaves of lowest semitones
constexpr int kPadded = kPositions + kSpectrumKernel - 1;  // semitones a channel spans, zeros above C7
constexpr int kOctaves = kPositions / 12;
constexpr double kDbStep = 0.375;                      // decibels per step of SemitoneCodes
constexpr int kInputs = kSpectrumChannels * kSpectrumKernel;
static_assert(kPadded >= kSpectrumSemitones, "the positions cover every semitone");
static_assert(kSpectrumChannels == 3, "the beat, the beat before and the beat after");

// log2 of a positive normal x to within 0.0013, a fiftieth of a code (its exponent, and a cubic in the mantissa m in [1, 2) fitted to
// log2 m), without a call per value: the codes of a song take this for every semitone of every frame.
float fastLog2(float x) {
    unsigned bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127;
    bits = (bits & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    return static_cast<float>(exponent) + ((0.15824870f * m - 1.05187502f) * m + 3.04866573f) * m - 2.15511826f;
}
constexpr float kStepsPerOctave = static_cast<float>(20.0 * 0.30102999566398120 / kDbStep);  // 16.05 codes

// Position j (mod 12) of root r: the lowest semitone of position j is MIDI kSpectrumLowestMidi + j.
int positionOf(int root) { return ((root - kSpectrumLowestMidi) % 12 + 12) % 12; }

void typePriorsOf(const ChordModelSettings& s, float* prior) {
    // The same type prior the chroma networks take out (their training share of each type).
    for (int type = 0; type < kChordTypes; ++type)
        prior[type] = static_cast<float>(s.typePriorWeight * std::log(chordTypeShare(type) / 12.0));
}

// The chord scores of span k from the filters' mean responses q[root][filter].
void finishSpan(const float (*q)[kSpectrumFilters], const ChordModelSettings& s, float* out) {
    float prior[kChordTypes];
    typePriorsOf(s, prior);
    const float scale = static_cast<float>(s.emissionScale);
    for (int type = 0; type < kChordTypes; ++type)
        for (int root = 0; root < 12; ++root) {
            float v = kSpectrumTypeBias[type];
            for (int h = 0; h < kSpectrumFilters; ++h) v += kSpectrumOut[type][h] * q[root][h];
            out[type * 12 + root] = scale * (v - prior[type]);
        }
    float n = kSpectrumNoChordBias;
    for (int h = 0; h < kSpectrumFilters; ++h) {
        float mean = 0.0f, top = q[0][h];
        for (int root = 0; root < 12; ++root) {
            mean += q[root][h];
            top = std::max(top, q[root][h]);
        }
        n += kSpectrumNoChord[h] * (mean / 12.0f) + kSpectrumNoChord[kSpectrumFilters + h] * top;
    }
    out[kNoChord] = scale * n;
}

// The three channels of span k, each padded with zeros to kPadded semitones.
void spanChannels(const float* x, int spans, int k, float (*in)[kPadded]) {
    const int three[3] = {k, std::max(k - 1, 0), std::min(k + 1, spans - 1)};
    for (int c = 0; c < kSpectrumChannels; ++c) {
        std::fill(in[c], in[c] + kPadded, 0.0f);
        std::copy_n(x + static_cast<size_t>(three[c]) * kSpectrumSemitones, kSpectrumSemitones, in[c]);
    }
}

}  // namespace

SemitoneCodes semitoneCodes(const LogSpectrogram& ls) {
    SemitoneCodes c;
    if (ls.binsPerSemitone != 3 || ls.lowestMidi != kSpectrumLowestMidi || ls.numBins != 3 * kSpectrumSemitones ||
        ls.data.size() != static_cast<size_t>(ls.frames) * ls.numBins)
        return c;
    float top = 0.0f;
    for (int f = 0; f < ls.frames; ++f) {
        const float* row = ls.frame(f);
        for (int i = 0; i < kSpectrumSemitones; ++i) top = std::max(top, row[3 * i] + row[3 * i + 1] + row[3 * i + 2]);
    }
    c.frames = ls.frames;
    c.ref = top;
    c.v.resize(static_cast<size_t>(ls.frames) * kSpectrumSemitones);
    const float inv = top > 0.0f ? 1.0f / top : 0.0f;
    for (int f = 0; f < ls.frames; ++f) {
        const float* row = ls.frame(f);
        unsigned char* out = c.v.data() + static_cast<size_t>(f) * kSpectrumSemitones;
        for (int i = 0; i < kSpectrumSemitones; ++i) {
            // Below 1e-30 of the largest (code 0 long before) as 1e-30, so that the loop has no branch.
            const float m = std::max((row[3 * i] + row[3 * i + 1] + row[3 * i + 2]) * inv, 1e-30f);
            const float steps = 255.0f + kStepsPerOctave * fastLog2(m);
            out[i] = static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, steps + 0.5f)));
        }
    }
    return c;
}

std::vector<float> beatSpectra(const SemitoneCodes& codes, const std::vector<int>& starts) {
    if (codes.frames == 0 || codes.v.size() != static_cast<size_t>(codes.frames) * kSpectrumSemitones) return {};
    float level[256];  // the magnitude of each code, against the largest
    level[0] = 0.0f;
    for (int v = 1; v < 256; ++v) level[v] = static_cast<float>(std::pow(10.0, (v - 255) * kDbStep / 20.0));
    const int spans = static_cast<int>(starts.size());
    std::vector<float> x(static_cast<size_t>(spans) * kSpectrumSemitones);
    for (int k = 0; k < spans; ++k) {
        const int a = starts[k], b = k + 1 < spans ? starts[k + 1] : codes.frames;
        std::array<double, kSpectrumSemitones> m{};
        for (int f = a; f < b; ++f) {
            const unsigned char* row = codes.v.data() + static_cast<size_t>(f) * kSpectrumSemitones;
            for (int i = 0; i < kSpectrumSemitones; ++i) m[i] += level[row[i]];
        }
        double top = 0.0;
        for (double& v : m) top = std::max(top, v);
        // The mean against the span's loudest semitone (the frame count and the song's level cancel).
        const double inv = 1.0 / std::max(top, 1e-30), norm = 1.0 / std::log1p(kSpectrumGain);
        for (int i = 0; i < kSpectrumSemitones; ++i)
            x[static_cast<size_t>(k) * kSpectrumSemitones + i] = static_cast<float>(std::log1p(kSpectrumGain * m[i] * inv) * norm);
    }
    return x;
}

void scoreSpectrumSpan(const float* x, int spans, int k, const ChordModelSettings& s, float* out) {
    float in[kSpectrumChannels][kPadded];
    spanChannels(x, spans, k, in);
    float q[12][kSpectrumFilters];
    for (int root = 0; root < 12; ++root)
        for (int h = 0; h < kSpectrumFilters; ++h) {
            float sum = 0.0f;
            for (int o = 0; o < kOctaves; ++o) {
                const int p = 12 * o + positionOf(root);
                float z = kSpectrumFilterBias[h];
                for (int c = 0; c < kSpectrumChannels; ++c)
                    for (int j = 0; j < kSpectrumKernel; ++j) z += kSpectrumFilterWeights[h][c * kSpectrumKernel + j] * in[c][p + j];
                sum += std::max(z, 0.0f);
            }
            q[root][h] = sum / kOctaves;
        }
    finishSpan(q, s, out);
}

void scoreSpectrumSpans(const float* x, int spans, const ChordModelSettings& s, float* out) {
    // Each filter at all positions at once: the kernel's taps in the outer loop, the 36 positions in the inner
    // one (contiguous, vectorised), rather than one dot product per position.
    float in[kSpectrumChannels][kPadded];
    alignas(64) float z[kPositions];
    for (int k = 0; k < spans; ++k) {
        spanChannels(x, spans, k, in);
        float q[12][kSpectrumFilters];
        for (int h = 0; h < kSpectrumFilters; ++h) {
            std::fill(z, z + kPositions, kSpectrumFilterBias[h]);
            for (int c = 0; c < kSpectrumChannels; ++c)
                for (int j = 0; j < kSpectrumKernel; ++j) {
                    const float w = kSpectrumFilterWeights[h][c * kSpectrumKernel + j];
                    const float* row = in[c] + j;
                    for (int p = 0; p < kPositions; ++p) z[p] += w * row[p];
                }
            for (int root = 0; root < 12; ++root) {
                float sum = 0.0f;
                for (int o = 0; o < kOctaves; ++o) sum += std::max(z[12 * o + positionOf(root)], 0.0f);
                q[root][h] = sum / kOctaves;
            }
        }
        finishSpan(q, s, out + static_cast<size_t>(k) * kChordStates);
    }
}

void addSpectrumScores(const SemitoneCodes& codes, const Chromagram& cg, const std::vector<int>& beatFrames,
                       const ChordModelSettings& s, ChordScores& sc) {
    if (s.spectrumNetworkWeight <= 0.0 || cg.frames == 0 || sc.frames != cg.frames || codes.frames != cg.frames ||
        sc.logEmission.size() != static_cast<size_t>(cg.frames) * kChordStates)
        return;
    // The beats' spans as addBeatScores takes them: from each beat to the next, the frames before the first
    // beat one span too.
    const std::vector<int> starts = beatSpanStarts(beatFrames, cg.frames);
    // Without a beat inside the song there are no beats to score: one span of the whole song would give every
    // frame the song's mean chord.
    const int spans = static_cast<int>(starts.size());
    if (spans < 2) return;
    const std::vector<float> x = beatSpectra(codes, starts);
    if (x.empty()) return;
    std::vector<float> scores(static_cast<size_t>(spans) * kChordStates);
    scoreSpectrumSpans(x.data(), spans, s, scores.data());
    const float threshold = silenceThreshold(cg.energy, s.silenceDb);
    const float add = static_cast<float>(std::min(1.0, s.spectrumNetworkWeight)), keep = 1.0f - add;
    int span = 0;
    float frame[kChordStates];
    for (int f = 0; f < cg.frames; ++f) {
        while (span + 1 < spans && starts[span + 1] <= f) ++span;
        std::copy_n(scores.data() + static_cast<size_t>(span) * kChordStates, kChordStates, frame);
        float treble = 0.0f;
        for (float v : cg.treble[f]) treble += v;
        const bool silent = f < static_cast<int>(cg.energy.size()) && cg.energy[f] <= threshold;
        if (silent || treble <= 0.0f) {
            const float top = *std::max_element(frame, frame + kChordStates);
            frame[kNoChord] = top;
            for (int c = 0; c < kNoChord; ++c) frame[c] = std::min(frame[c], top - 10.0f);
        }
        float* out = sc.logEmission.data() + static_cast<size_t>(f) * kChordStates;
        for (int c = 0; c < kChordStates; ++c) out[c] = keep * out[c] + add * frame[c];
    }
}

}  // namespace corviso
