// Radix-2 FFT, power spectrum, window functions and the spectral / periodicity analysis of a
// stretch of mono samples.
//
// Use:
//  1. FFT(2048, false, re, nullptr, outRe, outIm);  // complex transform, sizes are powers of two >= 2
//  2. PowerSpectrum(2048, in, power);               // 1024 values: |X[k]|^2, power[0] = DC^2 + Nyquist^2
//  3. WindowFunc(3, 2048, buf);                      // 0 Rectangular, 1 Bartlett, 2 Hamming, 3 Hanning
//  4. float curve[2048];
//     int n = analysefrequencies(3, 3, 2048, samples, 4410, curve);
//                                  // n = 1024 values averaged over half-overlapping windows; 0 = refused.
//                                  // alg 0: power spectrum in dB, index = FFT bin (k * rate / N Hz)
//                                  // alg 1: autocorrelation of the magnitude spectrum, index = lag
//                                  // alg 2: generalised autocorrelation (cube root of the power)
//                                  // alg 3: alg 2 "enhanced": clipped, minus itself stretched by 2
//     analysefrequenciesReference(3, 3, 2048, samples, 4410, curve);  // same curve, plainly computed
//  5. RealFFT fft(4096);  fft.forward(frame, bins);  // 2049 complex bins of 4096 real samples, many
//                                                    // frames of one size (the accurate engine)
//     fft.magnitudes(frame, 2.0f / 2048, mag);       // 2049 magnitudes |X[k]| * scale, vectorised
//
// Every transform here is safe to run on several threads at once. analysefrequencies keeps, per window
// size and thread, its twiddle tables, window weights and scratch buffers (built on first use) and
// allocates nothing per window: about 8 us per 2048-sample window on a current x86-64 core, six to
// ten times less than the plain computation.
//
// The enhanced autocorrelation (alg 3) follows T. Tolonen and M. Karjalainen, "A computationally
// efficient multipitch analysis model", IEEE Trans. Speech and Audio Processing 8(6), 2000.
// The forward transform uses the positive exponent, X[k] = sum x[n] e^(+2 pi i k n / N), without
// scaling; the inverse uses the negative exponent and divides by N.
// A transform size that is not a power of two throws std::invalid_argument ("12 is not a power of two").
#pragma once

#include <complex>
#include <memory>
#include <vector>

