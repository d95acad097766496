// Differential fuzz target: the fast analysefrequencies against the plain reference computation.
// Input: byte 0 algorithm, byte 1 window function, byte 2 window size (32 .. 4096), then 16-bit
// samples (normalised like decoded audio). Both must refuse or accept the same calls, never
// write past windowSize floats (a sentinel after the buffer), and agree within float rounding:
// within a thousandth of the curve's largest value (algorithm 0 compared as linear power,
// algorithm 3 against the largest value of the curve it enhances).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FFT.h"

using namespace corviso;

namespace {
const float kSentinel = 12345.0f;

// Algorithm 0 yields decibels; compare the power they stand for.
double linear(int alg, float v) { return alg == 0 ? (std::isinf(v) && v < 0 ? 0.0 : std::pow(10.0, v / 10.0)) : v; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int alg = data[0] % 5;         // 4 is outside 0..3: must be refused
    const int windowFunc = data[1] % 5;  // likewise
    const int windowSize = 32 << (data[2] % 8);
    data += 3;
    size -= 3;
    const int n = static_cast<int>(size / 2);
    std::vector<float> samples(n > 0 ? n : 1);
    for (int i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, data + 2 * i, 2);
        samples[i] = v / 32768.0f;
    }
    std::vector<float> fast(windowSize + 1, kSentinel), ref(windowSize + 1, kSentinel);
    const int rf = analysefrequencies(alg, windowFunc, windowSize, samples.data(), n, fast.data());
    const int rr = analysefrequenciesReference(alg, windowFunc, windowSize, samples.data(), n, ref.data());
    if (rf != rr) abort();
    if (fast[windowSize] != kSentinel || ref[windowSize] != kSentinel) abort();
    if (rf == 0) {
        for (int i = 0; i < windowSize; ++i)
            if (fast[i] != kSentinel) abort();
        return 0;
    }
    if (rf != windowSize / 2) abort();
    // Rounding scales with the curve before enhancement: algorithm 3 subtracts nearly equal
    // values, so its result is compared against the largest value of algorithm 2.
    std::vector<float> scale(windowSize);
    if (alg == 3) analysefrequenciesReference(2, windowFunc, windowSize, samples.data(), n, scale.data());
    const std::vector<float>& scaleCurve = alg == 3 ? scale : ref;
    double maxv = 0;
    for (int i = 0; i < rf; ++i) maxv = std::max(maxv, std::fabs(linear(alg == 3 ? 2 : alg, scaleCurve[i])));
    for (int i = 0; i < rf; ++i) {
        const double a = linear(alg, fast[i]), b = linear(alg, ref[i]);
        if (std::isnan(a) != std::isnan(b)) abort();
        if (!std::isnan(a) && std::fabs(a - b) > 1e-3 * maxv + 1e-9) abort();
    }
    for (int i = rf; i < windowSize; ++i)
        if (fast[i] != 0.0f) abort();
    return 0;
}
