// The fast analysis (analysefrequencies: half-size real transforms, table twiddles, fast cube root)
// against a direct computation in double precision (plain DFT sums, std::pow) and against the plain
// single-precision computation (analysefrequenciesReference), on random data for every algorithm,
// window function and a range of sizes. Differences must stay at the level of float rounding.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "FFT.h"

using namespace corviso;

namespace {

const double kThird = 0.3333333432674408;
const float kSentinel = 12345.0f;

std::vector<float> randomFloats(int n, unsigned seed, float amplitude) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

// X[k] = sum_j x[j] e^(+2 pi i k j / n) in double: the sums written out (up to 256 points), or
// for larger n (or inside the recursion) the textbook split into even and odd samples.
std::vector<std::complex<double>> transform(const std::vector<std::complex<double>>& x, bool top = true) {
    const int n = int(x.size());
    std::vector<std::complex<double>> out(n);
    if (n <= 16 || (top && n <= 256)) {
        std::vector<std::complex<double>> unit(n);
        for (int i = 0; i < n; i++) unit[i] = std::polar(1.0, 2 * M_PI * i / n);
        for (int k = 0; k < n; k++)
            for (int j = 0; j < n; j++) out[k] += x[j] * unit[(long long)k * j % n];
        return out;
    }
    std::vector<std::complex<double>> even(n / 2), odd(n / 2);
    for (int j = 0; j < n / 2; j++) {
        even[j] = x[2 * j];
        odd[j] = x[2 * j + 1];
    }
    even = transform(even, false);
    odd = transform(odd, false);
    for (int k = 0; k < n / 2; k++) {
        const std::complex<double> t = std::polar(1.0, 2 * M_PI * k / n) * odd[k];
        out[k] = even[k] + t;
        out[k + n / 2] = even[k] - t;
    }
    return out;
}

// The analysis written out directly: for every window the transform of the windowed samples, the
// power of every bin, its root, the transform of the rooted spectrum; mean over the windows; the
// enhancement. All in double. Algorithm 0 is returned as the mean power (before the dB
// conversion) to compare linear values.
std::vector<double> directAnalysis(int alg, int windowFunc, int n, const std::vector<float>& data) {
    const int half = n / 2;
    std::vector<double> sum(half, 0.0), power(n);
    int windows = 0;
    for (int start = 0; start + n <= int(data.size()); start += half) {
        std::vector<float> x(data.begin() + start, data.begin() + start + n);
        WindowFunc(windowFunc, n, x.data());  // the weighted samples are floats in both computations
        const std::vector<std::complex<double>> X = transform({x.begin(), x.end()});
        for (int k = 0; k < n; k++) power[k] = std::norm(X[k]);
        if (alg == 0) {
            sum[0] += power[0] + power[half];  // DC and Nyquist share bin 0
            for (int k = 1; k < half; k++) sum[k] += power[k];
        } else {
            std::vector<std::complex<double>> rooted(n);
            for (int k = 0; k < n; k++) rooted[k] = alg == 1 ? std::sqrt(power[k]) : std::pow(power[k], kThird);
            const std::vector<std::complex<double>> Y = transform(rooted);
            for (int k = 0; k < half; k++) sum[k] += Y[k].real();
        }
        windows++;
    }
    for (double& v : sum) v /= windows;
    if (alg == 3) {
        for (double& v : sum) v = std::max(v, 0.0);
        std::vector<double> c = sum;
        for (int t = 0; t < half; t++) {
            sum[t] -= (t % 2 == 0) ? c[t / 2] : (c[(t - 1) / 2] + c[(t + 1) / 2]) / 2;
            sum[t] = std::max(sum[t], 0.0);
        }
    }
    return sum;
}

// Largest difference between a result and the direct one, relative to the largest direct value.
// Float rounding in transforms of n points leaves up to about 1e-7 * log2(n) (the plain
// single-precision computation reaches 0.5e-7 * log2(n) on these data).
double relativeError(int alg, int n, const std::vector<float>& got, const std::vector<double>& direct) {
    double scale = 0, worst = 0;
    for (double v : direct) scale = std::max(scale, std::fabs(v));
    for (int k = 0; k < n / 2; k++) {
        const double value = alg == 0 ? std::pow(10.0, got[k] / 10.0) * n : got[k];  // undo the dB
        worst = std::max(worst, std::fabs(value - direct[k]));
    }
    return scale > 0 ? worst / scale : worst;
}

}  // namespace

