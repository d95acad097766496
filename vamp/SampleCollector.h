// The audio a host hands a plugin block by block, gathered into one mono buffer for an analysis of the
// whole song.
//
// Use:
//  1. SampleCollector c;  c.start(2, 1024, 4096);   // channels, step size, block size
//  2. c.add(input, 0);  c.add(input, 1024); ...      // input[ch][i], i < 4096; block start in frames
//  3. std::vector<float> mono = c.take();            // e.g. 441000 samples for a 10 s song at 44.1 kHz
//  4. c.clear();                                      // for reset(): empty again, same sizes
//
// Channels are mixed as the sound file reader mixes them (sum divided by the channel count, in float),
// so a plugin sees the samples the command-line program sees. Blocks may overlap (step < block); a
// sample already stored is not stored again. Samples that are not finite numbers count as 0.
//
// A host pads the last blocks with zeros beyond the end of the input. take() drops trailing exact zeros
// up to the length of one block plus one step past the last sample that was not zero, which is at
// least the padding of vamp-simple-host and Sonic Visualiser; digital silence longer than that at the
// end of a song stays, so a closing "no chord" still shows.
#pragma once

#include <cstddef>
#include <vector>

namespace corvisovamp {

class SampleCollector {
public:
    void start(size_t channels, size_t stepSize, size_t blockSize);
    // Stores one block of blockSize samples per channel that starts at frame `start`; parts before
    // frame 0 are ignored.
    void add(const float* const* input, long long start);
    std::vector<float> take();
    void clear();
    size_t size() const { return mSamples.size(); }

private:
    size_t mChannels = 1;
    size_t mStepSize = 0;
    size_t mBlockSize = 0;
    size_t mLastNonZero = 0;  // one past the last sample that is not 0
    std::vector<float> mSamples;
};

}  // namespace corvisovamp
