#include "NoteSalience.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "VectorClones.h"
#include "utilities.h"

namespace corviso {

namespace {
const double kPi = 3.14159265358979323846;

// Saliences of numNotes notes for the frames of ls, all 0 (tonality too).
NoteSaliences silentSaliences(const LogSpectrogram& ls, int numNotes) {
    NoteSaliences ns;
    ns.frames = ls.frames;
    ns.numNotes = numNotes;
    ns.lowestMidi = ls.lowestMidi;
    ns.hopSeconds = ls.hopSeconds;
    ns.energy = ls.energy;
    ns.tonality.assign(ns.frames, 0.0f);
    assignLarge(ns.data, static_cast<size_t>(ns.frames) * ns.numNotes, 0.0f);
    return ns;
}

// whitenFrame with the caller's scratch space: prefix numBins + 1 doubles, out numBins floats.
void whitenWith(float* row, int numBins, int halfWidthBins, double* prefix, float* out) {
    prefix[0] = 0.0;
    for (int b = 0; b < numBins; ++b) prefix[b + 1] = prefix[b] + row[b];
    double sumsq = 0.0;
    for (int b = 0; b < numBins; ++b) {
        const int lo = std::max(0, b - halfWidthBins);
        const int hi = std::min(numBins, b + halfWidthBins + 1);
        const double mean = (prefix[hi] - prefix[lo]) / (hi - lo);
        const double v = row[b] - mean;
        out[b] = v > 0.0 ? static_cast<float>(v) : 0.0f;
        sumsq += v * v;
    }
    const double spread = std::sqrt(sumsq / numBins);
    const float scale = spread > 0.0 ? static_cast<float>(1.0 / spread) : 0.0f;
    for (int b = 0; b < numBins; ++b) row[b] = out[b] * scale;
}
}  // namespace

std::vector<float> noteProfiles(const LogSpectrogram& ls, const NoteSalienceSettings& s) {
    const int numNotes = ls.numBins / ls.binsPerSemitone;
    const double top = ls.binPitch(ls.numBins - 1) + 0.5;
    std::vector<float> profiles(static_cast<size_t>(numNotes) * ls.numBins, 0.0f);
    for (int n = 0; n < numNotes; ++n) {
        std::vector<Partial> partials;
        double amp = 1.0;
        for (int h = 1; h <= s.partials; ++h) {
            const double pitch = ls.lowestMidi + n + 12.0 * std::log2(static_cast<double>(h));
            if (pitch > top) break;
            partials.push_back({pitch, amp});
            amp *= s.partialDecay;
        }
        float* col = profiles.data() + static_cast<size_t>(n) * ls.numBins;
        addSinusoidImage(ls, partials, col);
        // Unit length, so that every note is equally easy to pick.
        double norm = 0.0;
        for (int b = 0; b < ls.numBins; ++b) norm += static_cast<double>(col[b]) * col[b];
        norm = std::sqrt(norm);
        if (norm > 0.0)
            for (int b = 0; b < ls.numBins; ++b) col[b] = static_cast<float>(col[b] / norm);
    }
    return profiles;
}

void whitenFrame(float* row, int numBins, int halfWidthBins) {
    if (numBins <= 0) return;
    std::vector<double> prefix(numBins + 1);
    std::vector<float> out(numBins);
    whitenWith(row, numBins, halfWidthBins, prefix.data(), out.data());
}

NoteTranscriber::NoteTranscriber(const LogSpectrogram& layout, const NoteSalienceSettings& s)
    : mBins(layout.numBins), mNotes(layout.binsPerSemitone > 0 ? layout.numBins / layout.binsPerSemitone : 0),
      mSweeps(s.sweeps),
      mHalfWidth(static_cast<int>(std::lround(s.whitenSemitones * layout.binsPerSemitone / 2.0))) {
    const int nb = mBins;
    const int nn = mNotes;
    if (nn == 0) return;
    mProfiles = noteProfiles(layout, s);
    // Non-zero stretch of every profile, to keep the products short.
    mFirst.assign(nn, nb);
    mLast.assign(nn, -1);
    for (int n = 0; n < nn; ++n) {
        const float* col = mProfiles.data() + static_cast<size_t>(n) * nb;
        for (int b = 0; b < nb; ++b)
            if (col[b] > 1e-6f) {
                mFirst[n] = std::min(mFirst[n], b);
                mLast[n] = b;
            }
    }
    // Each note's non-zero values on its stretch, in bin order (what the batched products read).
    mEntryStart.assign(1, 0);
    for (int n = 0; n < nn; ++n) {
        for (int b = mFirst[n]; b <= mLast[n]; ++b) {
            const float v = mProfiles[static_cast<size_t>(n) * nb + b];
            if (v == 0.0f) continue;
            mEntryBin.push_back(b);
            mEntryValue.push_back(v);
        }
        mEntryStart.push_back(static_cast<int>(mEntryBin.size()));
    }
    // Gram matrix of the profiles.
    mGram.assign(static_cast<size_t>(nn) * nn, 0.0f);
    for (int i = 0; i < nn; ++i)
        for (int j = i; j < nn; ++j) {
            const float* a = mProfiles.data() + static_cast<size_t>(i) * nb;
            const float* b = mProfiles.data() + static_cast<size_t>(j) * nb;
            double acc = 0.0;
            const int lo = std::max(mFirst[i], mFirst[j]), hi = std::min(mLast[i], mLast[j]);
            for (int k = lo; k <= hi; ++k) acc += static_cast<double>(a[k]) * b[k];
            mGram[static_cast<size_t>(i) * nn + j] = mGram[static_cast<size_t>(j) * nn + i] = static_cast<float>(acc);
        }
}

namespace {

// The lane vectors below are passed between functions only inside one variant, all inlined: the warnings on
// their calling convention across variants do not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Lane vectors of L frames side by side (lane j is frame f0 + j): F and I of L floats and ints, H and D of
// L / 2 floats and doubles (the double sums run over each half of the lanes in turn).
template <int L>
struct Lanes {
    typedef float F __attribute__((vector_size(4 * L)));
    typedef int I __attribute__((vector_size(4 * L)));
    typedef float H __attribute__((vector_size(2 * L)));
    typedef double D __attribute__((vector_size(4 * L)));
};

template <typename V, typename T>
inline __attribute__((always_inline)) V loadLanes(const T* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T>
inline __attribute__((always_inline)) void storeLanes(T* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// Whether any lane of a comparison's mask is set: the mask narrowed to one byte per lane, read as integers.
template <typename I>
inline __attribute__((always_inline)) bool anyLane(I m) {
    constexpr int L = sizeof(I) / sizeof(int);
    typedef signed char C __attribute__((vector_size(L)));
    const C c = __builtin_convertvector(m, C);
    if constexpr (L == 16) {
        unsigned long long w[2];
        std::memcpy(w, &c, sizeof w);
        return (w[0] | w[1]) != 0;
    } else if constexpr (L == 8) {
        unsigned long long w;
        std::memcpy(&w, &c, sizeof w);
        return w != 0;
    } else {
        static_assert(L == 4, "4, 8 or 16 lanes");
        unsigned w;
        std::memcpy(&w, &c, sizeof w);
        return w != 0;
    }
}

}  // namespace

// What a batch of frames reads of the transcriber: every note's non-zero profile values with their bins (in
// bin order), the Gram matrix, and the scratch space of one batch of up to 16 frames.
struct NoteTranscriber::Batch {
    int nb, nn, halfWidth, sweeps;
    const float* gram;
    const int* entryStart;  // nn + 1 offsets into entryBin / entryValue
    const int* entryBin;
    const float* entryValue;
    float* lanes;     // (2 nb + 3 nn) * 16 floats
    double* prefix;   // (nb + 1) * 8 doubles
};

namespace {

// transcribe for the frames f0 .. f0 + L - 1 of ls (those past its end left out), L at a time in the lanes of
// vectors. Each lane runs the plain computation of its frame (transcribeReference) operation for operation, in
// the same order and precision, so the results are equal bit for bit:
// - the whitening's running sums, mean and spread in double, lane by lane;
// - -P^T y summed over each note's non-zero profile values in bin order (a zero value would add an exact zero
//   to a sum of non-negative products);
// - the coordinate descent's sweeps for all lanes together: a note's step is taken in every lane (where the
//   plain loop skips a note at 0 with a positive gradient, the step's formula gives no change), a lane whose
//   step is 0, or whose frame has converged, adds d = 0 to the gradients, which leaves every value as it is
//   (but a zero's sign, which no later step or sum can see); the updates of the gradients of the notes
//   outside a block of 16 are put off to the end of the block and added there in the same order;
// - the residual power in double, over the notes not at 0 (the others' terms are zeros).
template <int L>
inline __attribute__((always_inline)) void transcribeLanes(const NoteTranscriber::Batch& t, const LogSpectrogram& ls,
                                                            int f0, NoteSaliences& ns) {
    typedef typename Lanes<L>::F F;
    typedef typename Lanes<L>::I I;
    typedef typename Lanes<L>::H H;
    typedef typename Lanes<L>::D D;
    constexpr int W = L / 2;
    const int nb = t.nb, nn = t.nn;
    const int count = std::min(L, ls.frames - f0);
    float* y = t.lanes;          // nb * L
    float* out = y + nb * L;     // nb * L
    float* grad = out + nb * L;  // nn * L: G x - P^T y
    float* pty = grad + nn * L;  // nn * L: -P^T y
    float* x = pty + nn * L;     // nn * L
    double* prefix = t.prefix;   // (nb + 1) * W
    for (int b = 0; b < nb; ++b)
        for (int j = 0; j < L; ++j) y[b * L + j] = j < count ? ls.frame(f0 + j)[b] : 0.0f;

    // Whitening (whitenWith).
    double sumsq[L];
    const D dzero = {};
    for (int h = 0; h < L; h += W) {
        D p = dzero;
        storeLanes(prefix, p);
        for (int b = 0; b < nb; ++b) {
            p = p + __builtin_convertvector(loadLanes<H>(y + b * L + h), D);
            storeLanes(prefix + (b + 1) * W, p);
        }
        D ss = dzero;
        for (int b = 0; b < nb; ++b) {
            const int lo = std::max(0, b - t.halfWidth);
            const int hi = std::min(nb, b + t.halfWidth + 1);
            const D mean = (loadLanes<D>(prefix + hi * W) - loadLanes<D>(prefix + lo * W)) / static_cast<double>(hi - lo);
            const D v = __builtin_convertvector(loadLanes<H>(y + b * L + h), D) - mean;
            storeLanes(out + b * L + h, __builtin_convertvector(v > dzero ? v : dzero, H));
            ss = ss + v * v;
        }
        for (int j = 0; j < W; ++j) sumsq[h + j] = ss[j];
    }
    F scale;
    for (int j = 0; j < L; ++j) {
        const double spread = std::sqrt(sumsq[j] / nb);
        scale[j] = spread > 0.0 ? static_cast<float>(1.0 / spread) : 0.0f;
    }
    for (int b = 0; b < nb; ++b) storeLanes(y + b * L, loadLanes<F>(out + b * L) * scale);

    // -P^T y; a lane without a positive product stays at x = 0.
    const F zero = {};
    I active = {};
    for (int n = 0; n < nn; ++n) {
        F acc = zero;
        for (int e = t.entryStart[n]; e < t.entryStart[n + 1]; ++e)
            acc += t.entryValue[e] * loadLanes<F>(y + t.entryBin[e] * L);
        active |= acc > zero;
        storeLanes(grad + n * L, -acc);
        storeLanes(pty + n * L, -acc);
        storeLanes(x + n * L, zero);
    }
    const I solved = active;

    // Projected coordinate descent.
    constexpr int kBlock = 16;
    F dBlock[kBlock];
    const float* gBlock[kBlock];
    for (int sweep = 0; sweep < t.sweeps && anyLane(active); ++sweep) {
        F change = zero;
        for (int b0 = 0; b0 < nn; b0 += kBlock) {
            const int b1 = std::min(nn, b0 + kBlock);
            int moved = 0;
            for (int n = b0; n < b1; ++n) {
                const float gnn = t.gram[static_cast<size_t>(n) * nn + n];
                if (gnn <= 0.0f) continue;
                const F xn = loadLanes<F>(x + n * L);
                F nx = xn - loadLanes<F>(grad + n * L) / gnn;
                nx = nx > zero ? nx : zero;
                const F d = active ? nx - xn : zero;
                const I step = d != zero;
                if (!anyLane(step)) continue;
                storeLanes(x + n * L, step ? nx : xn);
                const float* g = t.gram + static_cast<size_t>(n) * nn;
                for (int k = b0; k < b1; ++k) storeLanes(grad + k * L, loadLanes<F>(grad + k * L) + d * g[k]);
                dBlock[moved] = d;
                gBlock[moved] = g;
                ++moved;
                const F size = d < zero ? -d : d;
                change = change < size ? size : change;
            }
            if (moved == 0) continue;
            auto putOff = [&](int k0, int k1) {
                int k = k0;
                for (; k + 4 <= k1; k += 4) {
                    F a0 = loadLanes<F>(grad + k * L), a1 = loadLanes<F>(grad + (k + 1) * L);
                    F a2 = loadLanes<F>(grad + (k + 2) * L), a3 = loadLanes<F>(grad + (k + 3) * L);
                    for (int i = 0; i < moved; ++i) {
                        const F d = dBlock[i];
                        const float* g = gBlock[i] + k;
                        a0 += d * g[0];
                        a1 += d * g[1];
                        a2 += d * g[2];
                        a3 += d * g[3];
                    }
                    storeLanes(grad + k * L, a0);
                    storeLanes(grad + (k + 1) * L, a1);
                    storeLanes(grad + (k + 2) * L, a2);
                    storeLanes(grad + (k + 3) * L, a3);
                }
                for (; k < k1; ++k) {
                    F a = loadLanes<F>(grad + k * L);
                    for (int i = 0; i < moved; ++i) a += dBlock[i] * gBlock[i][k];
                    storeLanes(grad + k * L, a);
                }
            };
            putOff(b1, nn);
            putOff(0, b0);
        }
        active &= change >= 1e-4f;
    }

    // |y - P x|^2 = |y|^2 + x.(G x - P^T y) - x.P^T y.
    double power[L], residual[L];
    for (int h = 0; h < L; h += W) {
        D pw = dzero;
        for (int b = 0; b < nb; ++b) {
            const D v = __builtin_convertvector(loadLanes<H>(y + b * L + h), D);
            pw = pw + v * v;
        }
        D r = pw;
        for (int n = 0; n < nn; ++n) {
            const D xn = __builtin_convertvector(loadLanes<H>(x + n * L + h), D);
            const D s = __builtin_convertvector(loadLanes<H>(grad + n * L + h) + loadLanes<H>(pty + n * L + h), D);
            r = xn != dzero ? r + xn * s : r;
        }
        for (int j = 0; j < W; ++j) {
            power[h + j] = pw[j];
            residual[h + j] = r[j];
        }
    }
    for (int j = 0; j < count; ++j) {
        if (!solved[j]) continue;
        float* row = ns.data.data() + static_cast<size_t>(f0 + j) * nn;
        for (int n = 0; n < nn; ++n) row[n] = x[n * L + j];
        if (power[j] > 0.0)
            ns.tonality[f0 + j] = static_cast<float>(std::min(1.0, std::max(0.0, 1.0 - residual[j] / power[j])));
    }
}

// The batch widths: 16 frames with AVX-512, 8 with AVX2, 4 in the baseline x86-64's SSE2 registers.
#if CORVISO_VECTOR_TARGETS
__attribute__((target("avx512f"))) void transcribe16(const NoteTranscriber::Batch& t, const LogSpectrogram& ls,
                                                     int f0, NoteSaliences& ns) {
    transcribeLanes<16>(t, ls, f0, ns);
}
__attribute__((target("avx2"))) void transcribe8(const NoteTranscriber::Batch& t, const LogSpectrogram& ls, int f0,
                                                 NoteSaliences& ns) {
    transcribeLanes<8>(t, ls, f0, ns);
}
#endif
void transcribe4(const NoteTranscriber::Batch& t, const LogSpectrogram& ls, int f0, NoteSaliences& ns) {
    transcribeLanes<4>(t, ls, f0, ns);
}

#pragma GCC diagnostic pop

}  // namespace

NoteSaliences NoteTranscriber::transcribe(const LogSpectrogram& ls) const { return transcribe(ls, 16); }

NoteSaliences NoteTranscriber::transcribe(const LogSpectrogram& ls, int lanes) const {
    NoteSaliences ns = silentSaliences(ls, mNotes);
    const int nb = mBins;
    const int nn = mNotes;
    if (nn == 0 || ns.frames == 0 || ls.numBins != nb) return ns;
    std::vector<float> scratch(static_cast<size_t>(2 * nb + 3 * nn) * 16);
    std::vector<double> prefix(static_cast<size_t>(nb + 1) * 8);
    const Batch t = {nb, nn, mHalfWidth, mSweeps, mGram.data(), mEntryStart.data(), mEntryBin.data(),
                     mEntryValue.data(), scratch.data(), prefix.data()};
    void (*batch)(const Batch&, const LogSpectrogram&, int, NoteSaliences&) = transcribe4;
    int width = 4;
#if CORVISO_VECTOR_TARGETS
    if (lanes >= 16 && __builtin_cpu_supports("avx512f")) {
        batch = transcribe16;
        width = 16;
    } else if (lanes >= 8 && __builtin_cpu_supports("avx2")) {
        batch = transcribe8;
        width = 8;
    }
#else
    (void)lanes;
#endif
    for (int f0 = 0; f0 < ns.frames; f0 += width) batch(t, ls, f0, ns);
    return ns;
}

NoteSaliences NoteTranscriber::transcribeReference(const LogSpectrogram& ls) const {
    NoteSaliences ns = silentSaliences(ls, mNotes);
    const int nb = mBins;
    const int nn = mNotes;
    if (nn == 0 || ns.frames == 0 || ls.numBins != nb) return ns;
    const std::vector<float>& prof = mProfiles;
    const std::vector<float>& gram = mGram;
    const int halfWidth = mHalfWidth;
    std::vector<float> y(nb), grad(nn), x(nn), pty(nn);
    for (int f = 0; f < ns.frames; ++f) {
        std::copy(ls.frame(f), ls.frame(f) + nb, y.begin());
        whitenFrame(y.data(), nb, halfWidth);
        // grad = G x - P^T y with x = 0.
        bool any = false;
        for (int n = 0; n < nn; ++n) {
            const float* col = prof.data() + static_cast<size_t>(n) * nb;
            float acc = 0.0f;
            for (int k = mFirst[n]; k <= mLast[n]; ++k) acc += col[k] * y[k];
            grad[n] = -acc;
            x[n] = 0.0f;
            if (acc > 0.0f) any = true;
        }
        if (!any) continue;
        std::copy(grad.begin(), grad.end(), pty.begin());  // -P^T y
        double power = 0.0;
        for (int k = 0; k < nb; ++k) power += static_cast<double>(y[k]) * y[k];
        for (int sweep = 0; sweep < mSweeps; ++sweep) {
            float change = 0.0f;
            for (int n = 0; n < nn; ++n) {
                const float gnn = gram[static_cast<size_t>(n) * nn + n];
                if (gnn <= 0.0f) continue;
                if (x[n] == 0.0f && grad[n] >= 0.0f) continue;
                const float nx = std::max(0.0f, x[n] - grad[n] / gnn);
                const float d = nx - x[n];
                if (d == 0.0f) continue;
                x[n] = nx;
                const float* g = gram.data() + static_cast<size_t>(n) * nn;
                for (int k = 0; k < nn; ++k) grad[k] += d * g[k];
                change = std::max(change, std::fabs(d));
            }
            if (change < 1e-4f) break;
        }
        // |y - P x|^2 = |y|^2 + x.(G x - P^T y) - x.P^T y, with grad = G x - P^T y.
        double residual = power;
        for (int n = 0; n < nn; ++n) residual += static_cast<double>(x[n]) * (grad[n] + pty[n]);
        if (power > 0.0) ns.tonality[f] = static_cast<float>(std::min(1.0, std::max(0.0, 1.0 - residual / power)));
        std::copy(x.begin(), x.end(), ns.data.begin() + static_cast<size_t>(f) * nn);
    }
    return ns;
}

NoteSaliences transcribeNotes(const LogSpectrogram& ls, const NoteSalienceSettings& s) {
    if (ls.frames == 0 || ls.binsPerSemitone <= 0 || ls.numBins / ls.binsPerSemitone == 0) {
        // Nothing to transcribe: the empty result without building the profiles.
        return silentSaliences(ls, ls.binsPerSemitone > 0 ? ls.numBins / ls.binsPerSemitone : 0);
    }
    return NoteTranscriber(ls, s).transcribe(ls);
}

double bassWeight(int midi) {
    // Raised cosine from A1 (33) to A3 (57), largest at A2 (45).
    const double x = (midi - 45) / 12.0;
    if (std::fabs(x) >= 1.0) return 0.0;
    return 0.5 + 0.5 * std::cos(kPi * x);
}

double trebleWeight(int midi) {
    // Rises from A1 to A3, flat up to C6, falls towards C7.
    if (midi <= 33 || midi >= 97) return 0.0;
    if (midi < 57) return 0.5 - 0.5 * std::cos(kPi * (midi - 33) / 24.0);
    if (midi <= 84) return 1.0;
    return 0.5 + 0.5 * std::cos(kPi * (midi - 84) / 13.0);
}

Chromagram foldChroma(const NoteSaliences& ns) {
    Chromagram cg;
    cg.frames = ns.frames;
    cg.hopSeconds = ns.hopSeconds;
    cg.energy = ns.energy;
    cg.tonality = ns.tonality;
    cg.treble.assign(ns.frames, {});
    cg.bass.assign(ns.frames, {});
    std::vector<float> wb(ns.numNotes), wt(ns.numNotes);
    for (int n = 0; n < ns.numNotes; ++n) {
        wb[n] = static_cast<float>(bassWeight(ns.lowestMidi + n));
        wt[n] = static_cast<float>(trebleWeight(ns.lowestMidi + n));
    }
    for (int f = 0; f < ns.frames; ++f) {
        const float* x = ns.frame(f);
        std::array<float, 12>& t = cg.treble[f];
        std::array<float, 12>& b = cg.bass[f];
        t.fill(0.0f);
        b.fill(0.0f);
        for (int n = 0; n < ns.numNotes; ++n) {
            const int pc = (ns.lowestMidi + n) % 12;
            t[pc] += wt[n] * x[n];
            b[pc] += wb[n] * x[n];
        }
    }
    return cg;
}

}  // namespace corviso
