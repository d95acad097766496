// Fuzz target: getPeaks on arbitrary non-negative curves.
// Input: 2 bytes choose the sample rate and the mode, the rest are float curve values (made
// non-negative and finite, as the enhanced autocorrelation always is). The curve lies in a
// buffer of twice its length, the upper half 0, as the analysis buffer of a PCP has it; ASan
// catches any read beyond it. Checks: seven points per peak, frequencies inside the lag range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PCP.h"

using namespace corviso;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
    const int samplerate = rates[data[0] % 8];
    const bool onePerMountain = data[1] & 1;
    data += 2;
    size -= 2;
    const int n = static_cast<int>(size / sizeof(float));
    std::vector<float> buf(n > 0 ? 2 * n : 1, 0.0f);
    for (int i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, data + i * sizeof(float), sizeof(float));
        if (!std::isfinite(v)) v = 0.0f;
        buf[i] = std::fabs(v);
    }
    std::vector<pitch> peaks = getPeaks(buf.data(), n, samplerate, onePerMountain);
    if (peaks.size() % 7 != 0) abort();
    if (buf[0] != 0.0f) abort();
    const int l0 = std::max(samplerate / 880, 50);
    for (const pitch& p : peaks) {
        // lags from l0 - 4 (a peak at l0 - 1, minus 3) upwards
        if (!(p.herz > 0.0f) || p.herz > static_cast<float>(samplerate) / (l0 - 4) + 1.0f) abort();
        if (p.db < 0.0f) abort();
        (void)p.getnum();
    }
    return 0;
}