TEST(FastPath, MatchesTheDirectComputationOnRandomData) {
    struct Case { int size, dataLen; float amplitude; };
    // One window, two and a bit, several; quiet, loud and plain levels.
    const Case cases[] = {{32, 32, 1.0f}, {64, 200, 1e-3f}, {256, 700, 1.0f}, {1024, 2048, 40.0f}, {2048, 4410, 0.5f}};
    unsigned seed = 1;
    for (const Case& c : cases) {
        const std::vector<float> data = randomFloats(c.dataLen, seed++, c.amplitude);
        const double bound = 2e-7 * std::log2(double(c.size));
        for (int win = 0; win <= 3; win++) {
            if (c.size >= 2048 && win != 3) continue;  // the analyzer's case; keeps the direct sums short
            for (int alg = 0; alg <= 3; alg++) {
                SCOPED_TRACE(testing::Message() << "size " << c.size << " window " << win << " alg " << alg);
                const std::vector<double> direct = directAnalysis(alg, win, c.size, data);
                std::vector<float> fast(c.size + 4, kSentinel), plain(c.size + 4, kSentinel);
                ASSERT_EQ(analysefrequencies(alg, win, c.size, data.data(), c.dataLen, fast.data()), c.size / 2);
                ASSERT_EQ(analysefrequenciesReference(alg, win, c.size, data.data(), c.dataLen, plain.data()),
                          c.size / 2);
                const double fastError = relativeError(alg, c.size, fast, direct);
                const double plainError = relativeError(alg, c.size, plain, direct);
                EXPECT_LT(fastError, bound) << "plain computation: " << plainError;
                EXPECT_LT(plainError, bound);
                for (int i = c.size / 2; i < c.size; i++) ASSERT_EQ(fast[i], 0.0f) << i;
                for (int i = c.size; i < c.size + 4; i++) ASSERT_EQ(fast[i], kSentinel) << "overrun at " << i;
                if (alg == 3) {
                    for (int i = 0; i < c.size / 2; i++) ASSERT_GE(fast[i], 0.0f) << i;
                }
            }
        }
    }
}

TEST(FastPath, LargeWindowsMatchTheDirectComputation) {
    struct Case { int size, dataLen; std::vector<int> algs; };
    const Case cases[] = {{4096, 6144, {0, 1, 2, 3}}, {65536, 65536, {0, 3}}};
    for (const Case& c : cases) {
        const std::vector<float> data = randomFloats(c.dataLen, unsigned(c.size), 0.5f);
        const double bound = 2e-7 * std::log2(double(c.size));
        for (int alg : c.algs) {
            SCOPED_TRACE(testing::Message() << "size " << c.size << " alg " << alg);
            const std::vector<double> direct = directAnalysis(alg, 3, c.size, data);
            std::vector<float> fast(c.size);
            ASSERT_EQ(analysefrequencies(alg, 3, c.size, data.data(), c.dataLen, fast.data()), c.size / 2);
            EXPECT_LT(relativeError(alg, c.size, fast, direct), bound);
        }
    }
}

TEST(FastPath, SilenceGivesExactZeros) {
    std::vector<float> data(4096, 0.0f), out(2048, kSentinel);
    for (int alg = 1; alg <= 3; alg++) {
        ASSERT_EQ(analysefrequencies(alg, 3, 2048, data.data(), 4096, out.data()), 1024);
        for (int i = 0; i < 2048; i++) ASSERT_EQ(out[i], 0.0f) << "alg " << alg << " at " << i;
    }
}

TEST(FastPath, WindowSizesAndFunctionsCanAlternate) {
    // Tables are kept per size and weights per function: switching back gives the same results.
    const std::vector<float> data = randomFloats(8192, 7, 1.0f);
    std::vector<float> first(2048), again(2048), other(1024);
    analysefrequencies(3, 3, 2048, data.data(), 8192, first.data());
    analysefrequencies(3, 1, 1024, data.data(), 8192, other.data());
    analysefrequencies(2, 2, 2048, data.data(), 8192, again.data());
    analysefrequencies(3, 3, 2048, data.data(), 8192, again.data());
    EXPECT_EQ(first, again);
}

TEST(FastPath, ThirdPowerEqualsPowWithinRounding) {
    // Powers across the whole float range, the edges and the special values: at most one unit in
    // the last place away from float(pow(x, e)), and almost always identical.
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> exponent(-45.0, 38.5);
    std::vector<float> in(200000);
    for (float& x : in) x = float(std::pow(10.0, exponent(gen)));
    const float edges[] = {0.0f, FLT_MIN, FLT_MAX, FLT_TRUE_MIN, 1e-30f, 1e30f, 1.0f, 8.0f, 2048.0f * 2048.0f,
                           std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    in.insert(in.end(), std::begin(edges), std::end(edges));
    std::vector<float> out(in.size());
    SinglePrecisionThirdPower(int(in.size()), in.data(), out.data());
    int differing = 0;
    for (size_t i = 0; i < in.size(); i++) {
        const float expected = float(std::pow(double(in[i]), kThird));
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(out[i]));
            continue;
        }
        if (out[i] == expected) continue;
        differing++;
        EXPECT_LE(std::fabs(out[i] - expected), std::nextafter(expected, FLT_MAX) - expected) << in[i];
    }
    EXPECT_LT(differing, 20) << "of " << in.size();
}
