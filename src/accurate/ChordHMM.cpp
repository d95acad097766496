#include "ChordHMM.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "VectorClones.h"
#include "utilities.h"

namespace corviso {

namespace {

const float kLogGain = 10.0f;
const int kFeatureBlocks = 16;
const int kChromaInputs = kFeatureBlocks / 2;  // chroma vectors a frame's features come from
const int kNearChroma = 4;                     // of them, those of the frame and around it (the first)
const int kNearBlocks = 2 * kNearChroma;       // their feature blocks, which the third network starts from too
const int kNearFeatures = kNearBlocks * 12;

// The emission model over the 48 chords and N whose weights are shared by the twelve roots (a chord's
// score is its type's weights times the features turned to its root, plus its type's weights on the
// kHiddenUnits rectified hidden units of the turned features), fitted by eval/fit_emission.py (maximum
// likelihood, L2 1e-3 on the weights, a fixed random start for the hidden layer), which writes the file.
#include "ChordModelWeights.inc"

static_assert(kBeatFeatureBlocks == 2 * (kNearChroma + 6), "the third network: the frame, around it, three beats");
constexpr int kBeatChromaInputs = kBeatFeatureBlocks / 2;
static_assert(kBeatChromaInputs == kBeatChroma, "scoreBeatFrame's chroma are the third network's inputs");
static_assert(kRegisterFeatureBlocks == 2 * kRegisterChroma, "the register network: four registers, their means");

// One network of the model: its weights as ChordModelWeights.inc holds them, blocks feature blocks of twelve.
struct Network {
    int blocks;
    const float* weights;         // [kChordTypes][blocks][12]
    const float* typeBias;        // [kChordTypes]
    const float* noChordWeights;  // [3 + blocks]: tonality, silent, no notes, then the mean of each block
    float noChordBias;
    int hidden;
    const float* hiddenWeights;  // [hidden][blocks][12]
    const float* hiddenBias;     // [hidden]
    const float* hiddenOut;      // [kChordTypes][hidden]
    float weight(int type, int k, int i) const { return weights[(type * blocks + k) * 12 + i]; }
    float hiddenWeight(int h, int k, int i) const { return hiddenWeights[(h * blocks + k) * 12 + i]; }
    float out(int type, int h) const { return hiddenOut[type * hidden + h]; }
};

// The averaged pair (one model: the live decoder's and the offline decoder's) and the third network, which
// also sees the song's beats (the offline decoder's, addBeatScores).
const Network kPair = {kFeatureBlocks, &kWeights[0][0][0], kTypeBias, kNoChordWeights, kNoChordBias,
                       kHiddenUnits, &kHiddenWeights[0][0][0], kHiddenBias, &kHiddenOut[0][0]};
const Network kBeatNetwork = {kBeatFeatureBlocks, &kBeatWeights[0][0][0], kBeatTypeBias, kBeatNoChordWeights,
                              kBeatNoChordBias, kBeatHiddenUnits, &kBeatHiddenWeights[0][0][0], kBeatHiddenBias,
                              &kBeatHiddenOut[0][0]};
// The register network (the offline decoder's, addRegisterScores): the note saliences in four registers.
const Network kRegisterNetwork = {kRegisterFeatureBlocks, &kRegisterWeights[0][0][0], kRegisterTypeBias,
                                  kRegisterNoChordWeights, kRegisterNoChordBias, kRegisterHiddenUnits,
                                  &kRegisterHiddenWeights[0][0][0], kRegisterHiddenBias, &kRegisterHiddenOut[0][0]};

// Which chord follows which, relative to the chord left (root interval and types) and as degrees of the
// song's key, counted in the reference chords of the fitted real recordings by eval/fit_emission.py
// --write-transitions, which writes the file.
#include "ChordTransitionPrior.inc"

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

double chordTypeShare(int type) { return type >= 0 && type < kChordTypes ? kTypeShare[type] : 0.0; }

float silenceThreshold(const std::vector<float>& energy, double db) {
    if (energy.empty()) return 0.0f;
    std::vector<float> sorted(energy);
    const size_t k = static_cast<size_t>(0.95 * (sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
    return static_cast<float>(sorted[k] * std::pow(10.0, db / 10.0));
}

namespace {

typedef float Floats4 __attribute__((vector_size(16)));

inline Floats4 loadFloats4(const float* p) {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeFloats4(float* p, const Floats4& v) { std::memcpy(p, &v, sizeof v); }

// The features of one frame: per chroma (treble, bass: the frame's, around it, before it, after it) the share of each pitch
// class and its log-compressed level against the loudest pitch class, log(1 + 10 x / max) / log(11); x holds
// block k's value of pitch class i at x[k * 12 + i]. blockMean receives each block's mean; the result says
// whether the frame's treble is empty.
bool frameFeatures(const std::array<float, 12>* const* chroma, int inputs, float* x, float* blockMean) {
    bool empty = true;
    const float logScale = std::log1p(kLogGain);
    for (int k = 0; k < inputs; ++k) {
        const float* c = chroma[k]->data();
        float sum = 0.0f, mx = 0.0f;
        for (int i = 0; i < 12; ++i) {
            sum += c[i];
            mx = std::max(mx, c[i]);
        }
        if (k == 0 && sum > 0.0f) empty = false;
        const float inv = 1.0f / std::max(sum, 1e-9f), invMax = 1.0f / std::max(mx, 1e-9f);
        // Element by element in vectors of four (the same roundings as one at a time); the log itself and
        // the means' sums (in order) one value at a time.
        float* share = x + 2 * k * 12;
        float* level = share + 12;
        float shareTwelfth[12], levelTwelfth[12];
        for (int q = 0; q < 12; q += 4) {
            const Floats4 v = loadFloats4(c + q);
            const Floats4 sh = v * inv;
            storeFloats4(share + q, sh);
            storeFloats4(shareTwelfth + q, sh / 12.0f);
            storeFloats4(level + q, kLogGain * v * invMax);
        }
        for (int i = 0; i < 12; ++i) level[i] = std::log1p(level[i]);
        for (int q = 0; q < 12; q += 4) {
            const Floats4 l = loadFloats4(level + q) / logScale;
            storeFloats4(level + q, l);
            storeFloats4(levelTwelfth + q, l / 12.0f);
        }
        float shareMean = 0.0f, levelMean = 0.0f;
        for (int i = 0; i < 12; ++i) {
            shareMean += shareTwelfth[i];
            levelMean += levelTwelfth[i];
        }
        blockMean[2 * k] = shareMean;
        blockMean[2 * k + 1] = levelMean;
    }
    return empty;
}

// The chord-type priors taken out of the scores: typePriorWeight x log(share of the type / 12), so that rarer
// types (sevenths) are not held back by a prior that the key and the decoder do not need.
void typePriors(const ChordModelSettings& s, float* prior) {
    for (int type = 0; type < kChordTypes; ++type)
        prior[type] = static_cast<float>(s.typePriorWeight * std::log(kTypeShare[type] / 12.0));
}

// A silent or empty frame's scores made N whatever the model says: N the best score, every chord 10 below it.
void quietToNoChord(float* out) {
    const float top = *std::max_element(out, out + kChordStates);
    out[kNoChord] = top;
    for (int c = 0; c < kNoChord; ++c) out[c] = std::min(out[c], top - 10.0f);
}

// The score of N, then silent or empty frames made N whatever the model says.
void finishFrame(const Network& m, const float* blockMean, bool empty, bool silent, float tonality,
                 const ChordModelSettings& s, float* out) {
    const float* v = m.noChordWeights;
    float n = m.noChordBias + v[0] * tonality + v[1] * (silent ? 1.0f : 0.0f) + v[2] * (empty ? 1.0f : 0.0f);
    for (int k = 0; k < m.blocks; ++k) n += v[3 + k] * blockMean[k];
    out[kNoChord] = static_cast<float>(s.emissionScale * n + s.noChordBonus);
    if (silent || empty) quietToNoChord(out);
}

constexpr int kFeatures = kFeatureBlocks * 12;
constexpr int kBeatFeatures = kBeatFeatureBlocks * 12;
constexpr int kWidth = 8;  // columns per vector

// The weights of every unit of a network on every root in one matrix: row j (feature block k = j / 12, pitch
// class j % 12), column u * 12 + r holds unit u's weight on interval (j - r) mod 12 of block k (units: the chord
// types' linear parts, then the hidden units), so that the product of a frame's features with the matrix
// gives every unit's sum on every root at once (the turned features of the reference, scoreNetwork, without
// turning them). rows[g] is the number of leading rows that hold a non-zero weight in columns 8 g to 8 g + 7:
// the hidden units of the first of the pair's two averaged networks see only the first half of the features,
// so their columns end in rows of zeros.
struct ExpandedWeights {
    int features = 0, columns = 0;
    std::vector<float> w;
    std::vector<int> rows;
    std::vector<int> rows16;  // the same per sixteen columns (the longer of two groups'); empty unless they divide
};

void countRows(ExpandedWeights& e) {
    e.rows.assign(e.columns / kWidth, 0);
    for (int g = 0; g < e.columns / kWidth; ++g)
        for (int j = 0; j < e.features; ++j)
            for (int c = g * kWidth; c < (g + 1) * kWidth; ++c)
                if (e.w[static_cast<size_t>(j) * e.columns + c] != 0.0f) e.rows[g] = j + 1;
    e.rows16.clear();
    if (e.columns % (2 * kWidth) == 0)
        for (size_t g = 0; g + 1 < e.rows.size(); g += 2) e.rows16.push_back(std::max(e.rows[g], e.rows[g + 1]));
}

ExpandedWeights expand(const Network& m) {
    ExpandedWeights e;
    e.features = m.blocks * 12;
    e.columns = (kChordTypes + m.hidden) * 12;
    std::vector<float>& w = e.w;
    w.assign(static_cast<size_t>(e.features) * e.columns, 0.0f);
    for (int j = 0; j < e.features; ++j)
        for (int u = 0; u < kChordTypes + m.hidden; ++u)
            for (int r = 0; r < 12; ++r) {
                const int k = j / 12, i = (j % 12 - r + 12) % 12;
                w[static_cast<size_t>(j) * e.columns + u * 12 + r] =
                    u < kChordTypes ? m.weight(u, k, i) : m.hiddenWeight(u - kChordTypes, k, i);
            }
    countRows(e);
    return e;
}

// Rows first..last - 1 of e (features first..last - 1 alone).
ExpandedWeights slice(const ExpandedWeights& e, int first, int last) {
    ExpandedWeights r;
    r.features = last - first;
    r.columns = e.columns;
    r.w.assign(e.w.begin() + static_cast<size_t>(first) * e.columns, e.w.begin() + static_cast<size_t>(last) * e.columns);
    countRows(r);
    return r;
}
static_assert((kChordTypes + kHiddenUnits) * 12 % kWidth == 0, "the pair's columns are whole vectors");
static_assert((kChordTypes + kBeatHiddenUnits) * 12 % kWidth == 0, "the third network's columns are whole vectors");
static_assert((kChordTypes + kRegisterHiddenUnits) * 12 % kWidth == 0, "the register network's columns are whole vectors");

const ExpandedWeights& pairWeights() {
    static const ExpandedWeights m = expand(kPair);
    return m;
}

// The third network's weights in two parts: on the features of the frame and around it, and on those of the
// beats, which are the same for every frame of a beat (their product computed once per beat).
const std::array<ExpandedWeights, 2>& beatWeights() {
    static const std::array<ExpandedWeights, 2> m = [] {
        const ExpandedWeights all = expand(kBeatNetwork);
        return std::array<ExpandedWeights, 2>{slice(all, 0, kNearFeatures), slice(all, kNearFeatures, all.features)};
    }();
    return m;
}

const ExpandedWeights& registerWeights() {
    static const ExpandedWeights m = expand(kRegisterNetwork);
    return m;
}

// acc[t * columns + c] = sum over j of x[t * features + j] * w[j * columns + c], for n frames: the matrix
// rows are read once for all n frames, and the inner loop runs over contiguous columns (vectorised: sixteen
// columns at a time with AVX-512, eight with AVX2 or the baseline x86-64, the variant chosen at run time where
// the processor has it). Each sum adds its terms in the same order whatever the vector width (a vector holds
// columns, never terms of one sum; products and sums are separate roundings, the file built without fused
// multiply-add), so the result does not depend on the processor. The rows of zeros that end a vector's columns
// (rows) are left out: the features are never negative, so those terms are +0 and adding them changes no sum
// (a sum started at +0 is never -0); the sixteen-column vectors run to the longer of their two halves' rows.
// Eight or sixteen floats operated on element by element (GCC's and Clang's vector extension).
typedef float Floats8 __attribute__((vector_size(32)));
typedef float Floats16 __attribute__((vector_size(64)));
typedef int Ints8 __attribute__((vector_size(32)));

// Eight frames at a time, V's width of columns at a time, the sums held in registers over all rows (the same
// terms in the same order as one sum after the other); rows[g]: the rows of the g-th group of V's columns.
template <typename V>
inline __attribute__((always_inline)) void denseFramesLanes(const float* x, int n, int features, int columns,
                                                            const float* w, const int* rows, float* acc) {
    constexpr int kFrames = 8, kLanes = sizeof(V) / sizeof(float);
    int t0 = 0;
    for (; t0 + kFrames <= n; t0 += kFrames) {
        for (int c0 = 0; c0 < columns; c0 += kLanes) {
            V sum[kFrames] = {};
            const int last = rows[c0 / kLanes];
            for (int j = 0; j < last; ++j) {
                V row;
                std::memcpy(&row, w + static_cast<size_t>(j) * columns + c0, sizeof row);
                for (int t = 0; t < kFrames; ++t) sum[t] += x[(t0 + t) * features + j] * row;
            }
            for (int t = 0; t < kFrames; ++t)
                std::memcpy(acc + static_cast<size_t>(t0 + t) * columns + c0, &sum[t], sizeof sum[t]);
        }
    }
    // The last frames, fewer than eight.
    std::fill(acc + static_cast<size_t>(t0) * columns, acc + static_cast<size_t>(n) * columns, 0.0f);
    for (int j = 0; j < features; ++j) {
        const float* row = w + static_cast<size_t>(j) * columns;
        for (int t = t0; t < n; ++t) {
            const float a = x[t * features + j];
            float* o = acc + static_cast<size_t>(t) * columns;
            for (int c = 0; c < columns; ++c) o[c] += a * row[c];
        }
    }
}

CORVISO_VECTOR_CLONES
void denseFrames8(const float* x, int n, int features, int columns, const float* w, const int* rows, float* acc) {
    denseFramesLanes<Floats8>(x, n, features, columns, w, rows, acc);
}

#if CORVISO_VECTOR_TARGETS
__attribute__((target("avx512f"))) void denseFrames16(const float* x, int n, int features, int columns, const float* w,
                                                      const int* rows, float* acc) {
    denseFramesLanes<Floats16>(x, n, features, columns, w, rows, acc);
}
#endif

std::atomic<int> gMostLanes{16};  // chordProductLanes

bool wideProducts() {
#if CORVISO_VECTOR_TARGETS
    static const bool has = __builtin_cpu_supports("avx512f");
    return has && gMostLanes.load(std::memory_order_relaxed) >= 16;
#else
    return false;
#endif
}

// The product of n frames of features x (e.features each) with e's weights into acc (e.columns per frame).
void denseFrames(const float* x, int n, const ExpandedWeights& e, float* acc) {
#if CORVISO_VECTOR_TARGETS
    if (!e.rows16.empty() && wideProducts())
        return denseFrames16(x, n, e.features, e.columns, e.w.data(), e.rows16.data(), acc);
#endif
    denseFrames8(x, n, e.features, e.columns, e.w.data(), e.rows.data(), acc);
}

// The plain form of a network, one root at a time (denseScores computes the same for many frames): the
// chord scores of features x (m.blocks blocks, frameFeatures), then N and the silent or empty frame.
void scoreNetwork(const Network& m, const float* x, const float* blockMean, bool empty, bool silent, float tonality,
                  const ChordModelSettings& s, float* out) {
    float prior[kChordTypes];
    typePriors(s, prior);
    std::vector<float> xr(static_cast<size_t>(m.blocks) * 12);
    for (int root = 0; root < 12; ++root) {
        // The features turned to the root: interval i above the root at xr[k * 12 + i].
        for (int k = 0; k < m.blocks; ++k)
            for (int i = 0; i < 12; ++i) xr[k * 12 + i] = x[k * 12 + (i + root) % 12];
        float v[kChordTypes];
        for (int type = 0; type < kChordTypes; ++type) {
            float acc = m.typeBias[type];
            for (int k = 0; k < m.blocks; ++k)
                for (int i = 0; i < 12; ++i) acc += m.weight(type, k, i) * xr[k * 12 + i];
            v[type] = acc;
        }
        // Hidden units shared by the types and the roots: rectified sums of the turned features.
        for (int h = 0; h < m.hidden; ++h) {
            float z = m.hiddenBias[h];
            for (int k = 0; k < m.blocks; ++k)
                for (int i = 0; i < 12; ++i) z += m.hiddenWeight(h, k, i) * xr[k * 12 + i];
            if (z <= 0.0f) continue;
            for (int type = 0; type < kChordTypes; ++type) v[type] += m.out(type, h) * z;
        }
        for (int type = 0; type < kChordTypes; ++type)
            out[type * 12 + root] = static_cast<float>(s.emissionScale) * (v[type] - prior[type]);
    }
    finishFrame(m, blockMean, empty, silent, tonality, s, out);
}

// The scores of n frames (at most 8) of features x (e.features per frame) by the network m into out (kChordStates
// per frame): one matrix product for all units and roots, then each frame's chord scores from the units' sums,
// N and the silent or empty frames, as scoreNetwork computes them; added (or nullptr): per frame a row of
// sums over further features to add to the product's (the third network's beat features).
void denseScores(const Network& m, const ExpandedWeights& e, const float* x, int n, const float (*blockMean)[32],
                 const bool* empty, const bool* silent, const float* tonality, const ChordModelSettings& s,
                 std::vector<float>& acc, float* out, const float* const* added = nullptr) {
    float prior[kChordTypes];
    typePriors(s, prior);
    const float scale = static_cast<float>(s.emissionScale);
    acc.resize(static_cast<size_t>(n) * e.columns);
    denseFrames(x, n, e, acc.data());
    if (added)
        for (int t = 0; t < n; ++t)
            for (int c = 0; c < e.columns; ++c) acc[static_cast<size_t>(t) * e.columns + c] += added[t][c];
    for (int t = 0; t < n; ++t) {
        const float* a = acc.data() + static_cast<size_t>(t) * e.columns;
        float* o = out + static_cast<size_t>(t) * kChordStates;
        // All twelve roots at once, in three vectors of four (the baseline x86-64's registers), element by
        // element as one root after the other. A unit at or below 0 adds a zero product, which leaves the score
        // as it is (a score is never -0: it starts as a bias plus a sum), so the scores are those of the
        // reference, which adds only the positive units.
        constexpr int kQuads = 12 / 4;
        Floats4 v[kChordTypes][kQuads];
        for (int type = 0; type < kChordTypes; ++type)
            for (int q = 0; q < kQuads; ++q) v[type][q] = m.typeBias[type] + loadFloats4(a + type * 12 + 4 * q);
        const Floats4 zero = {};
        for (int h = 0; h < m.hidden; ++h) {
            Floats4 z[kQuads];
            for (int q = 0; q < kQuads; ++q) {
                const Floats4 u = m.hiddenBias[h] + loadFloats4(a + (kChordTypes + h) * 12 + 4 * q);
                z[q] = u < zero ? zero : u;  // std::max(u, 0.0f), lane by lane
            }
            for (int type = 0; type < kChordTypes; ++type) {
                const float weight = m.out(type, h);
                for (int q = 0; q < kQuads; ++q) v[type][q] += weight * z[q];
            }
        }
        for (int type = 0; type < kChordTypes; ++type)
            for (int q = 0; q < kQuads; ++q) {
                const Floats4 score = scale * (v[type][q] - prior[type]);
                std::memcpy(o + type * 12 + 4 * q, &score, sizeof score);
            }
        finishFrame(m, blockMean[t], empty[t], silent[t], tonality[t], s, o);
    }
}
static_assert(kFeatureBlocks <= 32 && kBeatFeatureBlocks <= 32 && kRegisterFeatureBlocks <= 32,
              "blockMean holds 32 blocks per frame");

// The mean chroma around each frame of a song, stepped from frame 0 to the last in order (running sums; the
// first and last frames repeated beyond the ends): around the kContextFrames frames centred on the frame,
// before / after the kSideFrames frames before and after it.
class ChromaContext {
public:
    explicit ChromaContext(const Chromagram& cg) : cg_(cg) {
        for (int f = -half_; f <= half_ && cg.frames > 0; ++f)
            for (int i = 0; i < 12; ++i) {
                tsum_[i] += cg.treble[at(f)][i];
                bsum_[i] += cg.bass[at(f)][i];
            }
        for (int g = 1; g <= kSideFrames && cg.frames > 0; ++g)
            for (int i = 0; i < 12; ++i) {
                tBefore_[i] += cg.treble[at(-g)][i];
                bBefore_[i] += cg.bass[at(-g)][i];
                tAfter_[i] += cg.treble[at(g)][i];
                bAfter_[i] += cg.bass[at(g)][i];
            }
    }
    // Moves to frame f (0, then each next one) and sets the means.
    void step(int f) {
        if (f > 0)
            for (int i = 0; i < 12; ++i) {
                tsum_[i] += cg_.treble[at(f + half_)][i] - cg_.treble[at(f - half_ - 1)][i];
                bsum_[i] += cg_.bass[at(f + half_)][i] - cg_.bass[at(f - half_ - 1)][i];
            }
        if (f > 0)
            for (int i = 0; i < 12; ++i) {
                tBefore_[i] += cg_.treble[f - 1][i] - cg_.treble[at(f - 1 - kSideFrames)][i];
                bBefore_[i] += cg_.bass[f - 1][i] - cg_.bass[at(f - 1 - kSideFrames)][i];
                tAfter_[i] += cg_.treble[at(f + kSideFrames)][i] - cg_.treble[f][i];
                bAfter_[i] += cg_.bass[at(f + kSideFrames)][i] - cg_.bass[f][i];
            }
        for (int i = 0; i < 12; ++i) {
            trebleAround[i] = static_cast<float>(std::max(0.0, tsum_[i]) / kContextFrames);
            bassAround[i] = static_cast<float>(std::max(0.0, bsum_[i]) / kContextFrames);
            trebleBefore[i] = static_cast<float>(std::max(0.0, tBefore_[i]) / kSideFrames);
            bassBefore[i] = static_cast<float>(std::max(0.0, bBefore_[i]) / kSideFrames);
            trebleAfter[i] = static_cast<float>(std::max(0.0, tAfter_[i]) / kSideFrames);
            bassAfter[i] = static_cast<float>(std::max(0.0, bAfter_[i]) / kSideFrames);
        }
    }
    std::array<float, 12> trebleAround{}, bassAround{}, trebleBefore{}, bassBefore{}, trebleAfter{}, bassAfter{};

private:
    int at(int f) const { return std::min(std::max(f, 0), cg_.frames - 1); }
    const Chromagram& cg_;
    const int half_ = kContextFrames / 2;
    std::array<double, 12> tsum_{}, bsum_{}, tBefore_{}, bBefore_{}, tAfter_{}, bAfter_{};
};

}  // namespace

void scoreFrame(const std::array<float, 12>& treble, const std::array<float, 12>& bass,
                const std::array<float, 12>& trebleAround, const std::array<float, 12>& bassAround,
                const std::array<float, 12>& trebleBefore, const std::array<float, 12>& bassBefore,
                const std::array<float, 12>& trebleAfter, const std::array<float, 12>& bassAfter, bool silent,
                const ChordModelSettings& s, float* out, float tonality) {
    const std::array<float, 12>* const chroma[kChromaInputs] = {&treble,       &bass,       &trebleAround, &bassAround,
                                                                &trebleBefore, &bassBefore, &trebleAfter,  &bassAfter};
    float x[kFeatures], blockMean[kFeatureBlocks];
    const bool empty = frameFeatures(chroma, kChromaInputs, x, blockMean);
    scoreNetwork(kPair, x, blockMean, empty, silent, tonality, s, out);
}

void scoreFrame(const std::array<float, 12>& treble, const std::array<float, 12>& bass, bool silent,
                const ChordModelSettings& s, float* out, float tonality) {
    scoreFrame(treble, bass, treble, bass, treble, bass, treble, bass, silent, s, out, tonality);
}

void scoreBeatFrame(const std::array<std::array<float, 12>, kBeatChroma>& chroma, bool silent, const ChordModelSettings& s,
                    float* out, float tonality) {
    const std::array<float, 12>* inputs[kBeatChromaInputs];
    for (int k = 0; k < kBeatChromaInputs; ++k) inputs[k] = &chroma[k];
    float x[kBeatFeatures], blockMean[kBeatFeatureBlocks];
    const bool empty = frameFeatures(inputs, kBeatChromaInputs, x, blockMean);
    scoreNetwork(kBeatNetwork, x, blockMean, empty, silent, tonality, s, out);
}

int chordProductLanes(int most) {
    gMostLanes.store(most >= 16 ? 16 : 8, std::memory_order_relaxed);
    return wideProducts() ? 16 : 8;
}

ChordScores scoreChords(const Chromagram& cg, const ChordModelSettings& s, bool forBeatScores) {
    ChordScores sc;
    sc.frames = cg.frames;
    assignLarge(sc.logEmission, static_cast<size_t>(cg.frames) * kChordStates, 0.0f);
    const float threshold = silenceThreshold(cg.energy, s.silenceDb);
    const ExpandedWeights& w = pairWeights();
    ChromaContext context(cg);
    // The features the third network shares with the pair (its first blocks: the frame and around it), kept
    // for addBeatScores; appended tile by tile, so never written twice.
    const bool keep = forBeatScores && s.beatNetworkWeight > 0.0 && cg.frames > 0;
    if (keep) {
        sc.nearFeatures.reserve(static_cast<size_t>(cg.frames) * kNearFeatures);
        adviseHugePages(sc.nearFeatures.data(), sc.nearFeatures.capacity() * sizeof(float));
        sc.nearMeans.reserve(static_cast<size_t>(cg.frames) * kNearBlocks);
        sc.nearEmpty.reserve(cg.frames);
    }
    // Frames in tiles: the features of a tile, then their scores in one product.
    constexpr int kTile = 8;
    std::vector<float> x(kTile * kFeatures), acc;
    float blockMean[kTile][32], tonality[kTile];
    bool empty[kTile], silent[kTile];
    for (int f0 = 0; f0 < cg.frames; f0 += kTile) {
        const int n = std::min(kTile, cg.frames - f0);
        for (int t = 0; t < n; ++t) {
            const int f = f0 + t;
            context.step(f);
            const std::array<float, 12>* const chroma[kChromaInputs] = {
                &cg.treble[f],        &cg.bass[f],         &context.trebleAround, &context.bassAround,
                &context.trebleBefore, &context.bassBefore, &context.trebleAfter,  &context.bassAfter};
            empty[t] = frameFeatures(chroma, kChromaInputs, x.data() + t * kFeatures, blockMean[t]);
            silent[t] = f < static_cast<int>(cg.energy.size()) && cg.energy[f] <= threshold;
            tonality[t] = f < static_cast<int>(cg.tonality.size()) ? cg.tonality[f] : 0.5f;
            if (keep) {
                const float* near = x.data() + t * kFeatures;
                sc.nearFeatures.insert(sc.nearFeatures.end(), near, near + kNearFeatures);
                sc.nearMeans.insert(sc.nearMeans.end(), blockMean[t], blockMean[t] + kNearBlocks);
                sc.nearEmpty.push_back(empty[t] ? 1 : 0);
            }
        }
        denseScores(kPair, w, x.data(), n, blockMean, empty, silent, tonality, s, acc,
                    sc.logEmission.data() + static_cast<size_t>(f0) * kChordStates);
    }
    return sc;
}

std::vector<int> beatSpanStarts(const std::vector<int>& beatFrames, int frames) {
    std::vector<int> starts(1, 0);
    std::vector<int> sorted(beatFrames);
    std::sort(sorted.begin(), sorted.end());
    for (int f : sorted)
        if (f > starts.back() && f < frames) starts.push_back(f);
    return starts;
}

SpanChroma spanMeanChroma(const Chromagram& cg, const std::vector<int>& starts) {
    const int spans = static_cast<int>(starts.size());
    SpanChroma m;
    m.treble.assign(spans, std::array<double, 12>{});
    m.bass.assign(spans, std::array<double, 12>{});
    for (int k = 0; k < spans; ++k) {
        const int a = starts[k], b = k + 1 < spans ? starts[k + 1] : cg.frames;
        std::array<double, 12>& t = m.treble[k];
        std::array<double, 12>& u = m.bass[k];
        for (int f = a; f < b; ++f)
            for (int i = 0; i < 12; ++i) {
                t[i] += cg.treble[f][i];
                u[i] += cg.bass[f][i];
            }
        for (int i = 0; i < 12; ++i) {
            t[i] /= b - a;
            u[i] /= b - a;
        }
    }
    return m;
}

void addBeatScores(const Chromagram& cg, const std::vector<int>& beatFrames, const ChordModelSettings& s,
                   ChordScores& sc) {
    const size_t frames = static_cast<size_t>(cg.frames);
    if (s.beatNetworkWeight <= 0.0 || sc.frames != cg.frames || cg.frames == 0 ||
        sc.logEmission.size() != frames * kChordStates || sc.nearFeatures.size() != frames * kNearFeatures ||
        sc.nearMeans.size() != frames * kNearBlocks || sc.nearEmpty.size() != frames)
        return;
    // The beats' spans: from each beat to the next, the frames before the first beat and from the last one
    // to the end each one span too; their mean treble and bass chroma.
    const std::vector<int> starts = beatSpanStarts(beatFrames, cg.frames);
    const int spans = static_cast<int>(starts.size());
    const SpanChroma means = spanMeanChroma(cg, starts);
    std::vector<std::array<float, 12>> spanTreble(spans), spanBass(spans);
    for (int k = 0; k < spans; ++k)
        for (int i = 0; i < 12; ++i) {
            spanTreble[k][i] = static_cast<float>(means.treble[k][i]);
            spanBass[k][i] = static_cast<float>(means.bass[k][i]);
        }
    // Each span's features (share and log level of its treble and bass, four blocks), computed once: a
    // frame's beat features are those of its span and its two neighbours.
    constexpr int kSpanFeatures = 4 * 12;
    std::vector<float> spanX(static_cast<size_t>(spans) * kSpanFeatures), spanMean(static_cast<size_t>(spans) * 4);
    for (int k = 0; k < spans; ++k) {
        const std::array<float, 12>* const chroma[2] = {&spanTreble[k], &spanBass[k]};
        frameFeatures(chroma, 2, spanX.data() + k * kSpanFeatures, spanMean.data() + k * 4);
    }
    // Each span's product with the weights on the beat features (its own, the span before's, the next's).
    const std::array<ExpandedWeights, 2>& w = beatWeights();
    std::vector<float> spanSums;
    {
        std::vector<float> triples(static_cast<size_t>(spans) * 3 * kSpanFeatures);
        for (int k = 0; k < spans; ++k) {
            const int three[3] = {k, std::max(k - 1, 0), std::min(k + 1, spans - 1)};
            for (int q = 0; q < 3; ++q)
                std::copy_n(spanX.data() + three[q] * kSpanFeatures, kSpanFeatures,
                            triples.data() + (static_cast<size_t>(k) * 3 + q) * kSpanFeatures);
        }
        spanSums.resize(static_cast<size_t>(spans) * w[1].columns);
        denseFrames(triples.data(), spans, w[1], spanSums.data());
    }
    const float threshold = silenceThreshold(cg.energy, s.silenceDb);
    constexpr int kTile = 8;
    std::vector<float> acc, third(static_cast<size_t>(kTile) * kChordStates);
    const float* added[kTile];
    float blockMean[kTile][32], tonality[kTile];
    bool empty[kTile], silent[kTile];
    const float keep = static_cast<float>(1.0 - std::min(1.0, s.beatNetworkWeight)),
                add = static_cast<float>(std::min(1.0, s.beatNetworkWeight));
    int span = 0;
    for (int f0 = 0; f0 < cg.frames; f0 += kTile) {
        const int n = std::min(kTile, cg.frames - f0);
        for (int t = 0; t < n; ++t) {
            const int f = f0 + t;
            while (span + 1 < spans && starts[span + 1] <= f) ++span;
            const int before = std::max(span - 1, 0), after = std::min(span + 1, spans - 1);
            std::copy_n(sc.nearMeans.data() + static_cast<size_t>(f) * kNearBlocks, kNearBlocks, blockMean[t]);
            empty[t] = sc.nearEmpty[f] != 0;
            const int three[3] = {span, before, after};
            for (int q = 0; q < 3; ++q)
                std::copy_n(spanMean.data() + three[q] * 4, 4, blockMean[t] + kNearBlocks + 4 * q);
            added[t] = spanSums.data() + static_cast<size_t>(span) * w[1].columns;
            silent[t] = f < static_cast<int>(cg.energy.size()) && cg.energy[f] <= threshold;
            tonality[t] = f < static_cast<int>(cg.tonality.size()) ? cg.tonality[f] : 0.5f;
        }
        denseScores(kBeatNetwork, w[0], sc.nearFeatures.data() + static_cast<size_t>(f0) * kNearFeatures, n, blockMean,
                    empty, silent, tonality, s, acc, third.data(), added);
        float* out = sc.logEmission.data() + static_cast<size_t>(f0) * kChordStates;
        for (int j = 0; j < n * kChordStates; ++j) out[j] = keep * out[j] + add * third[j];
    }
    std::vector<float>().swap(sc.nearFeatures);
    std::vector<float>().swap(sc.nearMeans);
    std::vector<unsigned char>().swap(sc.nearEmpty);
}

RegisterChroma registerChroma(const NoteSaliences& ns, int f) {
    RegisterChroma out{};
    const float* x = ns.frame(f);
    for (int n = 0; n < ns.numNotes; ++n) {
        const int midi = ns.lowestMidi + n;
        const int k = midi < 48 ? 0 : midi < 60 ? 1 : midi < 72 ? 2 : 3;
        out[k][((midi % 12) + 12) % 12] += x[n];
    }
    return out;
}

std::vector<RegisterChroma> registerChromagram(const NoteSaliences& ns) {
    std::vector<RegisterChroma> out(static_cast<size_t>(std::max(0, ns.frames)));
    if (ns.data.size() != static_cast<size_t>(ns.frames) * ns.numNotes) return {};
    for (int f = 0; f < ns.frames; ++f) out[f] = registerChroma(ns, f);
    return out;
}

void scoreRegisterFrame(const std::array<std::array<float, 12>, kRegisterChroma>& chroma, bool silent, bool empty,
                        const ChordModelSettings& s, float* out, float tonality) {
    const std::array<float, 12>* inputs[kRegisterChroma];
    for (int k = 0; k < kRegisterChroma; ++k) inputs[k] = &chroma[k];
    float x[kRegisterFeatureBlocks * 12], blockMean[kRegisterFeatureBlocks];
    frameFeatures(inputs, kRegisterChroma, x, blockMean);
    scoreNetwork(kRegisterNetwork, x, blockMean, empty, silent, tonality, s, out);
}

void addRegisterScores(const std::vector<RegisterChroma>& reg, const Chromagram& cg, const ChordModelSettings& s,
                       ChordScores& sc) {
    if (s.registerNetworkWeight <= 0.0 || cg.frames == 0 || reg.size() != static_cast<size_t>(cg.frames) ||
        sc.frames != cg.frames || sc.logEmission.size() != static_cast<size_t>(cg.frames) * kChordStates)
        return;
    const int T = cg.frames, half = kContextFrames / 2;
    auto at = [T](int f) { return std::min(std::max(f, 0), T - 1); };
    // Running sums of the kContextFrames frames centred on the frame (in double, as ChromaContext's).
    std::array<std::array<double, 12>, kRegisters> sum{};
    for (int g = -half; g <= half; ++g)
        for (int k = 0; k < kRegisters; ++k)
            for (int i = 0; i < 12; ++i) sum[k][i] += reg[at(g)][k][i];
    const float threshold = silenceThreshold(cg.energy, s.silenceDb);
    auto silentAt = [&](int f) { return f < static_cast<int>(cg.energy.size()) && cg.energy[f] <= threshold; };
    auto emptyAt = [&](int f) {
        float treble = 0.0f;
        for (float v : cg.treble[f]) treble += v;
        return !(treble > 0.0f);
    };
    // The network's scores of every kRegisterStride-th frame, in tiles of eight of them.
    const ExpandedWeights& w = registerWeights();
    constexpr int kTile = 8, kX = kRegisterFeatureBlocks * 12;
    std::vector<float> x(kTile * kX), acc, own(static_cast<size_t>(T) * kChordStates);
    float blockMean[kTile][32], tonality[kTile];
    bool empty[kTile], silent[kTile];
    int frameOf[kTile], n = 0;
    std::array<std::array<float, 12>, kRegisterChroma> chroma;
    for (int f = 0; f < T; ++f) {
        if (f > 0)
            for (int k = 0; k < kRegisters; ++k)
                for (int i = 0; i < 12; ++i) sum[k][i] += reg[at(f + half)][k][i] - reg[at(f - half - 1)][k][i];
        if (f % kRegisterStride == 0) {
            for (int k = 0; k < kRegisters; ++k) {
                chroma[k] = reg[f][k];
                for (int i = 0; i < 12; ++i)
                    chroma[kRegisters + k][i] = static_cast<float>(std::max(0.0, sum[k][i]) / kContextFrames);
            }
            const std::array<float, 12>* inputs[kRegisterChroma];
            for (int k = 0; k < kRegisterChroma; ++k) inputs[k] = &chroma[k];
            frameFeatures(inputs, kRegisterChroma, x.data() + n * kX, blockMean[n]);
            empty[n] = emptyAt(f);
            silent[n] = silentAt(f);
            tonality[n] = f < static_cast<int>(cg.tonality.size()) ? cg.tonality[f] : 0.5f;
            frameOf[n++] = f;
        }
        if (n == kTile || (n > 0 && f == T - 1)) {
            float tile[kTile * kChordStates];
            denseScores(kRegisterNetwork, w, x.data(), n, blockMean, empty, silent, tonality, s, acc, tile);
            for (int t = 0; t < n; ++t)
                std::copy_n(tile + t * kChordStates, kChordStates, own.data() + static_cast<size_t>(frameOf[t]) * kChordStates);
            n = 0;
        }
    }
    // The frames between on the straight line between their two scored neighbours (after the last scored
    // frame, its scores), silent or empty ones then N; the mean with sc.
    const int last = (T - 1) / kRegisterStride * kRegisterStride;
    const float add = static_cast<float>(std::min(1.0, s.registerNetworkWeight)), keep = 1.0f - add;
    for (int f = 0; f < T; ++f) {
        float* r = own.data() + static_cast<size_t>(f) * kChordStates;
        const int a = f / kRegisterStride * kRegisterStride;
        if (f != a) {
            const int b = a < last ? a + kRegisterStride : a;
            const float share = b > a ? static_cast<float>(f - a) / kRegisterStride : 0.0f;
            const float* ra = own.data() + static_cast<size_t>(a) * kChordStates;
            const float* rb = own.data() + static_cast<size_t>(b) * kChordStates;
            for (int c = 0; c < kChordStates; ++c) r[c] = (1.0f - share) * ra[c] + share * rb[c];
            if (silentAt(f) || emptyAt(f)) quietToNoChord(r);
        }
        float* out = sc.logEmission.data() + static_cast<size_t>(f) * kChordStates;
        for (int c = 0; c < kChordStates; ++c) out[c] = keep * out[c] + add * r[c];
    }
}

std::vector<float> chordTransitionPrior(double weight, const std::vector<float>& changeTo, int keyRoot,
                                       bool keyMinor) {
    const int K = kChordStates;
    const bool given = static_cast<int>(changeTo.size()) == K;
    const bool keyed = keyRoot >= 0 && keyRoot < 12;
    weight = std::max(0.0, weight);
    // A state as a degree of the key: its type and its root above the key's root.
    auto degree = [&](int c) { return c == kNoChord ? c : (c / 12) * 12 + (c % 12 - keyRoot + 12) % 12; };
    std::vector<float> out(static_cast<size_t>(K) * K);
    std::vector<double> row(K);
    for (int j = 0; j < K; ++j) {
        const int type = j == kNoChord ? kChordTypes : j / 12;
        double mx = -1e300;
        for (int k = 0; k < K; ++k) {
            // k seen from j: its type and its root's interval above j's root (from N, or to N, k itself); or
            // the two as degrees of the key.
            const int rel = (j == kNoChord || k == kNoChord) ? k : (k / 12) * 12 + (k % 12 - j % 12 + 12) % 12;
            const double pair = keyed ? kKeyChordAfter[keyMinor ? 1 : 0][degree(j)][degree(k)] : kChordAfter[type][rel];
            const double v = k == j ? -INFINITY : weight * pair + (given ? changeTo[k] : 0.0);
            row[k] = v;
            mx = std::max(mx, v);
        }
        double sum = 0.0;
        for (int k = 0; k < K; ++k)
            if (k != j) sum += std::exp(row[k] - mx);
        const double norm = mx + std::log(sum);
        for (int k = 0; k < K; ++k)
            out[static_cast<size_t>(j) * K + k] = k == j ? -INFINITY : static_cast<float>(row[k] - norm);
    }
    return out;
}

namespace {

// The moves of a change matrix are kept per state left (row j: the moves from j into every state), each row
// padded with -inf to a whole number of vectors of sixteen.
constexpr int kMoveStride = (kChordStates + 15) / 16 * 16;

typedef int Ints16 __attribute__((vector_size(64)));

// best[k] = max over j of delta[j] + from[j * kMoveStride + k] for every state k, V's width of states entered at
// a time over the predecessors in state order, and first[k] the first j whose sum is that maximum (a later
// predecessor replaces it only when larger). The maximum of sums is exact, so it is the same whatever the
// vector width (sixteen states with AVX-512, else eight).
template <typename V, typename I>
inline __attribute__((always_inline)) void bestMovesLanes(const float* delta, const float* moves, float* best,
                                                          unsigned char* first) {
    constexpr int kLanes = sizeof(V) / sizeof(float);
    for (int k0 = 0; k0 < kChordStates; k0 += kLanes) {
        V m, r;
        std::memcpy(&r, moves + k0, sizeof r);
        m = delta[0] + r;
        I arg = {};
        for (int j = 1; j < kChordStates; ++j) {
            std::memcpy(&r, moves + static_cast<size_t>(j) * kMoveStride + k0, sizeof r);
            const V v = delta[j] + r;
            const I larger = v > m;
            m = larger ? v : m;
            const I at = I{} + j;
            arg = larger ? at : arg;
        }
        for (int i = 0; i < kLanes && k0 + i < kChordStates; ++i) {
            best[k0 + i] = m[i];
            first[k0 + i] = static_cast<unsigned char>(arg[i]);
        }
    }
}

CORVISO_VECTOR_CLONES
void bestMoves8(const float* delta, const float* moves, float* best, unsigned char* first) {
    bestMovesLanes<Floats8, Ints8>(delta, moves, best, first);
}

#if CORVISO_VECTOR_TARGETS
__attribute__((target("avx512f"))) void bestMoves16(const float* delta, const float* moves, float* best,
                                                    unsigned char* first) {
    bestMovesLanes<Floats16, Ints16>(delta, moves, best, first);
}
#endif

void bestMoves(const float* delta, const float* moves, float* best, unsigned char* first) {
#if CORVISO_VECTOR_TARGETS
    if (wideProducts()) return bestMoves16(delta, moves, best, first);
#endif
    bestMoves8(delta, moves, best, first);
}

}  // namespace

std::vector<float> viterbiMoves(double selfTransition, const std::vector<float>& changeTo) {
    const int K = kChordStates;
    const double p = std::min(std::max(selfTransition, 1e-6), 1.0 - 1e-9);
    const float logChange = static_cast<float>(std::log(1.0 - p));
    if (static_cast<int>(changeTo.size()) == K * K) {
        // Per state left, so that the step reads the moves from one state into eight states as one vector.
        std::vector<float> logMove(static_cast<size_t>(K) * kMoveStride, -INFINITY);
        for (int j = 0; j < K; ++j)
            for (int k = 0; k < K; ++k)
                logMove[static_cast<size_t>(j) * kMoveStride + k] = logChange + changeTo[static_cast<size_t>(j) * K + k];
        return logMove;
    }
    std::vector<float> logMove(K, static_cast<float>(std::log((1.0 - p) / (K - 1))));
    if (static_cast<int>(changeTo.size()) == K)
        for (int k = 0; k < K; ++k) logMove[k] = logChange + changeTo[k];
    return logMove;
}

void viterbiStep(const float* delta, const float* e, double selfTransition, const std::vector<float>& logMove,
                 const float* changeAt, float* next, unsigned char* back) {
    const int K = kChordStates;
    const double p = std::min(std::max(selfTransition, 1e-6), 1.0 - 1e-9);
    int best = 0;
    for (int k = 1; k < K; ++k)
        if (delta[k] > delta[best]) best = k;
    // A change into this frame: (1 - p) scaled by exp(*changeAt), the rest of the mass stays.
    float stayHere = static_cast<float>(std::log(p)), moveShift = 0.0f;
    if (changeAt) {
        const double q = std::min(0.5, (1.0 - p) * std::exp(static_cast<double>(*changeAt)));
        stayHere = static_cast<float>(std::log(1.0 - q));
        moveShift = static_cast<float>(std::log(q / (1.0 - p)));
    }
    if (logMove.size() == static_cast<size_t>(K) * kMoveStride) {
        // Moves that depend on the state left: the best move into every state and the first state (in state
        // order) that gives it (vectorised).
        float moves[kChordStates];
        unsigned char movesFrom[kChordStates];
        bestMoves(delta, logMove.data(), moves, movesFrom);
        for (int k = 0; k < K; ++k) {
            const float stay = delta[k] + stayHere;
            const float moveFrom = moves[k] + moveShift;
            if (stay >= moveFrom) {
                next[k] = stay + e[k];
                back[k] = static_cast<unsigned char>(k);
            } else {
                next[k] = moveFrom + e[k];
                back[k] = movesFrom[k];
            }
        }
    } else {
        for (int k = 0; k < K; ++k) {
            const float stay = delta[k] + stayHere;
            const float moveFrom = delta[best] + logMove[k] + moveShift;
            if (stay >= moveFrom) {
                next[k] = stay + e[k];
                back[k] = static_cast<unsigned char>(k);
            } else {
                next[k] = moveFrom + e[k];
                back[k] = static_cast<unsigned char>(best);
            }
        }
    }
    // Keep the numbers small over long songs.
    const float shift = next[0];
    for (int k = 0; k < K; ++k) next[k] -= shift;
}

void applyOfflineTypePriors(const ChordModelSettings& s, ChordScores& sc) {
    float shift[kChordTypes];
    bool any = false;
    for (int type = 0; type < kChordTypes; ++type) {
        shift[type] = static_cast<float>(s.emissionScale * (s.offlineTypePriorWeight[type] - s.typePriorWeight) *
                                         -std::log(kTypeShare[type] / 12.0));
        any = any || shift[type] != 0.0f;
    }
    if (!any || sc.logEmission.size() != static_cast<size_t>(sc.frames) * kChordStates) return;
    for (int f = 0; f < sc.frames; ++f) {
        float* e = sc.logEmission.data() + static_cast<size_t>(f) * kChordStates;
        for (int c = 0; c < kNoChord; ++c) e[c] += shift[c / 12];
    }
}

void weakSeventhsToMajor(const ChordScores& sc, double margin, std::vector<int>& path) {
    if (static_cast<int>(path.size()) != sc.frames) return;
    size_t a = 0;
    while (a < path.size()) {
        const int c = path[a];
        size_t b = a + 1;
        while (b < path.size() && path[b] == c) ++b;
        if (c >= 24 && c < 36) {
            double sum = 0.0;
            for (size_t f = a; f < b; ++f) sum += sc.frame(static_cast<int>(f))[c] - sc.frame(static_cast<int>(f))[c - 24];
            if (sum / static_cast<double>(b - a) < margin) std::fill(path.begin() + a, path.begin() + b, c - 24);
        }
        a = b;
    }
}

std::vector<int> viterbiDecode(const ChordScores& sc, double selfTransition, const std::vector<float>& changeTo,
                               const std::vector<float>& changeAt) {
    const int T = sc.frames;
    const int K = kChordStates;
    std::vector<int> path(T, kNoChord);
    if (T == 0) return path;
    const std::vector<float> logMove = viterbiMoves(selfTransition, changeTo);
    const bool timed = static_cast<int>(changeAt.size()) == T;
    std::vector<float> delta(K), next(K);
    std::vector<unsigned char> back(static_cast<size_t>(T) * K);  // predecessor state, K < 256
    const float* e0 = sc.frame(0);
    for (int k = 0; k < K; ++k) delta[k] = e0[k];
    for (int t = 1; t < T; ++t) {
        viterbiStep(delta.data(), sc.frame(t), selfTransition, logMove, timed ? &changeAt[t] : nullptr, next.data(),
                    back.data() + static_cast<size_t>(t) * K);
        delta.swap(next);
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

namespace {

#include "ChordDurationPrior.inc"

// The moves of the duration-explicit decoding: the matrix form of viterbiMoves for any changeTo (even moves
// and per-state ones made a matrix with the state itself -inf: a change never re-enters the chord it leaves,
// which would only restart its count).
std::vector<float> crossedMoves(double selfTransition, const std::vector<float>& changeTo) {
    const int K = kChordStates;
    if (static_cast<int>(changeTo.size()) == K * K) return viterbiMoves(selfTransition, changeTo);
    std::vector<float> matrix(static_cast<size_t>(K) * K);
    for (int j = 0; j < K; ++j)
        for (int k = 0; k < K; ++k)
            matrix[static_cast<size_t>(j) * K + k] =
                j == k ? -INFINITY
                       : static_cast<int>(changeTo.size()) == K ? changeTo[k] : static_cast<float>(-std::log(K - 1.0));
    return viterbiMoves(selfTransition, matrix);
}

// Per frame of a crossed decoding: the log of the change probability's share of a change (leave[c], against
// 1 - selfTransition, which the moves hold) and of staying (keep[c]) for each count of beats crossed c.
struct CrossedFrame {
    float leave[kDurationCounts], keep[kDurationCounts];
};

std::vector<CrossedFrame> crossedFrames(int T, double selfTransition, const std::vector<float>& changeAt,
                                        const std::vector<unsigned char>& onBeat, const std::vector<int>& places,
                                        double barPower, double lengthPower) {
    const double p = std::min(std::max(selfTransition, 1e-6), 1.0 - 1e-9);
    const bool timed = static_cast<int>(changeAt.size()) == T;
    std::vector<CrossedFrame> out(T);
    for (int t = 0; t < T; ++t) {
        const float at = timed ? changeAt[t] : 0.0f;
        // Frames mostly repeat the one before (between the beats): its numbers again.
        if (t > 0 && onBeat[t] == onBeat[t - 1] &&
            (onBeat[t] ? places[t] == places[t - 1] : at == (timed ? changeAt[t - 1] : 0.0f))) {
            out[t] = out[t - 1];
            continue;
        }
        for (int c = 0; c < kDurationCounts; ++c) {
            const double scale = onBeat[t] ? barPower * kDurationOnBeat[c][places[t]]
                                           : static_cast<double>(at) + lengthPower * kDurationOffBeat[c];
            const double q = std::min(0.5, (1.0 - p) * std::exp(scale));
            out[t].leave[c] = static_cast<float>(std::log(q / (1.0 - p)));
            out[t].keep[c] = static_cast<float>(std::log1p(-q));
        }
    }
    return out;
}

// The back pointers of one frame, all a state's predecessor needs beside whether the frame follows a beat: for
// count 0 of each chord the state (count * kChordStates + chord) its change came from, or kStayed; for the last
// count whether it held there (else it came up from the count below, as every other count after a beat does).
constexpr uint16_t kStayed = 0xFFFF;
struct CrossedBack {
    uint16_t* entered;
    unsigned char* held;
};

// The path from the last frame's scores (count-major, kDurationCounts x kChordStates) and the back pointers.
std::vector<int> crossedPath(const std::vector<float>& delta, const std::vector<uint16_t>& entered,
                             const std::vector<unsigned char>& held, const std::vector<unsigned char>& onBeat, int T) {
    const int K = kChordStates;
    const int last = kDurationCounts - 1;
    int state = 0;
    for (int i = 1; i < kDurationCounts * K; ++i)
        if (delta[i] > delta[state]) state = i;
    std::vector<int> path(T);
    for (int t = T - 1; t >= 0; --t) {
        const int c = state / K, k = state % K;
        path[t] = k;
        if (t == 0) break;
        const size_t at = static_cast<size_t>(t) * K + k;
        if (c == 0) {
            if (entered[at] != kStayed) state = entered[at];
        } else if (onBeat[t - 1] && !(c == last && held[at])) {
            state -= K;
        }
    }
    return path;
}

// One frame's count bookkeeping, shared by the two forms: delta + keep[c] for every count, moved up a count on
// the frame after a beat (the last count holds "or more"), then the best change into count 0 of each chord
// (moves[k], from the state from[k]) where it beats staying; e added and the result shifted to a largest 0.
void crossedBook(const float* delta, const CrossedFrame& f, bool afterBeat, const float* moves, const uint16_t* from,
                 const float* e, float* next, CrossedBack back) {
    const int K = kChordStates;
    const int last = kDurationCounts - 1;
    if (afterBeat) {
        for (int k = 0; k < K; ++k) next[k] = -INFINITY;
        for (int c = 1; c < kDurationCounts; ++c)
            for (int k = 0; k < K; ++k) next[c * K + k] = delta[(c - 1) * K + k] + f.keep[c - 1];
        for (int k = 0; k < K; ++k) {
            const float held = delta[last * K + k] + f.keep[last];
            const bool holds = held > next[last * K + k];
            if (holds) next[last * K + k] = held;
            back.held[k] = holds;
        }
    } else {
        for (int c = 0; c < kDurationCounts; ++c)
            for (int k = 0; k < K; ++k) next[c * K + k] = delta[c * K + k] + f.keep[c];
    }
    for (int k = 0; k < K; ++k) {
        const bool moved = moves[k] > next[k];
        if (moved) next[k] = moves[k];
        back.entered[k] = moved ? from[k] : kStayed;
    }
    float top = -INFINITY;
    for (int c = 0; c < kDurationCounts; ++c)
        for (int k = 0; k < K; ++k) {
            next[c * K + k] += e[k];
            top = std::max(top, next[c * K + k]);
        }
    for (int i = 0; i < kDurationCounts * K; ++i) next[i] -= top;
}

std::vector<int> crossedDecode(const ChordScores& sc, double selfTransition, const std::vector<float>& changeTo,
                               const std::vector<float>& changeAt, const std::vector<int>& beatFrames,
                               const std::vector<int>& downbeats, double barPower, double lengthPower, bool plain) {
    const int T = sc.frames;
    const int K = kChordStates;
    const int S = kDurationCounts * K;
    if (T == 0) return {};
    std::vector<unsigned char> onBeat(T, 0);
    for (int f : beatFrames)
        if (f >= 0 && f < T) onBeat[f] = 1;
    const std::vector<int> places = beatPlaces(beatFrames, downbeats, T);
    const std::vector<CrossedFrame> frames =
        crossedFrames(T, selfTransition, changeAt, onBeat, places, barPower, lengthPower);
    const std::vector<float> logMove = crossedMoves(selfTransition, changeTo);
    std::vector<float> delta(S, -INFINITY), next(S), leaving(K), moves(K);
    std::vector<uint16_t> from(K), entered(static_cast<size_t>(T) * K, kStayed);
    std::vector<unsigned char> held(static_cast<size_t>(T) * K, 0);
    const float* e0 = sc.frame(0);
    const int start = onBeat[0] && kDurationCounts > 1 ? 1 : 0;
    for (int k = 0; k < K; ++k) delta[start * K + k] = e0[k];
    for (int t = 1; t < T; ++t) {
        const CrossedFrame& f = frames[t];
        if (plain) {
            // Every state left (chord j, count c) into count 0 of every other chord k, in the order (j, c).
            for (int k = 0; k < K; ++k) {
                float best = -INFINITY;
                uint16_t at = 0;
                for (int j = 0; j < K; ++j)
                    for (int c = 0; c < kDurationCounts; ++c) {
                        const float v = (delta[c * K + j] + f.leave[c]) + logMove[static_cast<size_t>(j) * kMoveStride + k];
                        if (v > best) {
                            best = v;
                            at = static_cast<uint16_t>(c * K + j);
                        }
                    }
                moves[k] = best;
                from[k] = at;
            }
        } else {
            // The best count to leave each chord from, then one best-move step over the chords.
            unsigned char fromCount[kChordStates];
            for (int j = 0; j < K; ++j) {
                float best = delta[j] + f.leave[0];
                int at = 0;
                for (int c = 1; c < kDurationCounts; ++c) {
                    const float v = delta[c * K + j] + f.leave[c];
                    if (v > best) {
                        best = v;
                        at = c;
                    }
                }
                leaving[j] = best;
                fromCount[j] = static_cast<unsigned char>(at);
            }
            unsigned char movesFrom[kChordStates];
            bestMoves(leaving.data(), logMove.data(), moves.data(), movesFrom);
            for (int k = 0; k < K; ++k) from[k] = static_cast<uint16_t>(fromCount[movesFrom[k]] * K + movesFrom[k]);
        }
        crossedBook(delta.data(), f, onBeat[t - 1] != 0, moves.data(), from.data(), sc.frame(t), next.data(),
                    {entered.data() + static_cast<size_t>(t) * K, held.data() + static_cast<size_t>(t) * K});
        delta.swap(next);
    }
    return crossedPath(delta, entered, held, onBeat, T);
}

}  // namespace

std::vector<int> beatPlaces(const std::vector<int>& beatFrames, const std::vector<int>& downbeats, int frames) {
    std::vector<int> at(std::max(0, frames), kDurationPlaces - 1);
    std::vector<int> beats = beatFrames, down = downbeats;
    std::sort(beats.begin(), beats.end());
    std::sort(down.begin(), down.end());
    for (int f : beats) {
        if (f < 0 || f >= frames) continue;
        // The last downbeat at or before the beat (within a frame's rounding: beats from one frame before it).
        const auto d = std::upper_bound(down.begin(), down.end(), f);
        if (d == down.begin()) continue;
        const int bar = *(d - 1);
        const auto lo = std::lower_bound(beats.begin(), beats.end(), bar - 1);
        const auto hi = std::lower_bound(beats.begin(), beats.end(), f - 1);
        at[f] = std::min(kDurationPlaces - 1, static_cast<int>(std::max<std::ptrdiff_t>(0, hi - lo)));
    }
    return at;
}

std::vector<int> viterbiDecodeCrossed(const ChordScores& sc, double selfTransition, const std::vector<float>& changeTo,
                                      const std::vector<float>& changeAt, const std::vector<int>& beatFrames,
                                      const std::vector<int>& downbeats, double barPower, double lengthPower) {
    return crossedDecode(sc, selfTransition, changeTo, changeAt, beatFrames, downbeats, barPower, lengthPower, false);
}

std::vector<int> viterbiDecodeCrossedPlain(const ChordScores& sc, double selfTransition,
                                           const std::vector<float>& changeTo, const std::vector<float>& changeAt,
                                           const std::vector<int>& beatFrames, const std::vector<int>& downbeats,
                                           double barPower, double lengthPower) {
    return crossedDecode(sc, selfTransition, changeTo, changeAt, beatFrames, downbeats, barPower, lengthPower, true);
}

}  // namespace corviso
