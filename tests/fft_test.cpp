// FFT, power spectrum, window functions and analysefrequencies, checked against a direct DFT and
// against signals whose results are known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FFT.h"

using namespace corviso;

namespace {

using cd = std::complex<double>;
// Output buffers are prefilled with this value, so an element that still equals it after a call
// was not written; refused calls and writes past the end are detected that way.
const float kSentinel = 12345.0f;

// X[k] = sum x[n] e^(sign * 2 pi i k n / N), in double.
std::vector<cd> directDft(const std::vector<cd>& x, int sign) {
    const int n = int(x.size());
    std::vector<cd> out(n);
    for (int k = 0; k < n; k++) {
        cd s = 0;
        // The factor repeats every n steps, so k * j is reduced modulo n first and the angle stays
        // below one full turn, where double precision loses least. With n = 4, k = 3, j = 3 the
        // product 9 becomes 1, a quarter turn.
        for (int j = 0; j < n; j++) s += x[j] * std::polar(1.0, sign * 2.0 * M_PI * double((long)k * j % n) / n);
        out[k] = s;
    }
    return out;
}

// A fixed seed makes the data repeatable from run to run; callers pass different seeds where they
// need unrelated vectors, such as a real and an imaginary part.
std::vector<float> randomFloats(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

// The period is in samples and need not be whole. The phase is computed afresh from i in double
// and rounded to float once, so no error builds up along the signal.
std::vector<float> sineWave(int n, double period, double amp = 1.0) {
    std::vector<float> v(n);
    for (int i = 0; i < n; i++) v[i] = float(amp * std::sin(2.0 * M_PI * i / period));
    return v;
}

// Looks only at the first len values, since the analysis fills just the lower half of its buffer
// with results. The strict comparison keeps the lowest index when values tie.
int argmax(const std::vector<float>& v, int len) {
    int best = 0;
    for (int i = 1; i < len; i++)
        if (v[i] > v[best]) best = i;
    return best;
}

}  // namespace

TEST(FFT, MatchesDirectDftOnRandomComplexData) {
    for (auto transform : {FFT, FFTReference})
    for (int n : {2, 4, 16, 256, 2048}) {
        SCOPED_TRACE(n);
        std::vector<float> re = randomFloats(n, 1), im = randomFloats(n, 2);
        std::vector<float> outRe(n), outIm(n);
        transform(n, false, re.data(), im.data(), outRe.data(), outIm.data());
        std::vector<cd> x(n);
        for (int i = 0; i < n; i++) x[i] = cd(re[i], im[i]);
        // Without the inverse flag, FFT uses the positive exponent, hence sign +1 here; a check
        // with the more common negative sign would fail on the imaginary parts.
        std::vector<cd> ref = directDft(x, +1);
        // The allowance grows with n because each bin sums n terms: 4e-6 for 2 points, about 4e-3
        // for 2048.
        const double tol = 2e-6 * n;
        for (int k = 0; k < n; k++) {
            EXPECT_NEAR(outRe[k], ref[k].real(), tol) << "bin " << k;
            EXPECT_NEAR(outIm[k], ref[k].imag(), tol) << "bin " << k;
        }
    }
}

// Equality is exact here, with no tolerance, so any change to the order of the arithmetic or to
// the way twiddles are produced in one of the two transforms can make this fail even if the result
// is just as accurate. Sizes run from 2 to 131072.
TEST(FFT, TableDrivenTransformIsBitIdenticalToTheReference) {
    for (int bits = 1; bits <= 17; bits++) {
        const int n = 1 << bits;
        std::vector<float> re = randomFloats(n, 20 + bits), im = randomFloats(n, 40 + bits);
        // Both directions are run with and without imaginary input, because a null pointer is a
        // permitted argument that both functions must treat alike.
        for (bool inverse : {false, true})
            for (const float* imag : {(const float*)im.data(), (const float*)nullptr}) {
                std::vector<float> aRe(n), aIm(n), bRe(n), bIm(n);
                FFT(n, inverse, re.data(), imag, aRe.data(), aIm.data());
                FFTReference(n, inverse, re.data(), imag, bRe.data(), bIm.data());
                ASSERT_EQ(aRe, bRe) << n << " inverse " << inverse;
                ASSERT_EQ(aIm, bIm) << n << " inverse " << inverse;
            }
    }
}

TEST(RealFFT, EqualsTheConjugateOfTheReferenceTransform) {
    // Every size from 4 to 65536: the fast real-input transform against the plain complex one.
    for (int bits = 2; bits <= 16; bits++) {
        const int n = 1 << bits;
        SCOPED_TRACE(n);
        const std::vector<float> x = randomFloats(n, 60 + bits);
        std::vector<float> re(n), im(n);
        FFTReference(n, false, x.data(), nullptr, re.data(), im.data());
        RealFFT fft(n);
        EXPECT_EQ(fft.size(), n);
        // The transform delivers n/2 + 1 bins, from DC to Nyquist inclusive; the one extra element
        // is a guard that must keep its sentinel.
        std::vector<std::complex<float>> bins(n / 2 + 2, std::complex<float>(kSentinel, kSentinel));
        fft.forward(x.data(), bins.data());
        double peak = 0.0;
        for (int k = 0; k <= n / 2; k++) peak = std::max(peak, double(std::abs(std::complex<float>(re[k], im[k]))));
        // Rounding error follows the largest bin and the number of butterfly stages, not the size
        // of the bin being checked, so a nearly empty bin gets the same absolute allowance as the
        // peak.
        const double tol = 1e-6 * peak * bits;
        for (int k = 0; k <= n / 2; k++) {
            ASSERT_NEAR(bins[k].real(), re[k], tol) << "bin " << k;
            // RealFFT uses the negative exponent and the reference the positive one. For real
            // input the two results are conjugates, so the real parts agree and the imaginary
            // parts change sign.
            ASSERT_NEAR(bins[k].imag(), -im[k], tol) << "bin " << k;
        }
        EXPECT_EQ(bins[n / 2 + 1], std::complex<float>(kSentinel, kSentinel));  // nothing past n/2 + 1 bins
    }
    // 2 is a power of two but lies below the smallest accepted size, 4; the other values are not
    // powers of two at all.
    for (int n : {0, 2, 3, 48, 1000}) EXPECT_THROW(RealFFT fft(n), std::invalid_argument) << n;
}

TEST(RealFFT, MagnitudesEqualThoseOfTheBinsBitForBit) {
    // The vectorised split and roots against forward's bins, |X| = sqrt(re^2 + im^2) * scale in single
    // precision, for every size (the small ones take forward's own path), random frames and silence.
    for (int bits = 2; bits <= 13; bits++) {
        const int n = 1 << bits;
        SCOPED_TRACE(n);
        RealFFT fft(n);
        // Seeds 0 and 1 give random frames, the first with scale 1 and the second with 2/n; seed 2
        // stands for a silent frame, whose magnitudes must come out as exact zeros.
        for (int seed : {0, 1, 2}) {
            const std::vector<float> x = seed == 2 ? std::vector<float>(n, 0.0f) : randomFloats(n, 90 + bits + seed);
            const float scale = seed == 0 ? 1.0f : 2.0f / n;
            std::vector<std::complex<float>> bins(n / 2 + 1);
            fft.forward(x.data(), bins.data());
            std::vector<float> mag(n / 2 + 2, kSentinel);
            fft.magnitudes(x.data(), scale, mag.data());
            for (int k = 0; k <= n / 2; k++) {
                // The comparison is exact, so the order of operations matters: squares, sum, root,
                // then scale. Moving the scale inside the root could round differently and break
                // the match.
                const float want = std::sqrt(bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag()) * scale;
                ASSERT_EQ(mag[k], want) << "bin " << k;
            }
            EXPECT_EQ(mag[n / 2 + 1], kSentinel);
        }
    }
}

TEST(FFT, NullImaginaryInputIsZeroAndInverseRoundTrips) {
    const int n = 1024;
    std::vector<float> x = randomFloats(n, 3), zeros(n, 0.0f);
    std::vector<float> aRe(n), aIm(n), bRe(n), bIm(n);
    FFT(n, false, x.data(), nullptr, aRe.data(), aIm.data());
    FFT(n, false, x.data(), zeros.data(), bRe.data(), bIm.data());
    EXPECT_EQ(aRe, bRe);
    EXPECT_EQ(aIm, bIm);

    std::vector<float> backRe(n), backIm(n);
    // The inverse call divides by n itself: the result is compared with x directly, without any
    // scaling here. Unscaled, it would be 1024 times too large.
    FFT(n, true, aRe.data(), aIm.data(), backRe.data(), backIm.data());
    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(backRe[i], x[i], 1e-5);
        EXPECT_NEAR(backIm[i], 0.0f, 1e-5);
    }
}