namespace corviso {

// Bit-reversal tables for 1..MaxFastBits bits, built once on the first FFT call (by any thread),
// read-only afterwards, never freed.
extern int** gFFTBitTable;
const int MaxFastBits = 16;

// 1 when x > 1 and x is a power of two, else 0.
int IsPowerOfTwo(int x);
// log2 of a power of two; below 2 throws std::invalid_argument("Error: FFT called with size 1").
int NumberOfBitsNeeded(int PowerOfTwo);
// index with its lowest NumBits bits reversed; higher bits are dropped.
int ReverseBits(int index, int NumBits);
// As ReverseBits, from gFFTBitTable for NumBits <= MaxFastBits (the table must exist).
int FastReverseBits(int i, int NumBits);
// Builds gFFTBitTable (once; later calls, from any thread, do nothing).
void InitFFT();

// Out-of-place complex transform of NumSamples points. ImagIn may be null (all zero imaginary part).
// Outputs must not overlap the inputs. Runs the radix-2 stages of the one transform core (shared with
// analysefrequencies and RealFFT) with double twiddles from tables that are built once per size, by the
// first caller of any thread, and only read afterwards: threads may transform at the same time, and the
// results are those of FFTReference bit for bit.
void FFT(int NumSamples, bool InverseTransform, const float* RealIn, const float* ImagIn, float* RealOut,
         float* ImagOut);

// The plain transform with the twiddle recurrence evaluated inside the butterfly loop. Kept as the
// reference for tests and benchmarks.
void FFTReference(int NumSamples, bool InverseTransform, const float* RealIn, const float* ImagIn,
                  float* RealOut, float* ImagOut);

// Tables of the real-input transform of n points: bit reversal and stage twiddles of the n/2-point
// complex transform, split twiddles (FFT.cpp). Shared by RealFFT and analysefrequencies.
struct RealFFTTables {
    explicit RealFFTTables(int n);
    int n;                            // real points, a power of two
    int m;                            // complex points, n / 2
    std::vector<int> rev;             // bit reversal of m points
    std::vector<float> twRe, twIm;    // stage twiddles: [h + j] = e^(+i pi j / h), 0 <= j < h, h = 4 .. m/2
    std::vector<float> spRe, spIm;    // split twiddles: [k] = e^(+2 pi i k / n), 0 <= k <= m/2
};

// The fast transform of real samples for code that transforms many frames of one size (the accurate
// engine's spectrogram): one n/2-point complex transform with table twiddles plus the split into the
// spectrum of the real input, without allocating per call.
//   RealFFT fft(4096);  fft.forward(frame, bins);  // 2049 bins; |bins[k]| as |X[k]| of FFT
// forward writes the n/2 + 1 bins X[k] = sum in[t] e^(-2 pi i k t / n) (the negative exponent: the
// conjugates of FFT's bins; magnitudes are the same). Equal to FFTReference within float rounding.
// One object per thread (it keeps scratch buffers). A size that is not a power of two >= 4 throws
// std::invalid_argument.
class RealFFT {
public:
    explicit RealFFT(int n);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;
    int size() const;
    void forward(const float* in, std::complex<float>* out);
    // out[k] = |X[k]| * scale for the n/2 + 1 bins, equal bit for bit to sqrt(re^2 + im^2) * scale of
    // forward's bins (the split and the roots vectorised): fft.magnitudes(frame, 2.0f / 2048, mag);
    void magnitudes(const float* in, float scale, float* out);

private:
    std::unique_ptr<RealFFTTables> mTables;
    std::vector<float> mRe, mIm;  // the packed transform
};

// Power spectrum of NumSamples (power of two >= 4) real samples; writes NumSamples/2 values:
// Out[k] = |X[k]|^2 for 1 <= k < N/2, Out[0] = X[0]^2 + X[N/2]^2. No scaling.
void PowerSpectrum(int NumSamples, const float* In, float* Out);

// Number of window functions: 4.
int NumWindowFuncs();
// "Rectangular", "Bartlett", "Hamming", "Hanning"; any number other than 1..3 is "Rectangular".
const char* WindowFuncName(int whichFunction);
// Multiplies NumSamples samples in place by the window; numbers other than 1..3 change nothing.
void WindowFunc(int whichFunction, int NumSamples, float* in);

// Averages algorithm `alg` (0..3) over the windows of windowSize samples (hop windowSize/2) that fit
// in mData[0..mDataLen). mProcessed needs room for windowSize floats; all are cleared, the first
// windowSize/2 hold the result. Returns windowSize/2, or 0 without touching mProcessed when
// windowSize is outside 32..65536, alg or windowFunc outside 0..3, or mDataLen < windowSize.
// Computed with real-input transforms of half size, table twiddles and a fast cube root, without
// allocating per window; equal to analysefrequenciesReference within float rounding.
int analysefrequencies(int alg, int windowFunc, int windowSize, const float* mData, int mDataLen,
                       float* mProcessed);

// The same analysis computed plainly (full complex FFTReference transforms, the power of every bin,
// std::pow for the cube root). Kept as the reference for tests and benchmarks.
int analysefrequenciesReference(int alg, int windowFunc, int windowSize, const float* mData, int mDataLen,
                                float* mProcessed);

// out[i] = pow(in[i], 0.3333333432674408) (the single-precision value of 1/3) for `count` floats,
// within float rounding; the root analysefrequencies takes of the power spectrum.
void SinglePrecisionThirdPower(int count, const float* in, float* out);

}  // namespace corviso
