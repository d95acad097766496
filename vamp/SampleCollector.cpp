/*
 * Builds one gapless mono signal from blocks that may overlap, then hands it over with the host's
 * zero padding cut off. The running end of non-zero audio, kept by add, is what lets take tell
 * padding from sound.
 */
#include "SampleCollector.h"

#include <algorithm>
#include <cmath>

namespace corvisovamp {

void SampleCollector::start(size_t channels, size_t stepSize, size_t blockSize) {
    // At least one, so the division in add never has a zero divisor.
    mChannels = std::max<size_t>(1, channels);
    mStepSize = stepSize;
    mBlockSize = blockSize;
    clear();
}

void SampleCollector::add(const float* const* input, long long start) {
    const long long end = start + static_cast<long long>(mBlockSize);
    // With blocks of 4096 and a step of 1024, the second call starts storing at frame 4096, index
    // 3072 of its block.
    const long long from = std::max<long long>(start, static_cast<long long>(mSamples.size()));
    if (from >= end) return;
    // Frames skipped between blocks become zeros here.
    mSamples.resize(static_cast<size_t>(end), 0.0f);
    for (long long t = from; t < end; ++t) {
        const size_t i = static_cast<size_t>(t - start);
        float sum = 0.0f;
        for (size_t c = 0; c < mChannels; ++c) sum += input[c][i];
        float v = sum / static_cast<float>(mChannels);
        if (!std::isfinite(v)) v = 0.0f;
        mSamples[static_cast<size_t>(t)] = v;
        if (v != 0.0f) mLastNonZero = static_cast<size_t>(t) + 1;
    }
}

std::vector<float> SampleCollector::take() {
    const size_t padding = mBlockSize + mStepSize;
    if (mSamples.size() > mLastNonZero + padding) {
        // Longer silence than any padding: the song itself ends in silence, keep it.
    } else {
        mSamples.resize(mLastNonZero);
    }
    std::vector<float> out;
    out.swap(mSamples);
    clear();
    return out;
}

void SampleCollector::clear() {
    mSamples.clear();
    mLastNonZero = 0;
}

}  // namespace corvisovamp