TEST(FFT, KnownSignals) {
    const int n = 64;
    std::vector<float> re(n), im(n);
    std::vector<float> impulse(n, 0.0f), dc(n, 0.5f), nyquist(n);
    impulse[0] = 1.0f;
    for (int i = 0; i < n; i++) nyquist[i] = (i % 2) ? -1.0f : 1.0f;

    // Only x[0] is non-zero and its factor is 1 for every k, so each bin is exactly one, with no
    // imaginary part.
    FFT(n, false, impulse.data(), nullptr, re.data(), im.data());
    for (int k = 0; k < n; k++) {
        EXPECT_NEAR(re[k], 1.0f, 1e-6);
        EXPECT_NEAR(im[k], 0.0f, 1e-6);
    }
    FFT(n, false, dc.data(), nullptr, re.data(), im.data());
    // All 64 samples of 0.5 add up in bin 0 to 32; in the other bins the rotating factors cancel.
    for (int k = 0; k < n; k++) EXPECT_NEAR(re[k], k == 0 ? 32.0f : 0.0f, 1e-5) << k;
    FFT(n, false, nyquist.data(), nullptr, re.data(), im.data());
    // Alternating signs match the factor of bin n/2 = 32, so all 64 terms add there and cancel
    // elsewhere.
    for (int k = 0; k < n; k++) EXPECT_NEAR(re[k], k == n / 2 ? 64.0f : 0.0f, 1e-5) << k;
}

