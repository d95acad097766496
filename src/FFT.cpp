#include "FFT.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int** gFFTBitTable = nullptr;

int IsPowerOfTwo(int x) {
    if (x < 2) return 0;
    return (x & (x - 1)) == 0 ? 1 : 0;
}

int NumberOfBitsNeeded(int PowerOfTwo) {
    if (PowerOfTwo < 2) {
        std::fprintf(stderr, "Error: FFT called with size %d\n", PowerOfTwo);
        std::exit(1);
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
    if (gFFTBitTable) return;  // built once, kept for the whole run
    gFFTBitTable = new int*[MaxFastBits];
    for (int b = 1; b <= MaxFastBits; b++) {
        int len = 1 << b;
        gFFTBitTable[b - 1] = new int[len];
        for (int i = 0; i < len; i++) gFFTBitTable[b - 1][i] = ReverseBits(i, b);
    }
}

int FastReverseBits(int i, int NumBits) {
    if (NumBits <= MaxFastBits) return gFFTBitTable[NumBits - 1][i];
    return ReverseBits(i, NumBits);
}

void FFTReference(int NumSamples, bool InverseTransform, const float* RealIn, const float* ImagIn, float* RealOut,
         float* ImagOut) {
    if (!IsPowerOfTwo(NumSamples)) {
        std::fprintf(stderr, "%d is not a power of two\n", NumSamples);
        std::exit(1);
    }
    if (!gFFTBitTable) InitFFT();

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

namespace {

// Twiddle factors of every stage, BlockSize = 2^s, for s = 1..MaxFastBits: element n of a stage
// holds exactly the (cos, sin) pair that the recurrence in FFTReference produces at step n, so
// the table-driven transform gives bit-identical results. Built on demand, one set per direction.
struct TwiddleStage {
    std::vector<double> re, im;
};
std::vector<TwiddleStage> gTwiddles[2];

const TwiddleStage& twiddles(bool inverse, int stage) {
    std::vector<TwiddleStage>& all = gTwiddles[inverse ? 1 : 0];
    if (all.empty()) all.resize(MaxFastBits + 1);
    TwiddleStage& t = all[stage];
    if (t.re.empty()) {
        const int BlockSize = 1 << stage;
        const int BlockEnd = BlockSize / 2;
        double angle_numerator = 2.0 * M_PI;
        if (inverse) angle_numerator = -angle_numerator;
        double delta_angle = angle_numerator / (double)BlockSize;
        double sm2 = std::sin(-2 * delta_angle);
        double sm1 = std::sin(-delta_angle);
        double cm2 = std::cos(-2 * delta_angle);
        double cm1 = std::cos(-delta_angle);
        double w = 2 * cm1;
        double ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
        t.re.resize(BlockEnd);
        t.im.resize(BlockEnd);
        for (int n = 0; n < BlockEnd; n++) {
            double ar0 = w * ar1 - ar2;
            ar2 = ar1;
            ar1 = ar0;
            double ai0 = w * ai1 - ai2;
            ai2 = ai1;
            ai1 = ai0;
            t.re[n] = ar0;
            t.im[n] = ai0;
        }
    }
    return t;
}

}  // namespace

// Same arithmetic as FFTReference, with the twiddle factors taken from tables instead of being
// recomputed for every block. Larger transforms use FFTReference itself.
void FFT(int NumSamples, bool InverseTransform, const float* RealIn, const float* ImagIn, float* RealOut,
         float* ImagOut) {
    if (!IsPowerOfTwo(NumSamples)) {
        std::fprintf(stderr, "%d is not a power of two\n", NumSamples);
        std::exit(1);
    }
    const int NumBits = NumberOfBitsNeeded(NumSamples);
    if (NumBits > MaxFastBits) {
        FFTReference(NumSamples, InverseTransform, RealIn, ImagIn, RealOut, ImagOut);
        return;
    }
    if (!gFFTBitTable) InitFFT();

    const int* rev = gFFTBitTable[NumBits - 1];
    for (int i = 0; i < NumSamples; i++) {
        RealOut[rev[i]] = RealIn[i];
        ImagOut[rev[i]] = ImagIn ? ImagIn[i] : 0.0f;
    }

    for (int stage = 1; stage <= NumBits; stage++) {
        const int BlockSize = 1 << stage;
        const int BlockEnd = BlockSize / 2;
        const TwiddleStage& t = twiddles(InverseTransform, stage);
        const double* twr = t.re.data();
        const double* twi = t.im.data();
        for (int i = 0; i < NumSamples; i += BlockSize) {
            float* re0 = RealOut + i;
            float* im0 = ImagOut + i;
            float* re1 = re0 + BlockEnd;
            float* im1 = im0 + BlockEnd;
            for (int n = 0; n < BlockEnd; n++) {
                float tr = float(twr[n] * re1[n] - twi[n] * im1[n]);
                float ti = float(twr[n] * im1[n] + twi[n] * re1[n]);
                re1[n] = re0[n] - tr;
                im1[n] = im0[n] - ti;
                re0[n] += tr;
                im0[n] += ti;
            }
        }
    }

    if (InverseTransform) {
        float denom = (float)NumSamples;
        for (int i = 0; i < NumSamples; i++) {
            RealOut[i] /= denom;
            ImagOut[i] /= denom;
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
// function or the size changes; the weights are the same floats the formula gives.
struct WindowCache {
    int func = -1, size = -1;
    std::vector<float> weights;
};
WindowCache gWindowCache;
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

int analysefrequencies(int alg, int windowFunc, int windowSize, const float* mData, int mDataLen,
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
            FFT(N, false, in.data(), nullptr, out.data(), out2.data());
            for (int i = 0; i < N; i++) power[i] = out[i] * out[i] + out2[i] * out2[i];
            if (alg == 1) {
                for (int i = 0; i < N; i++) power[i] = float(std::sqrt(power[i]));
            } else {
                // Cube root as the single-precision 1/3 gives it.
                const double e = 0.3333333432674408;
                for (int i = 0; i < N; i++) power[i] = float(std::pow(power[i], e));
            }
            FFT(N, false, power.data(), nullptr, out.data(), out2.data());
            for (int i = 0; i < half; i++) mProcessed[i] += out[i];
        }
        windows++;
    }

    if (alg == 0) {
        for (int i = 0; i < half; i++)
            mProcessed[i] = float(10.0 * std::log10(mProcessed[i] / N / windows));
    } else {
        for (int i = 0; i < half; i++) mProcessed[i] /= windows;
    }

    if (alg == 3) {
        // Enhanced autocorrelation: clip at zero, then remove the curve stretched by a factor of
        // two, so that a peak's repetition at twice its lag cancels; clip again.
        for (int i = 0; i < half; i++)
            if (mProcessed[i] < 0.0f) mProcessed[i] = 0.0f;
        std::vector<float> clipped(mProcessed, mProcessed + half);
        for (int i = 0; i < half; i++) {
            if ((i % 2) == 0)
                mProcessed[i] -= clipped[i / 2];
            else
                mProcessed[i] -= ((clipped[i / 2] + clipped[(i + 1) / 2]) / 2);
        }
        for (int i = 0; i < half; i++)
            if (mProcessed[i] < 0.0f) mProcessed[i] = 0.0f;
    }
    return half;
}
