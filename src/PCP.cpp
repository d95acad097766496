// Pitch class profiles from the enhanced autocorrelation, and the PCP track of a song.
#include "PCP.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "FFT.h"
#include "Labelfile.h"
#include "PitchName.h"
#include "Sounddata.h"
#include "utilities.h"

namespace corviso {

namespace {

// Lag range searched for peaks: 880 Hz down to 52 Hz, never below lag 50.
int lowestLag(int samplerate) { return std::max(samplerate / 880, 50); }
// The bound is exclusive. At 44100 Hz it is 848, unless the curve itself is shorter.
int highestLag(int freqSize, int samplerate) { return std::min(freqSize, samplerate / 52); }

// Pitch class of every lag of the integration range, cached per thread for the last sample rate:
// the classes depend on the sample rate only, and a song is analysed at one rate.
const std::vector<unsigned char>& lagClasses(int samplerate, int upTo) {
    // Only lags not yet cached are computed: a larger upTo at the same rate extends the table, a
    // new rate empties it first. The returned reference is to the thread's own table, so a later
    // call on the same thread may change what it refers to.
    thread_local int cachedRate = -1;
    thread_local std::vector<unsigned char> classes;
    if (samplerate != cachedRate || static_cast<int>(classes.size()) < upTo) {
        if (samplerate != cachedRate) classes.clear();
        int from = static_cast<int>(classes.size());
        classes.resize(upTo);
        // Lag 0 has no frequency and would divide by zero, so the loop starts at 1 and entry 0
        // gets a filler value below. For lag 100 at 44100 Hz the frequency is 441 Hz, pitch 57.04,
        // class 9.
        for (int lag = std::max(from, 1); lag < upTo; ++lag) {
            float hz = static_cast<float>(samplerate) / static_cast<float>(lag);
            classes[lag] = static_cast<unsigned char>(PitchIndex(Freq2Pitch(hz)));
        }
        if (from == 0 && upTo > 0) classes[0] = 0;
        cachedRate = samplerate;
    }
    return classes;
}

}  // namespace

pitch::pitch(float h, float d) : herz(h), db(d) {}

int pitch::getnum() const { return static_cast<int>(PitchIndex(Freq2Pitch(herz))); }

std::vector<pitch> getPeaks(float* freq, int freqSize, int samplerate, bool one_peak_per_mountain) {
    std::vector<pitch> result;
    // Since lasti == 0 means that no peak is pending, freq[lasti] then reads this 0, and any
    // positive maximum beats it without a separate test.
    freq[0] = 0;
    const int l0 = lowestLag(samplerate);
    const int l1 = highestLag(freqSize, samplerate);
    bool up = true;
    int lasti = 0;  // lag of the pending peak, 0 = none

    // A peak m is found at i - 1, so it lies between l0 - 1 and l1 - 2. The seven points therefore
    // reach from lag 46 at the lowest up to l1 + 1, which is why freq must be readable past the
    // search range.
    auto emit = [&](int m) {
        for (int n = -3; n <= 3; ++n)
            result.emplace_back(static_cast<float>(samplerate) / static_cast<float>(m + n), freq[m + n]);
    };

    if (one_peak_per_mountain) {
        for (int i = l0; i < l1; ++i) {
            // The first fall after a rise puts a local maximum at i - 1. Equal neighbours change
            // nothing, so a flat top counts at its last lag.
            if (freq[i - 1] > freq[i] && up) {
                up = false;
                // Only a higher maximum replaces the pending one, which leaves the highest of the
                // mountain when it ends.
                if (freq[i - 1] > freq[lasti]) lasti = i - 1;
            } else if (freq[i] > freq[i - 1] && !up) {
                up = true;
            }
            // A mountain ends where the curve is exactly 0.
            if (lasti > 0 && freq[i - 1] == 0) {
                emit(lasti);
                lasti = 0;
            }
        }
    } else {
        float max = 0;
        for (int i = l0; i < l1; ++i)
            if (freq[i] > max) max = freq[i];
        // Smallest height difference that separates two peaks; for a curve with maximum 20 it is
        // 2.
        const float mindiff = max / 10;
        float leftmin = 0;
        // The start of the lag range counts as the foot of a mountain, like every exact 0.
        bool newmountain = true;
        for (int i = l0; i < l1; ++i) {
            if (freq[i - 1] > freq[i] && up) {
                up = false;
                // A maximum becomes pending if it beats the pending one and also rises more than
                // mindiff above the last valley. The first one of a new mountain is excused from
                // that second test.
                if (freq[i - 1] > freq[lasti] && (freq[i - 1] - leftmin > mindiff || newmountain)) lasti = i - 1;
            } else if (freq[i] > freq[i - 1] && !up) {
                up = true;
                const float v = freq[i - 1];
                // While no peak is pending, the reference valley can only move down, so a later
                // maximum is measured from the lowest dip so far.
                if (lasti == 0 && leftmin > v) leftmin = v;
                // A pending peak is final once a valley drops more than mindiff below it. With
                // mindiff 2 and leftmin 0, the heights 10, 9, 11, 7, 8 go like this: the dip to 9
                // is too small, 11 replaces 10, the dip to 7 emits 11, and 8 is passed over
                // because it rises only 1 above 7.
                if (lasti > 0 && freq[lasti] - v > mindiff) {
                    leftmin = v;
                    emit(lasti);
                    newmountain = false;
                    lasti = 0;
                }
                if (v == 0) {
                    // A peak still pending at a valley of 0 is at most mindiff high. It is emitted
                    // all the same, so low mountains count too.
                    if (lasti > 0) {
                        emit(lasti);
                        lasti = 0;
                    }
                    // This must come after the emit above, which clears newmountain; the next
                    // maximum then needs no minimum rise.
                    newmountain = true;
                }
            }
        }
    }
    // The lag range can end before the curve has dropped far enough to settle the last peak, so it
    // is emitted here.
    if (lasti > 0) emit(lasti);
    return result;
}

PCP::PCP() {
    std::fill(pcp, pcp + PCPLEN, 0.0f);
    std::fill(pcpCountPeaks, pcpCountPeaks + PCPLEN, 0.0f);
}

PCP::PCP(const float* fpcp) {
    std::copy(fpcp, fpcp + PCPLEN, pcp);
    std::fill(pcpCountPeaks, pcpCountPeaks + PCPLEN, 1.0f);
}

PCP::PCP(const float* fpcp, const float* countPeaks) {
    std::copy(fpcp, fpcp + PCPLEN, pcp);
    std::copy(countPeaks, countPeaks + PCPLEN, pcpCountPeaks);
}

PCP::PCP(const float* srcbuffer, long srclen, int windowSize, int samplerate, int algo, int ac_BlockSizeMs)
    : PCP() {
    long long blockSize = srclen;
    if (ac_BlockSizeMs != 0) {
        // The product is formed in 64 bits: 44100 Hz times 60000 ms already exceeds an int. 100 ms
        // at 44100 Hz give 4410 samples.
        blockSize = static_cast<long long>(samplerate) * ac_BlockSizeMs / 1000;
        if (blockSize < 1) blockSize = 1;  // sub-blocks are at least one sample long
    }
    // Window sizes outside this range are refused by the analysis, which then yields nothing.
    if (windowSize < 32 || windowSize > 65536 || algo < 1 || algo > 3 || samplerate <= 0) return;

    std::vector<float> buffer(windowSize);  // one result buffer, reused for every sub-block
    // Without sub-blocks the step is srclen itself and the loop runs once. For srclen 0 the body
    // is not entered, so a step of 0 cannot loop forever.
    for (long long i = 0; i < srclen; i += blockSize) {
        const long long length = std::min<long long>(blockSize, srclen - i);
        if (length < windowSize) continue;  // too short for one window: contributes nothing
        const int resSize = analysefrequencies(3, 3, windowSize, srcbuffer + i, static_cast<int>(length), buffer.data());

        // getPeaks sets buffer[0] to 0, which does not disturb the integration for algo 3 because
        // that starts at lag 50 or higher.
        const std::vector<pitch> peaks = getPeaks(buffer.data(), resSize, samplerate, algo == 1);
        for (const pitch& p : peaks) {
            // The seven points of a peak can fall on different classes. A peak at lag 50 and 44100
            // Hz covers lags 47 to 53, and its count ends up as 2/7 on A#, 3/7 on A and 2/7 on G#.
            const int c = p.getnum();
            if (algo != 3) pcp[c] += p.db;
            pcpCountPeaks[c] += 1;
        }
        if (algo == 3) {
            const int l0 = lowestLag(samplerate);
            const int l1 = highestLag(resSize, samplerate);
            // The lag range is empty when the sample rate is below 2652 Hz or the curve has no
            // more than l0 values; the profile then gets nothing from this sub-block.
            if (l1 > l0) {
                const std::vector<unsigned char>& cls = lagClasses(samplerate, l1);
                for (int lag = l0; lag < l1; ++lag) pcp[cls[lag]] += buffer[lag];
            }
        }
    }
    // Every peak was counted once per point, seven times in all, so this makes one peak add up to
    // 1.0. The profile values stay unscaled sums.
    for (int c = 0; c < PCPLEN; ++c) pcpCountPeaks[c] /= 7;
}

void PCP::addPCP(const PCP& pcp2, const int root) {
    for (int i = 0; i < PCPLEN; ++i) {
        // The remainder of a negative number is negative in C++, hence the added PCPLEN. With root
        // 7, class 7 goes to 0 and class 0 goes to (-7 + 12) % 12 = 5.
        const int j = ((i - root) % PCPLEN + PCPLEN) % PCPLEN;
        pcp[j] += pcp2.pcp[i];
        pcpCountPeaks[j] += pcp2.pcpCountPeaks[i];
    }
}

std::string PCP::tostring() const {
    std::ostringstream os;
    // These labels are fixed text with Bb for class 10, whereas bargraph takes its names from
    // pitchName and shows A#.
    os << "C\tC#\tD\tD#\tE\tF\tF#\tG\tG#\tA\tBb\tB\n";
    for (int i = 0; i < PCPLEN; ++i) os << fixedDecimals(pcp[i], 2) << "\t";
    os << "\n";
    for (int i = 0; i < PCPLEN; ++i) os << fixedDecimals(pcpCountPeaks[i], 2) << "\t";
    os << "\n";
    return os.str();
}

std::string PCP::bargraph() const {
    float max = 0;
    for (int i = 0; i < PCPLEN; ++i)
        if (pcp[i] > max) max = pcp[i];
    std::ostringstream os;
    os << max << "\n";
    os << "\t^\n";
    for (int s = 10; s >= 1; --s) {
        os << "\t|";
        for (int j = 0; j < PCPLEN; ++j) {
            // A column is filled up to its tenth of the maximum: with max 8 a value of 4 marks
            // rows 5 down to 1. An all-zero profile has max 0 and must not be divided by it, so it
            // gets no marks.
            const bool mark = max > 0 && pcp[j] / max >= static_cast<float>(s) / 10.0f;
            os << (mark ? "x" : " ") << " ";
        }
        os << "\n";
    }
    os << "0\t|------------------------\n";
    os << "\t|";
    for (int j = 0; j < PCPLEN; ++j) {
        const std::string name = pitchName(j, false);
        os << name;
        // Pads to the two characters each bar cell takes, so that the names stand under their
        // columns.
        if (name.size() == 1) os << " ";
    }
    os << "\n";
    return os.str();
}

PCPItem::PCPItem(float startMs, const PCP& p) : mStartMs(startMs), mPCP(p) {}

int automaticWindowSize(int samplerate, int blockSizeMs) {
    int window = idealWindowSize(samplerate);
    const long long samples = static_cast<long long>(samplerate) * blockSizeMs / 1000;
    while (blockSizeMs > 0 && window > 32 && samples < window) window /= 2;
    // The halving stops at 32 even if the block is shorter still: 1 ms at 8000 Hz is 8 samples and
    // yields 32. requireBlocksHoldWindow rejects such a pair.
    return window;
}

void requireBlocksHoldWindow(const Sounddata& sd, int blockSizeMs, int windowSize) {
    requireBlocksHoldWindow(sd.samplerate(), blockSizeMs, windowSize);
}

void requireBlocksHoldWindow(int samplerate, int blockSizeMs, int windowSize) {
    const long long samples = static_cast<long long>(samplerate) * blockSizeMs / 1000;
    // A block of less than one sample passes here; buildFixed refuses it with its own message.
    if (samples >= 1 && samples < windowSize) {
        std::ostringstream why;
        why << "PCPTrack: blocks of " << blockSizeMs << " ms hold " << samples << " samples at " << samplerate
            << " Hz, fewer than the analysis window of " << windowSize
            << " samples, so no block could be analysed; give longer blocks (-b) or a smaller window (-w)";
        throw BlockSizeError(why.str());
    }
}

std::vector<BeatBlock> beatBlocks(const std::vector<float>& seconds, long frames, int samplerate,
                                  std::ostream& log) {
    std::vector<float> times;  // milliseconds
    for (float t : seconds) times.push_back(t * 1000);
    if (times.empty() || !std::is_sorted(times.begin(), times.end())) throw std::runtime_error("label format error");
    if (times[0] != 0) {
        log << "first time was " << times[0] << ". inserted 0 at the beginning." << std::endl;
        times.insert(times.begin(), 0.0f);
    }
    std::vector<BeatBlock> blocks;
    long long position = 0;
    for (size_t i = 0; i + 1 < times.size() && position < frames; ++i) {
        const float duration = times[i + 1] - times[i];
        const float lengthf = samplerate * duration / 1000;
        const long long remaining = frames - position;
        long long length;
        // Negated so that a NaN length also ends up as an empty block. The comparison with
        // remaining is made in float, before the conversion, because converting a float too large
        // for the integer type is undefined.
        if (!(lengthf > 0))
            length = 0;  // equal times: an empty block
        else if (lengthf >= static_cast<float>(remaining))
            length = remaining;  // cut at the end of the sound
        else
            length = static_cast<long long>(lengthf);
        blocks.push_back(BeatBlock{times[i], duration, position, length});
        // Blocks join without gaps or overlap. Each length is truncated, so positions can fall
        // slightly behind the beat times: 10.01 ms at 44100 Hz is 441.4 samples and advances by
        // 441.
        position += length;
    }
    return blocks;
}

void requireBeatBlocksHoldWindow(const std::vector<BeatBlock>& blocks, int samplerate, int windowSize) {
    long long longest = 0;
    for (const BeatBlock& b : blocks) longest = std::max(longest, b.length);
    // One block long enough is sufficient; shorter ones beside it simply get zero profiles.
    if (blocks.empty() || longest >= windowSize) return;
    std::ostringstream why;
    why << "PCPTrack: the " << blocks.size() << " blocks between the beats hold at most " << longest << " samples at "
        << samplerate << " Hz, fewer than the analysis window of " << windowSize
        << " samples, so no block could be analysed; give beats further apart or a smaller window (-w)";
    throw BlockSizeError(why.str());
}

PCPTrack::PCPTrack() : mWindowSize(0), mBlockSize(0), mBlockSizeMs(0) {}

PCPTrack::PCPTrack(const Sounddata& sd, int algo, int blockSize, bool blockSizeInMs, int windowSize)
    : mWindowSize(windowSize), mBlockSize(0), mBlockSizeMs(0) {
    // The reader only points into the samples of sd, so songs in memory and streamed songs go
    // through the same buildFixed without a copy.
    SampleReader in(sd);
    buildFixed(in, algo, blockSize, blockSizeInMs);
}

PCPTrack::PCPTrack(SampleReader& in, int algo, int blockSize, bool blockSizeInMs, int windowSize)
    : mWindowSize(windowSize), mBlockSize(0), mBlockSizeMs(0) {
    buildFixed(in, algo, blockSize, blockSizeInMs);
}

void PCPTrack::buildFixed(SampleReader& in, int algo, int blockSize, bool blockSizeInMs) {
    const long long rate = in.samplerate();
    long long samples, ms;
    if (blockSizeInMs) {
        ms = blockSize;
        samples = rate * blockSize / 1000;
    } else {
        samples = blockSize;
        // Truncated to whole milliseconds: 1000 samples at 44100 Hz give 22.
        ms = rate > 0 ? static_cast<long long>(blockSize) * 1000 / rate : 0;
    }
    // Has to precede the loop below, which would not advance with a block of 0 samples. The upper
    // limit keeps the narrowing to int valid.
    if (samples < 1 || samples > std::numeric_limits<int>::max()) {
        std::ostringstream why;
        why << "PCPTrack: a block of " << blockSize << (blockSizeInMs ? " ms" : " samples") << " at " << rate
            << " Hz is not a usable block length";
        throw BlockSizeError(why.str());
    }
    mBlockSize = static_cast<int>(samples);
    mBlockSizeMs = static_cast<int>(ms);

    const long frames = in.frames();
    long long j = 0;
    // The last block is cut at the end of the song and still gets an item. 10000 frames in blocks
    // of 4410 make three items, the last with 1180 samples, which is a zero profile under a 2048
    // window.
    for (long long i = 0; i < frames; i += mBlockSize, ++j) {
        const long long length = std::min<long long>(mBlockSize, frames - i);
        // The pointer from in.samples is good only until the next call, as a streamed reader
        // reuses its buffer; the profile is finished by then. Starts only increase, so a stream is
        // read forward.
        PCP profile(in.samples(static_cast<long>(i), static_cast<long>(length)), static_cast<long>(length),
                    mWindowSize, in.samplerate(), algo, 0);
        mPCPVec.emplace_back(static_cast<float>(j * mBlockSizeMs), profile);
    }
}

PCPTrack::PCPTrack(const Sounddata& sd, int algo, std::string timefile, int windowSize)
    : PCPTrack(sd, algo, readTimeFile(timefile), windowSize) {}

PCPTrack::PCPTrack(const Sounddata& sd, int algo, const std::vector<float>& seconds, int windowSize)
    : PCPTrack(sd, algo, seconds, windowSize, std::cout) {}

PCPTrack::PCPTrack(const Sounddata& sd, int algo, const std::vector<float>& seconds, int windowSize,
                   std::ostream& log)
    : mWindowSize(windowSize), mBlockSize(0), mBlockSizeMs(0) {
    SampleReader in(sd);
    buildBeats(in, algo, beatBlocks(seconds, sd.frames(), sd.samplerate(), log));
}

PCPTrack::PCPTrack(SampleReader& in, int algo, const std::vector<BeatBlock>& blocks, int windowSize)
    : mWindowSize(windowSize), mBlockSize(0), mBlockSizeMs(0) {
    buildBeats(in, algo, blocks);
}

void PCPTrack::buildBeats(SampleReader& in, int algo, const std::vector<BeatBlock>& blocks) {
    const int rate = in.samplerate();
    double totalMs = 0;
    for (const BeatBlock& b : blocks) {
        // An empty block is passed on with length 0 and yields a zero profile, which keeps the
        // items in step with the blocks.
        PCP profile(in.samples(static_cast<long>(b.position), static_cast<long>(b.length)),
                    static_cast<long>(b.length), mWindowSize, rate, algo, 0);
        mPCPVec.emplace_back(b.startMs, profile);
        totalMs += b.durationMs;
    }
    // The blocks vary in length; their mean stands for the block length of the track.
    if (!mPCPVec.empty()) {
        // Durations of 500 and 520 ms average to 510 ms, which is 22491 samples at 44100 Hz. The
        // cap at 2e9 keeps the conversion to int defined. A track without blocks keeps both
        // lengths at 0.
        const double meanMs = totalMs / mPCPVec.size();
        mBlockSizeMs = static_cast<int>(std::min(std::floor(meanMs + 0.5), 2e9));
        mBlockSize = static_cast<int>(std::min(std::floor(static_cast<double>(rate) * mBlockSizeMs / 1000), 2e9));
    }
}

unsigned int PCPTrack::size() const { return static_cast<unsigned int>(mPCPVec.size()); }

PCP PCPTrack::at(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= mPCPVec.size()) throw std::out_of_range("PCPTrack::at");
    return mPCPVec[i].mPCP;
}

float PCPTrack::startTime(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= mPCPVec.size()) throw std::out_of_range("PCPTrack::startTime");
    return mPCPVec[i].mStartMs;
}

int PCPTrack::getblockSizeMs() const { return mBlockSizeMs; }

const std::vector<PCPItem>& PCPTrack::getPCPVec() const { return mPCPVec; }

std::string PCPTrack::tostring() const {
    std::ostringstream os;
    for (const PCPItem& item : mPCPVec) {
        os << "------------------ " << item.mStartMs / 1000 << " sec ------------------\n";
        // Header line, 14 chart lines, a blank, 3 table lines and another blank make the 20 lines
        // of an item.
        os << item.mPCP.bargraph() << "\n";
        os << item.mPCP.tostring() << "\n";
    }
    return os.str();
}

}  // namespace corviso