TEST(FFT, BitReversal) {
    EXPECT_EQ(ReverseBits(1, 3), 4);
    EXPECT_EQ(ReverseBits(6, 3), 3);
    EXPECT_EQ(ReverseBits(0xB, 3), 6);  // bit 3 is dropped
    EXPECT_EQ(ReverseBits(1, 17), 1 << 16);
    std::vector<float> x(4, 0.0f), re(4), im(4);
    FFT(4, false, x.data(), nullptr, re.data(), im.data());  // builds the table
    // FastReverseBits is called only after a transform has run, because the global table is
    // created on demand. The FFT call above lets this test pass when it is run alone.
    ASSERT_NE(gFFTBitTable, nullptr);
    // For each width the indices are the two lowest, a third of the range and the highest. The
    // third gives alternating bits: for 10 bits it is 341, or 0101010101, which reverses to 682.
    for (int bits : {1, 2, 5, 10, 16})
        for (int i : {0, 1, (1 << bits) / 3, (1 << bits) - 1}) EXPECT_EQ(FastReverseBits(i, bits), ReverseBits(i, bits));
    EXPECT_EQ(FastReverseBits(3, 20), ReverseBits(3, 20));
}

// 1 is deliberately expected to be refused although it equals 2^0, in line with FFT throwing for
// size 1. 1 << 30 is the largest power of two a 32-bit int can hold.
TEST(FFT, PowerOfTwoChecks) {
    struct Case { int x, expected; };
    for (Case c : {Case{-4, 0}, Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 0}, Case{6, 0}, Case{1024, 1},
                   Case{1 << 30, 1}})
        EXPECT_EQ(IsPowerOfTwo(c.x), c.expected) << c.x;
    EXPECT_EQ(NumberOfBitsNeeded(2), 1);
    EXPECT_EQ(NumberOfBitsNeeded(2048), 11);
}

// Misused sizes throw with a message naming the size; nothing is written.
TEST(FFT, MisusedSizesThrow) {
    std::vector<float> x(64, 0.0f), re(64), im(64), out(64);
    // Turns the outcome of a call into text, so that a call that does not throw shows up as a
    // mismatch with "no exception". Only std::invalid_argument is caught; any other exception type
    // escapes and fails the test.
    const auto message = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message([&] { FFT(1, false, x.data(), nullptr, re.data(), im.data()); }), "1 is not a power of two");
    EXPECT_EQ(message([&] { FFT(12, false, x.data(), nullptr, re.data(), im.data()); }), "12 is not a power of two");
    // Called directly, this function has its own wording for size 1; through FFT the power-of-two
    // check comes first, so the message above differs.
    EXPECT_EQ(message([&] { NumberOfBitsNeeded(1); }), "Error: FFT called with size 1");
    // The power spectrum transforms N/2 points and reports that size.
    EXPECT_EQ(message([&] { PowerSpectrum(12, x.data(), out.data()); }), "6 is not a power of two");
    // A window size inside 32..65536 passes the range check and fails in the transform.
    EXPECT_EQ(message([&] { analysefrequencies(1, 3, 48, x.data(), 64, out.data()); }), "48 is not a power of two");
}

