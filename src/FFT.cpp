#include "FFT.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "VectorClones.h"

namespace corviso {

int** gFFTBitTable = nullptr;

int IsPowerOfTwo(int x) {
    if (x < 2) return 0;
    return (x & (x - 1)) == 0 ? 1 : 0;
}

int NumberOfBitsNeeded(int PowerOfTwo) {
    if (PowerOfTwo < 2) {
        throw std::invalid_argument("Error: FFT called with size " + std::to_string(PowerOfTwo));
    }
    for (int i = 0;; i++)
        if (PowerOfTwo & (1 << i)) return i;
}

int ReverseBits(int index, int NumBits) {
    int rev = 0;
    for (int i = 0; i < NumBits; i++) {
        rev = (rev << 1) | (index & 1);
        index >>= 1;
    }
    return rev;
}

void InitFFT() {
    // Built once, by the first caller of any thread, and only read afterwards.
    static std::once_flag built;
    std::call_once(built, [] {
        int** table = new int*[MaxFastBits];
        for (int b = 1; b <= MaxFastBits; b++) {
            int len = 1 << b;
            table[b - 1] = new int[len];
            for (int i = 0; i < len; i++) table[b - 1][i] = ReverseBits(i, b);
        }
        gFFTBitTable = table;
    });
}

int FastReverseBits(int i, int NumBits) {
    if (NumBits <= MaxFastBits) return gFFTBitTable[NumBits - 1][i];
    return ReverseBits(i, NumBits);
}

void FFTReference(int NumSamples, bool InverseTransform, const float* RealIn, const float* ImagIn, float* RealOut,
         float* ImagOut) {
    if (!IsPowerOfTwo(NumSamples)) {
        throw std::invalid_argument(std::to_string(NumSamples) + " is not a power of two");
    }
    InitFFT();

    const int NumBits = NumberOfBitsNeeded(NumSamples);
    for (int i = 0; i < NumSamples; i++) {
        int j = FastReverseBits(i, NumBits);
        RealOut[j] = RealIn[i];
        ImagOut[j] = ImagIn ? ImagIn[i] : 0.0f;
    }

    double angle_numerator = 2.0 * M_PI;
    if (InverseTransform) angle_numerator = -angle_numerator;

    int BlockEnd = 1;
    for (int BlockSize = 2; BlockSize <= NumSamples; BlockSize <<= 1) {
        // Twiddle factors by the Chebyshev recurrence cos((n+1)d) = 2cos(d)cos(nd) - cos((n-1)d),
        // kept in double: in float the rounded cos(d) drifts the angles by ~1e-3 over a block.
        double delta_angle = angle_numerator / (double)BlockSize;
        double sm2 = std::sin(-2 * delta_angle);
        double sm1 = std::sin(-delta_angle);
        double cm2 = std::cos(-2 * delta_angle);
        double cm1 = std::cos(-delta_angle);
        double w = 2 * cm1;

        for (int i = 0; i < NumSamples; i += BlockSize) {
            double ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (int j = i, n = 0; n < BlockEnd; j++, n++) {
                double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;

                int k = j + BlockEnd;
                float tr = float(ar0 * RealOut[k] - ai0 * ImagOut[k]);
                float ti = float(ar0 * ImagOut[k] + ai0 * RealOut[k]);
                RealOut[k] = RealOut[j] - tr;
                ImagOut[k] = ImagOut[j] - ti;
                RealOut[j] += tr;
                ImagOut[j] += ti;
            }
        }
        BlockEnd = BlockSize;
    }

    if (InverseTransform) {
        float denom = (float)NumSamples;
        for (int i = 0; i < NumSamples; i++) {
            RealOut[i] /= denom;
            ImagOut[i] /= denom;
        }
    }
}

int NumWindowFuncs() { return 4; }

const char* WindowFuncName(int whichFunction) {
    switch (whichFunction) {
        case 1: return "Bartlett";
        case 2: return "Hamming";
        case 3: return "Hanning";
        default: return "Rectangular";
    }
}

namespace {
// Weights of the last raised-cosine window used (Hamming or Hanning), recomputed when the
// function or the size changes; the weights are the same floats the formula gives. One cache per
// thread, so songs analysed at once never see each other's weights half-written.
struct WindowCache {
    int func = -1, size = -1;
    std::vector<float> weights;
};
thread_local WindowCache gWindowCache;
}  // namespace

void WindowFunc(int whichFunction, int NumSamples, float* in) {
    if (whichFunction == 1) {
        const int half = NumSamples / 2;
        for (int i = 0; i < half; i++) {
            float r = (float)i / (float)half;
            in[i] *= r;
            in[i + half] *= 1.0f - r;
        }
    } else if (whichFunction == 2 || whichFunction == 3) {
        if (gWindowCache.func != whichFunction || gWindowCache.size != NumSamples) {
            const double a = whichFunction == 2 ? 0.54 : 0.50;
            const double b = whichFunction == 2 ? 0.46 : 0.50;
            gWindowCache.weights.resize(NumSamples > 0 ? NumSamples : 0);
            for (int i = 0; i < NumSamples; i++)
                gWindowCache.weights[i] = float(a - b * std::cos(2 * M_PI * i / (NumSamples - 1)));
            gWindowCache.func = whichFunction;
            gWindowCache.size = NumSamples;
        }
        const float* w = gWindowCache.weights.data();
        for (int i = 0; i < NumSamples; i++) in[i] *= w[i];
    }
}

namespace {

// ---------------------------------------------------------------------------------------------
// Fast path of analysefrequencies. Per window it needs the power spectrum of N real samples and,
// for the autocorrelations, the transform of a real, even sequence of N values. Both are done
// with one N/2-point complex transform each (the real input packed as z[n] = x[2n] + i x[2n+1],
// then split into the spectra of the even and odd samples), in single precision with twiddle
// factors taken from tables, and only the N/2 + 1 distinct power values are rooted. The results
// equal those of the plain FFT/PowerSpectrum computation within float rounding.
// ---------------------------------------------------------------------------------------------

const double kCubeRootExponent = 0.3333333432674408;  // the single-precision value of 1/3

// One radix-2 stage on a block: (a, b) -> (a + w b, a - w b) for the h pairs a = x0[j], b = x1[j].
// Separate arrays (restrict) so that the loop vectorises. With double twiddles (T = double) the
// products are taken in double and the sum rounded to float, as in FFTReference.
template <class T>
inline void butterflies(int h, const T* __restrict wr, const T* __restrict wi, float* __restrict r0,
                        float* __restrict i0, float* __restrict r1, float* __restrict i1) {
    for (int j = 0; j < h; j++) {
        const float tr = float(wr[j] * r1[j] - wi[j] * i1[j]);
        const float ti = float(wr[j] * i1[j] + wi[j] * r1[j]);
        r1[j] = r0[j] - tr;
        i1[j] = i0[j] - ti;
        r0[j] += tr;
        i0[j] += ti;
    }
}

// CORVISO_VECTOR_CLONES (VectorClones.h): wider vector units where the processor has them, the same
// single-precision operations element by element (no fused multiply-add), so every variant gives identical
// results.
// In-place forward transform (exponent +) of m complex values in bit-reversed order; twRe/twIm
// hold the stage twiddles at [h + j] = e^(+i pi j / h) for h = 4 .. m/2.
CORVISO_VECTOR_CLONES
void transformStages(int m, float* xr, float* xi, const float* twRe, const float* twIm) {
    // Stages with half-block 1 and 2 together: twiddles 1 and i, no multiplications.
    for (int i = 0; i < m; i += 4) {
        const float a0r = xr[i] + xr[i + 1], a0i = xi[i] + xi[i + 1];
        const float a1r = xr[i] - xr[i + 1], a1i = xi[i] - xi[i + 1];
        const float a2r = xr[i + 2] + xr[i + 3], a2i = xi[i + 2] + xi[i + 3];
        const float a3r = xr[i + 2] - xr[i + 3], a3i = xi[i + 2] - xi[i + 3];
        xr[i] = a0r + a2r;
        xi[i] = a0i + a2i;
        xr[i + 2] = a0r - a2r;
        xi[i + 2] = a0i - a2i;
        // i * a3 = (-a3i, a3r)
        xr[i + 1] = a1r - a3i;
        xi[i + 1] = a1i + a3r;
        xr[i + 3] = a1r + a3i;
        xi[i + 3] = a1i - a3r;
    }
    for (int h = 4; h < m; h <<= 1)
        for (int i = 0; i < m; i += 2 * h)
            butterflies(h, twRe + h, twIm + h, xr + i, xi + i, xr + i + h, xi + i + h);
}

// The same stages for FFT: every stage (half-blocks 1 .. m/2) with the double twiddles of the
// recurrence, twRe/twIm at [h + j] (RecurrenceTables), so the results equal FFTReference bit for bit.
CORVISO_VECTOR_CLONES
void transformStagesRecurrence(int m, float* xr, float* xi, const double* twRe, const double* twIm) {
    for (int h = 1; h < m; h <<= 1)
        for (int i = 0; i < m; i += 2 * h)
            butterflies(h, twRe + h, twIm + h, xr + i, xi + i, xr + i + h, xi + i + h);
}

// FFT's tables for 2^bits points (bits 1 .. MaxFastBits): the bit reversal, and for every stage with
// half-block h the (cos, sin) pairs that FFTReference's recurrence reaches at steps 0 .. h-1 of the
// forward transform, at [h + n]. One set per size for all threads: built by the first caller of that
// size (std::call_once), read-only afterwards.
struct RecurrenceTables {
    std::vector<int> rev;
    std::vector<double> re, im;
};

const RecurrenceTables& recurrenceTables(int bits) {
    static std::once_flag built[MaxFastBits + 1];
    static std::unique_ptr<RecurrenceTables> tables[MaxFastBits + 1];
    std::call_once(built[bits], [bits] {
        std::unique_ptr<RecurrenceTables> t(new RecurrenceTables);
        const int n = 1 << bits;
        t->rev.resize(n);
        for (int i = 0; i < n; i++) t->rev[i] = ReverseBits(i, bits);
        t->re.assign(n, 0.0);
        t->im.assign(n, 0.0);
        for (int h = 1; h < n; h <<= 1) {
            // The recurrence of FFTReference for BlockSize = 2h, forward direction.
            const double delta_angle = 2.0 * M_PI / (double)(2 * h);
            const double sm2 = std::sin(-2 * delta_angle), sm1 = std::sin(-delta_angle);
            const double cm2 = std::cos(-2 * delta_angle), cm1 = std::cos(-delta_angle);
            const double w = 2 * cm1;
            double ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (int k = 0; k < h; k++) {
                const double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                const double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;
                t->re[h + k] = ar0;
                t->im[h + k] = ai0;
            }
        }
        tables[bits] = std::move(t);
    });
    return *tables[bits];
}

// Power of the n = 2m point transform X of real samples packed as z[j] = x[2j] + i x[2j+1], from
// the m-point transform Z of z: p[k] = |X[k]|^2 for k = 0 .. m. E[k] = (Z[k] + conj Z[m-k]) / 2 and
// O[k] = (Z[k] - conj Z[m-k]) / 2i are the spectra of the even and odd samples;
// X[k] = E + W^k O and X[m-k] = conj(E - W^k O), with W = e^(+2 pi i / n).
inline void splitPower(int m, const float* __restrict zr, const float* __restrict zi, const float* __restrict wr,
                       const float* __restrict wi, float* __restrict p) {
    for (int k = 1; k < m / 2; k++) {
        const int c = m - k;
        const float er = 0.5f * (zr[k] + zr[c]), ei = 0.5f * (zi[k] - zi[c]);
        const float orr = 0.5f * (zi[k] + zi[c]), oi = -0.5f * (zr[k] - zr[c]);
        const float tr = wr[k] * orr - wi[k] * oi;
        const float ti = wr[k] * oi + wi[k] * orr;
        float a = er + tr, b = ei + ti;
        p[k] = a * a + b * b;
        a = er - tr;
        b = ei - ti;
        p[c] = a * a + b * b;
    }
    const float dc = zr[0] + zi[0], nyquist = zr[0] - zi[0];
    p[0] = dc * dc;
    p[m] = nyquist * nyquist;
    p[m / 2] = zr[m / 2] * zr[m / 2] + zi[m / 2] * zi[m / 2];
}

// As splitPower for a real, even input sequence, whose transform Y is real: y[k] = Y[k], k < m.
inline void splitEven(int m, const float* __restrict zr, const float* __restrict zi, const float* __restrict wr,
                      const float* __restrict wi, float* __restrict y) {
    for (int k = 1; k < m / 2; k++) {
        const int c = m - k;
        // Real parts of E + W^k O and E - W^k O.
        const float er = 0.5f * (zr[k] + zr[c]);
        const float orr = 0.5f * (zi[k] + zi[c]), oi = -0.5f * (zr[k] - zr[c]);
        const float tr = wr[k] * orr - wi[k] * oi;
        y[k] = er + tr;
        y[c] = er - tr;
    }
    y[0] = zr[0] + zi[0];
    y[m / 2] = zr[m / 2];
}

}  // namespace

RealFFTTables::RealFFTTables(int size) : n(size), m(size / 2) {
    int bits = 0;
    while ((1 << bits) < m) bits++;
    rev.resize(m);
    for (int i = 0; i < m; i++) rev[i] = ReverseBits(i, bits);
    twRe.assign(m, 0.0f);
    twIm.assign(m, 0.0f);
    for (int h = 4; h < m; h <<= 1)
        for (int j = 0; j < h; j++) {
            twRe[h + j] = float(std::cos(M_PI * j / h));
            twIm[h + j] = float(std::sin(M_PI * j / h));
        }
    spRe.resize(m / 2 + 1);
    spIm.resize(m / 2 + 1);
    for (int k = 0; k <= m / 2; k++) {
        spRe[k] = float(std::cos(2.0 * M_PI * k / n));
        spIm[k] = float(std::sin(2.0 * M_PI * k / n));
    }
}

namespace {

// Tables and scratch buffers for one window size N; built once per size, reused for every window.
struct RealTransform : RealFFTTables {
    int windowFunc = -1;         // the function whose weights `window` holds
    std::vector<float> window;   // n weights
    std::vector<float> re, im;   // m values each: the packed transform
    std::vector<float> power;    // m + 1 power values (bins 0 .. N/2), then their roots
    std::vector<float> rooted;   // m + 1
    std::vector<float> curve;    // m values: the transform of the rooted spectrum
    std::vector<float> clipped;  // m values: the clipped mean curve (enhancement)