TEST(PowerSpectrum, ConstantInput) {
    const int n = 64;
    const float c = 0.75f;
    std::vector<float> in(n, c), out(n, kSentinel);
    PowerSpectrum(n, in.data(), out.data());
    // The samples sum to 64 * 0.75 = 48, so the power is 2304. Bin 0 also takes in the Nyquist
    // power, which is zero for a constant.
    EXPECT_NEAR(out[0], (n * c) * (n * c), 1e-3);
    for (int k = 1; k < n / 2; k++) EXPECT_NEAR(out[k], 0.0f, 1e-6) << k;
    for (int k = n / 2; k < n; k++) EXPECT_EQ(out[k], kSentinel) << "wrote past N/2 at " << k;
}

TEST(PowerSpectrum, EqualsSquaredMagnitudeOfDirectDft) {
    for (int n : {4, 8, 64, 2048}) {
        SCOPED_TRACE(n);
        std::vector<float> in = randomFloats(n, 7);
        const std::vector<float> copy = in;
        std::vector<float> out(n / 2);
        PowerSpectrum(n, in.data(), out.data());
        EXPECT_EQ(in, copy);
        std::vector<cd> x(in.begin(), in.end());
        std::vector<cd> X = directDft(x, +1);
        double scale = 0;
        for (int k = 0; k < n; k++) scale = std::max(scale, std::norm(X[k]));
        // The allowance is relative to the strongest bin's power, with a small floor added.
        const double tol = 1e-5 * scale + 1e-6;
        // Only n/2 values are returned, so Nyquist has no slot of its own and its power is added
        // to DC. Both bins are real for real input, so their real parts suffice. For n = 4 the two
        // outputs are X[0]^2 + X[2]^2 and |X[1]|^2.
        EXPECT_NEAR(out[0], X[0].real() * X[0].real() + X[n / 2].real() * X[n / 2].real(), tol);
        for (int k = 1; k < n / 2; k++) EXPECT_NEAR(out[k], std::norm(X[k]), tol) << "bin " << k;
    }
}

TEST(WindowFunc, NamesAndShapes) {
    EXPECT_EQ(NumWindowFuncs(), 4);
    EXPECT_STREQ(WindowFuncName(0), "Rectangular");
    EXPECT_STREQ(WindowFuncName(1), "Bartlett");
    EXPECT_STREQ(WindowFuncName(2), "Hamming");
    EXPECT_STREQ(WindowFuncName(3), "Hanning");
    EXPECT_STREQ(WindowFuncName(7), "Rectangular");
    EXPECT_STREQ(WindowFuncName(-1), "Rectangular");

    // An index outside 0..3 behaves like the rectangular window and leaves the samples exactly as
    // they were.
    for (int f : {0, 7, -1}) {
        std::vector<float> v = randomFloats(16, 9), copy = v;
        WindowFunc(f, 16, v.data());
        EXPECT_EQ(v, copy) << f;
    }

    std::vector<float> bart(8, 1.0f);
    WindowFunc(1, 8, bart.data());
    // With N/2 = 4 the weight rises as i/4 and then falls again from 1 at i = 4, so the last
    // sample gets 0.25 and the window is not symmetric about its middle.
    const float bartExpected[8] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f};
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(bart[i], bartExpected[i]) << i;
    std::vector<float> bartOdd(5, 1.0f);  // N/2 = 2: samples 0..3 weighted, the last one untouched
    WindowFunc(1, 5, bartOdd.data());
    const float bartOddExpected[5] = {0.0f, 0.5f, 1.0f, 0.5f, 1.0f};
    for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(bartOdd[i], bartOddExpected[i]) << i;

    const int n = 9;  // odd: the middle sample is the peak of both raised-cosine windows
    // The input is 2 rather than 1 to show that the weights multiply the samples in place; every
    // expected value below carries that factor.
    std::vector<float> hann(n, 2.0f), hamm(n, 2.0f), hann2(n, 2.0f);
    WindowFunc(3, n, hann.data());
    WindowFunc(2, n, hamm.data());
    WindowFunc(3, n, hann2.data());  // same weights after switching functions
    EXPECT_EQ(hann, hann2);
    EXPECT_NEAR(hann[0], 0.0f, 1e-7);
    EXPECT_NEAR(hann[n - 1], 0.0f, 1e-7);
    EXPECT_NEAR(hann[n / 2], 2.0f, 1e-6);
    // The Hamming window does not reach zero at its ends: 0.54 - 0.46 = 0.08.
    EXPECT_NEAR(hamm[0], 2 * 0.08f, 1e-6);
    EXPECT_NEAR(hamm[n - 1], 2 * 0.08f, 1e-6);
    EXPECT_NEAR(hamm[n / 2], 2.0f, 1e-6);
    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(hann[i], hann[n - 1 - i], 1e-6);  // symmetric
        // Dividing by n - 1 places both ends on zeros of the curve. For n = 9 and i = 2 the cosine
        // is 0, the weight 0.5 and the result 1.
        EXPECT_NEAR(hann[i], 2.0f * (0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1))), 1e-6);
    }
}

TEST(AnalyseFrequencies, RefusedCallsLeaveTheOutputUntouched) {
    struct Case { int alg, win, size, dataLen; };
    // Each row is refused for one argument: a size outside 32..65536, an unknown algorithm or
    // window, or fewer samples than one window needs. These return 0, unlike a size such as 48,
    // which is in range and throws.
    const Case cases[] = {
        {3, 3, 31, 4096},    {3, 3, 65537, 70000}, {3, 3, 16, 4096}, {4, 3, 2048, 4096}, {-1, 3, 2048, 4096},
        {3, 4, 2048, 4096},  {3, -1, 2048, 4096},  {3, 3, 2048, 2047}, {0, 0, 64, 0},
    };
    std::vector<float> data = randomFloats(70000, 11);
    for (const Case& c : cases) {
        // Larger than the largest size tried, 65537, so that even a call wrongly accepted would
        // clear memory inside this vector, where the loop below sees it.
        std::vector<float> out(70000, kSentinel);
        EXPECT_EQ(analysefrequencies(c.alg, c.win, c.size, data.data(), c.dataLen, out.data()), 0)
            << c.alg << " " << c.win << " " << c.size << " " << c.dataLen;
        for (float v : out) ASSERT_EQ(v, kSentinel);
    }
}

TEST(AnalyseFrequencies, ClearsTheWholeBufferAndReturnsHalf) {
    const int n = 64;
    std::vector<float> data = randomFloats(4 * n, 12);
    for (int alg = 0; alg <= 3; alg++) {
        // The caller must supply a full window of n floats although only n/2 are results, since
        // the upper half is cleared; the 8 extra elements guard the end.
        std::vector<float> out(n + 8, kSentinel);
        EXPECT_EQ(analysefrequencies(alg, 3, n, data.data(), int(data.size()), out.data()), n / 2) << alg;
        for (int i = n / 2; i < n; i++) EXPECT_EQ(out[i], 0.0f) << alg << " at " << i;
        for (int i = n; i < n + 8; i++) EXPECT_EQ(out[i], kSentinel) << alg << " wrote past the window at " << i;
    }
}

TEST(AnalyseFrequencies, CountsHalfOverlappingWindows) {
    // Only the first half-window carries signal: the result is the first window's curve divided by
    // the number of windows.
    const int n = 256;
    std::vector<float> data(4 * n, 0.0f);
    for (int i = 0; i < n / 2; i++) data[i] = 1.0f;
    std::vector<float> one(n), same(n), two(n);
    analysefrequencies(1, 0, n, data.data(), n, one.data());
    // A new window starts every n/2 = 128 samples and must fit entirely. 383 samples still hold
    // just one window; 384 hold a second, starting at 128, which sees only silence and therefore
    // halves the mean.
    analysefrequencies(1, 0, n, data.data(), n + n / 2 - 1, same.data());
    analysefrequencies(1, 0, n, data.data(), n + n / 2, two.data());
    // Without this, an analysis that returned all zeros would pass the comparisons below.
    ASSERT_GT(one[0], 1.0f);
    for (int i = 0; i < n / 2; i++) {
        EXPECT_FLOAT_EQ(same[i], one[i]) << i;
        EXPECT_NEAR(two[i], one[i] / 2, 1e-4 * std::fabs(one[i]) + 1e-6) << i;
    }
}