    explicit RealTransform(int size) : RealFFTTables(size) {
        window.resize(n);
        re.resize(m);
        im.resize(m);
        power.resize(m + 1);
        rooted.resize(m + 1);
        curve.resize(m);
        clipped.resize(m);
    }

    void setWindow(int func) {
        if (func == windowFunc) return;
        // The weights are the factors WindowFunc applies, so weighted samples are identical.
        std::fill(window.begin(), window.end(), 1.0f);
        WindowFunc(func, n, window.data());
        windowFunc = func;
    }

    // In-place forward transform of the m packed values, already in bit-reversed order.
    void complexTransform() { transformStages(m, re.data(), im.data(), twRe.data(), twIm.data()); }

    // Packs the windowed samples x[0 .. n) in bit-reversed order and transforms them.
    void transformWindowed(const float* x) {
        const float* w = window.data();
        for (int j = 0; j < m; j++) {
            re[rev[j]] = x[2 * j] * w[2 * j];
            im[rev[j]] = x[2 * j + 1] * w[2 * j + 1];
        }
        complexTransform();
    }

    // power[k] = |X[k]|^2 for k = 0 .. m, X being the n-point transform of the packed real input.
    // With Z the packed transform: E[k] = (Z[k] + conj Z[m-k]) / 2 and O[k] = (Z[k] - conj Z[m-k]) / 2i
    // are the spectra of the even and odd samples; X[k] = E + W^k O and X[m-k] = conj(E - W^k O).
    void powerSpectrum() {
        splitPower(m, re.data(), im.data(), spRe.data(), spIm.data(), power.data());
    }