TEST(AnalyseFrequencies, SpectrumOfSilenceIsMinusInfinity) {
    std::vector<float> data(1024, 0.0f), out(256);
    ASSERT_EQ(analysefrequencies(0, 3, 256, data.data(), 1024, out.data()), 128);
    // Algorithm 0 returns decibels, and the logarithm of zero power is minus infinity. Callers
    // that draw or average the spectrum have to expect it.
    for (int i = 0; i < 128; i++) EXPECT_EQ(out[i], -std::numeric_limits<float>::infinity()) << i;
}

TEST(AnalyseFrequencies, SpectrumPeaksAtTheSineBin) {
    const int n = 1024;
    // A period of 32 samples fits 32 times into 1024. The Hanning window spreads some power into
    // the neighbouring bins, but the maximum stays at 32.
    std::vector<float> data = sineWave(4 * n, n / 32.0), out(n);  // exactly bin 32
    ASSERT_EQ(analysefrequencies(0, 3, n, data.data(), int(data.size()), out.data()), n / 2);
    EXPECT_EQ(argmax(out, n / 2), 32);
}

TEST(AnalyseFrequencies, EnhancedAutocorrelationIsNeverNegative) {
    std::vector<float> data = randomFloats(8192, 13);
    std::vector<float> tone = sineWave(8192, 100.0);
    // Noise is mixed into the tone so that the curve has irregular dips as well as peaks; the
    // clipping at zero has to hold for both.
    for (int i = 0; i < 8192; i++) data[i] = 0.3f * data[i] + tone[i];
    for (int win = 0; win <= 3; win++) {
        std::vector<float> out(2048);
        ASSERT_EQ(analysefrequencies(3, win, 2048, data.data(), 8192, out.data()), 1024);
        for (int i = 0; i < 1024; i++) ASSERT_GE(out[i], 0.0f) << "window " << win << " lag " << i;
    }
}

TEST(AnalyseFrequencies, EnhancedAutocorrelationOfAPureTone) {
    // A sine of period P: the peak is at lag P for short periods; for P = 256 the Hanning window
    // (tapering 2048 samples) pulls the maximum two lags lower. The enhancement leaves exact zeros
    // at lag 0 and at twice the period.
    struct Case { int period, peakLag; };
    for (Case c : {Case{64, 64}, Case{128, 128}, Case{256, 254}}) {
        SCOPED_TRACE(c.period);
        std::vector<float> data = sineWave(4 * 2048, c.period), out(2048);
        ASSERT_EQ(analysefrequencies(3, 3, 2048, data.data(), int(data.size()), out.data()), 1024);
        EXPECT_EQ(argmax(out, 1024), c.peakLag);
        // Where the maximum is shifted, as for period 256, the value at the true period must still
        // be within 5 percent of it.
        EXPECT_GT(out[c.period], 0.95f * out[c.peakLag]);
        // The enhancement subtracts the curve stretched to twice its lag and clips at zero. Lag 0
        // loses its own value; at lag 128 of a 64-sample tone the value at lag 64 is subtracted,
        // which is the larger one, so clipping gives an exact zero and equality can be tested.
        for (int lag : {0, 1, 2, 2 * c.period - 1, 2 * c.period, 2 * c.period + 1}) EXPECT_EQ(out[lag], 0.0f) << lag;
    }
}

TEST(AnalyseFrequencies, AutocorrelationsPeakAtThePeriod) {
    std::vector<float> data = sineWave(4096, 100.0);
    for (int alg : {1, 2}) {
        std::vector<float> out(1024);
        ASSERT_EQ(analysefrequencies(alg, 3, 1024, data.data(), 4096, out.data()), 512);
        EXPECT_EQ(argmax(out, 512), 0) << alg;  // zero lag is the largest autocorrelation value
        // The search covers half a period to one and a half, which leaves out the larger maximum
        // at lag 0 and the repeat at lag 200. Starting from 50 keeps the first comparison inside
        // that range.
        int best = 50;
        for (int i = 50; i < 150; i++)
            if (out[i] > out[best]) best = i;
        EXPECT_NEAR(best, 100, 1) << alg;
    }
}