    // curve[k] = Y[k] for k < m, Y being the n-point transform of the real, even sequence
    // q[0 .. n) with q[j] = rooted[j] for j <= m and q[j] = rooted[n - j] above (real, like Y).
    void evenTransform() {
        const float* q = rooted.data();
        for (int j = 0; j < m / 2; j++) {
            re[rev[j]] = q[2 * j];
            im[rev[j]] = q[2 * j + 1];
        }
        for (int j = m / 2; j < m; j++) {
            re[rev[j]] = q[n - 2 * j];
            im[rev[j]] = q[n - 2 * j - 1];
        }
        complexTransform();
        splitEven(m, re.data(), im.data(), spRe.data(), spIm.data(), curve.data());
    }
};

// One transform per size and thread: the tables and scratch buffers are written by every call, so
// threads analysing songs at the same time each use their own.
RealTransform& realTransform(int n) {
    thread_local std::unique_ptr<RealTransform> cache[17];
    // Only powers of two share a slot; any other size would take the slot of the next one.
    if (!IsPowerOfTwo(n)) throw std::invalid_argument(std::to_string(n) + " is not a power of two");
    int bits = 0;
    while ((1 << bits) < n) bits++;
    if (!cache[bits]) cache[bits].reset(new RealTransform(n));
    return *cache[bits];
}

// out[i] = pow(p[i], 0.3333333432674408) within float rounding (almost always bit-identical).
// A float Newton iteration for x^(-1/3) from a bit-level first guess gives y; one Newton step in
// double refines r = x y^2 to the cube root; the exponent's distance from 1/3 contributes the
// factor x^(e - 1/3) = 1 + (e - 1/3) ln x (the next term is below 1e-13), with ln x from the float's
// exponent and a polynomial of its mantissa. Powers outside 1e-30 .. 1e30, zero, infinities and
// NaN take std::pow.
CORVISO_VECTOR_CLONES
void cubeRoots(const float* __restrict p, float* __restrict out, int count) {
    const double lnScale = (kCubeRootExponent - 1.0 / 3.0) * 0.6931471805599453;  // (e - 1/3) ln 2
    int special = 0;
    for (int i = 0; i < count; i++) {
        const float x = p[i];
        uint32_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        // bits / 3 through a float product (a few units off in the last place of the guess)
        const uint32_t guess = 0x54A23000u - uint32_t(int32_t(float(int32_t(bits)) * (1.0f / 3.0f)));
        float y;
        std::memcpy(&y, &guess, sizeof y);
        y = y * (4.0f - x * y * y * y) * (1.0f / 3.0f);
        y = y * (4.0f - x * y * y * y) * (1.0f / 3.0f);
        y = y * (4.0f - x * y * y * y) * (1.0f / 3.0f);
        const double xd = x, y2 = double(y) * double(y);
        double r = xd * y2;
        r += (xd - r * r * r) * y2 * (1.0 / 3.0);
        // log2 x: exponent plus log2 of the mantissa m in [1, 2) (polynomial, error 1.2e-4).
        const int exponent = int(bits >> 23) - 127;
        const uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F800000u;
        float mant;
        std::memcpy(&mant, &mantissaBits, sizeof mant);
        const float t = mant - 1.0f;
        const float log2x = float(exponent) + 1.1457996e-4f +
                            t * (1.4368749f + t * (-0.67088268f + t * (0.31226948f + t * -0.078440676f)));
        out[i] = float(r * (1.0 + lnScale * log2x));
        special |= int(x < 1e-30f) | int(!(x <= 1e30f));
    }
    if (special)
        for (int i = 0; i < count; i++)
            if (!(p[i] >= 1e-30f && p[i] <= 1e30f)) out[i] = float(std::pow(double(p[i]), kCubeRootExponent));
}

// The enhancement: out[t] = max(0, c[t] - c stretched by two at t), for t < half (even).
inline void subtractStretched(int half, const float* __restrict c, float* __restrict out) {
    for (int j = 0; j < half / 2; j++) {
        const float even = c[2 * j] - c[j];
        const float odd = c[2 * j + 1] - ((c[j] + c[j + 1]) / 2);
        out[2 * j] = even < 0.0f ? 0.0f : even;
        out[2 * j + 1] = odd < 0.0f ? 0.0f : odd;
    }
}

// Turns the per-window sums into the result: the mean over the windows, in dB for algorithm 0;
// for algorithm 3 the enhancement (clipped is scratch space of N/2 floats).
void finishAnalysis(int alg, int N, int windows, float* mProcessed, float* clipped) {
    const int half = N / 2;
    if (alg == 0) {
        for (int i = 0; i < half; i++)
            mProcessed[i] = float(10.0 * std::log10(mProcessed[i] / N / windows));
    } else {
        for (int i = 0; i < half; i++) mProcessed[i] /= windows;
    }

    if (alg == 3) {
        // Enhanced autocorrelation: clip at zero, then remove the curve stretched by a factor of
        // two, so that a peak's repetition at twice its lag cancels; clip again.
        for (int i = 0; i < half; i++) clipped[i] = mProcessed[i] < 0.0f ? 0.0f : mProcessed[i];
        subtractStretched(half, clipped, mProcessed);
    }
}

}  // namespace

// The transform core's stages with the recurrence's double twiddles from tables built once per size
// (thread-safe), bit for bit FFTReference. The inverse transforms the conjugate forward and conjugates the
// result: the recurrence of the negative angle gives exactly the conjugate twiddles, so the numbers are
// those of FFTReference's inverse. Sizes above 2^MaxFastBits use FFTReference itself.
void FFT(int NumSamples, bool InverseTransform, const float* RealIn, const float* ImagIn, float* RealOut,
         float* ImagOut) {
    if (!IsPowerOfTwo(NumSamples)) {
        throw std::invalid_argument(std::to_string(NumSamples) + " is not a power of two");
    }
    const int NumBits = NumberOfBitsNeeded(NumSamples);
    if (NumBits > MaxFastBits) {
        FFTReference(NumSamples, InverseTransform, RealIn, ImagIn, RealOut, ImagOut);
        return;
    }
    InitFFT();

    const RecurrenceTables& t = recurrenceTables(NumBits);
    const int* rev = t.rev.data();
    for (int i = 0; i < NumSamples; i++) {
        RealOut[rev[i]] = RealIn[i];
        ImagOut[rev[i]] = ImagIn ? (InverseTransform ? -ImagIn[i] : ImagIn[i]) : 0.0f;
    }
    transformStagesRecurrence(NumSamples, RealOut, ImagOut, t.re.data(), t.im.data());

    if (InverseTransform) {
        const float denom = (float)NumSamples;
        for (int i = 0; i < NumSamples; i++) {
            RealOut[i] /= denom;
            ImagOut[i] = -ImagOut[i] / denom;
        }
    }
}

// The N real samples are transformed as N/2 complex values z[n] = x[2n] + i x[2n+1]; the spectra
// of the even and odd samples are separated from Z and recombined into X (X = E + t^k O).
void PowerSpectrum(int NumSamples, const float* In, float* Out) {
    const int Half = NumSamples / 2;
    std::vector<float> tmpReal(Half > 0 ? Half : 1), tmpImag(Half > 0 ? Half : 1);
    std::vector<float> RealOut(Half > 0 ? Half : 1), ImagOut(Half > 0 ? Half : 1);

    for (int i = 0; i < Half; i++) {
        tmpReal[i] = In[2 * i];
        tmpImag[i] = In[2 * i + 1];
    }
    FFT(Half, false, tmpReal.data(), tmpImag.data(), RealOut.data(), ImagOut.data());

    const double theta = M_PI / Half;
    float wtemp = float(std::sin(0.5 * theta));
    const float wpr = -2.0f * wtemp * wtemp;
    const float wpi = float(std::sin(theta));
    float wr = 1.0f + wpr;
    float wi = wpi;

    for (int i = 1; i < Half / 2; i++) {
        const int i3 = Half - i;
        // Even part E[i] and odd part O[i] of the spectrum.
        float h1r = 0.5f * (RealOut[i] + RealOut[i3]);
        float h1i = 0.5f * (ImagOut[i] - ImagOut[i3]);
        float h2r = 0.5f * (ImagOut[i] + ImagOut[i3]);
        float h2i = -0.5f * (RealOut[i] - RealOut[i3]);
        // t O with the twiddle t = (wr, wi).
        float tr = wr * h2r - wi * h2i;
        float ti = wr * h2i + wi * h2r;
        float rt = h1r + tr, it = h1i + ti;
        Out[i] = rt * rt + it * it;
        rt = h1r - tr;
        it = h1i - ti;
        Out[i3] = rt * rt + it * it;  // |X[Half - i]| = |conj(E - t O)|

        wtemp = wr;
        wr = wr + wr * wpr - wi * wpi;
        wi = wi + wi * wpr + wtemp * wpi;
    }

    float dc = RealOut[0] + ImagOut[0];   // sum of all samples
    float nyq = RealOut[0] - ImagOut[0];  // alternating sum
    Out[0] = dc * dc + nyq * nyq;
    if (Half >= 2) {
        float rt = RealOut[Half / 2], it = ImagOut[Half / 2];
        Out[Half / 2] = rt * rt + it * it;
    }
}

RealFFT::RealFFT(int n) {
    if (!IsPowerOfTwo(n) || n < 4)
        throw std::invalid_argument("RealFFT size must be a power of two >= 4, not " + std::to_string(n));
    mTables.reset(new RealFFTTables(n));
    mRe.resize(n / 2);
    mIm.resize(n / 2);
}

RealFFT::~RealFFT() = default;

int RealFFT::size() const { return mTables->n; }

// The samples packed as z[j] = x[2j] + i x[2j+1], transformed (exponent +) and split into
// X[k] = E[k] + W^k O[k] and X[m-k] = conj(E[k] - W^k O[k]) as in splitPower; written out conjugated,
// which is the transform with the negative exponent of real samples.
namespace {

// |X[k]| * scale for k = 0 .. m from the packed transform: the powers of splitPower, then their roots (the
// same single-precision operations as the magnitudes of RealFFT::forward's bins, so equal bit for bit).
CORVISO_VECTOR_CLONES
void splitMagnitudes(int m, const float* zr, const float* zi, const float* wr, const float* wi, float scale,
                     float* mag) {
    splitPower(m, zr, zi, wr, wi, mag);
    for (int k = 0; k <= m; k++) mag[k] = std::sqrt(mag[k]) * scale;
}

}  // namespace

void RealFFT::magnitudes(const float* in, float scale, float* out) {
    const RealFFTTables& t = *mTables;
    const int m = t.m;
    if (m < 4) {
        std::vector<std::complex<float>> bins(m + 1);
        forward(in, bins.data());
        for (int k = 0; k <= m; k++)
            out[k] = std::sqrt(bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag()) * scale;
        return;
    }
    float* zr = mRe.data();
    float* zi = mIm.data();
    for (int j = 0; j < m; j++) {
        zr[t.rev[j]] = in[2 * j];
        zi[t.rev[j]] = in[2 * j + 1];
    }
    transformStages(m, zr, zi, t.twRe.data(), t.twIm.data());
    splitMagnitudes(m, zr, zi, t.spRe.data(), t.spIm.data(), scale, out);
}

void RealFFT::forward(const float* in, std::complex<float>* out) {
    const RealFFTTables& t = *mTables;
    const int m = t.m;
    float* zr = mRe.data();
    float* zi = mIm.data();
    if (m >= 4) {
        for (int j = 0; j < m; j++) {
            zr[t.rev[j]] = in[2 * j];
            zi[t.rev[j]] = in[2 * j + 1];
        }
        transformStages(m, zr, zi, t.twRe.data(), t.twIm.data());
    } else {
        float pr[2], pi[2];
        for (int j = 0; j < m; j++) {
            pr[j] = in[2 * j];
            pi[j] = in[2 * j + 1];
        }
        FFT(m, false, pr, pi, zr, zi);
    }
    for (int k = 1; k < (m + 1) / 2; k++) {
        const int c = m - k;
        const float er = 0.5f * (zr[k] + zr[c]), ei = 0.5f * (zi[k] - zi[c]);
        const float orr = 0.5f * (zi[k] + zi[c]), oi = -0.5f * (zr[k] - zr[c]);
        const float tr = t.spRe[k] * orr - t.spIm[k] * oi;
        const float ti = t.spRe[k] * oi + t.spIm[k] * orr;
        out[k] = std::complex<float>(er + tr, -(ei + ti));
        out[c] = std::complex<float>(er - tr, ei - ti);
    }
    out[0] = std::complex<float>(zr[0] + zi[0], 0.0f);
    out[m] = std::complex<float>(zr[0] - zi[0], 0.0f);
    if (m >= 2) out[m / 2] = std::complex<float>(zr[m / 2], -zi[m / 2]);
}

// The plain computation: full complex transforms, the power of every bin, pow for the roots.
int analysefrequenciesReference(int alg, int windowFunc, int windowSize, const float* mData, int mDataLen,
                                float* mProcessed) {
    if (windowSize < 32 || windowSize > 65536 || alg < 0 || alg > 3 || windowFunc < 0 || windowFunc > 3)
        return 0;
    if (mDataLen < windowSize) return 0;
    const int N = windowSize;
    const int half = N / 2;
    for (int i = 0; i < N; i++) mProcessed[i] = 0.0f;

    std::vector<float> in(N), out(N), out2(N), power(N);
    int windows = 0;
    for (int start = 0; start + N <= mDataLen; start += half) {
        for (int i = 0; i < N; i++) in[i] = mData[start + i];
        WindowFunc(windowFunc, N, in.data());

        if (alg == 0) {
            PowerSpectrum(N, in.data(), out.data());
            for (int i = 0; i < half; i++) mProcessed[i] += out[i];
        } else {
            FFTReference(N, false, in.data(), nullptr, out.data(), out2.data());
            for (int i = 0; i < N; i++) power[i] = out[i] * out[i] + out2[i] * out2[i];
            if (alg == 1) {
                for (int i = 0; i < N; i++) power[i] = float(std::sqrt(power[i]));
            } else {
                for (int i = 0; i < N; i++) power[i] = float(std::pow(power[i], kCubeRootExponent));
            }
            FFTReference(N, false, power.data(), nullptr, out.data(), out2.data());
            for (int i = 0; i < half; i++) mProcessed[i] += out[i];
        }
        windows++;
    }
    std::vector<float> clipped(half);
    finishAnalysis(alg, N, windows, mProcessed, clipped.data());
    return half;
}

void SinglePrecisionThirdPower(int count, const float* in, float* out) {
    if (count > 0) cubeRoots(in, out, count);
}

int analysefrequencies(int alg, int windowFunc, int windowSize, const float* mData, int mDataLen,
                       float* mProcessed) {
    if (windowSize < 32 || windowSize > 65536 || alg < 0 || alg > 3 || windowFunc < 0 || windowFunc > 3)
        return 0;
    if (mDataLen < windowSize) return 0;
    // Other sizes end the program in the transform with its message (the plain computation's).
    if (!IsPowerOfTwo(windowSize))
        return analysefrequenciesReference(alg, windowFunc, windowSize, mData, mDataLen, mProcessed);

    const int N = windowSize;
    const int half = N / 2;
    for (int i = 0; i < N; i++) mProcessed[i] = 0.0f;

    RealTransform& rt = realTransform(N);
    rt.setWindow(windowFunc);
    int windows = 0;
    for (int start = 0; start + N <= mDataLen; start += half) {
        rt.transformWindowed(mData + start);
        rt.powerSpectrum();
        const float* p = rt.power.data();
        if (alg == 0) {
            // As PowerSpectrum: bin 0 holds the squared DC value plus the squared Nyquist value.
            mProcessed[0] += p[0] + p[half];
            for (int i = 1; i < half; i++) mProcessed[i] += p[i];
        } else {
            float* q = rt.rooted.data();
            if (alg == 1) {
                for (int i = 0; i <= half; i++) q[i] = std::sqrt(p[i]);
            } else {
                cubeRoots(p, q, half + 1);
            }
            rt.evenTransform();
            const float* y = rt.curve.data();
            for (int i = 0; i < half; i++) mProcessed[i] += y[i];
        }
        windows++;
    }

    finishAnalysis(alg, N, windows, mProcessed, rt.clipped.data());
    return half;
}

}  // namespace corviso
