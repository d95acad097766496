// Pitch class profiles (PCP) and the PCP track of a song.
//
// A PCP holds, for one stretch of audio, twelve values saying how much of the sound's
// periodicity falls on each pitch class (0 = C ... 11 = B) and twelve peak counts. It is
// computed from the enhanced summary autocorrelation of the signal (Tolonen & Karjalainen,
// "A computationally efficient multipitch analysis model", IEEE Trans. Speech and Audio
// Processing 8(6), 2000), following the pitch class profile idea of Fujishima ("Realtime chord
// recognition of musical sound", ICMC 1999).
//
// Use:
//  1. PCP p(samples, 4410, 2048, 44100, 3, 0);   // samples, count, window size, sample rate,
//                                                 // algorithm (1, 2 or 3), sub-blocks in ms (0 = none)
//     p.pcp[9]           == 12.7   (profile value of A, unscaled sum of curve values)
//     p.pcpCountPeaks[9] == 1.0    (number of autocorrelation peaks that fell on A)
//  2. std::cout << p.bargraph() << p.tostring();  // chart (14 lines) and table (3 lines)
//  3. sum.addPCP(p, 7);                           // add p transposed so that its G lands on C
//  4. PCPTrack t(sound, 3, 100, true, 2048);      // one PCP per 100 ms block of a Sounddata
//     t.size() == 10, t.startTime(1) == 100.0f, t.at(1) is the PCP of samples 4410..8819
//  5. PCPTrack b(sound, 3, "song.beat.txt", 2048);// one PCP per interval of a beat/label file
//     SoundStream file("songs/a.wav"); SampleReader in(file);
//     PCPTrack s(in, 3, 100, true, 2048);         // as 4, the song read block by block (never held whole)
//  6. savestring(t.tostring(), "song.pcp");       // the PCP dump, 20 lines per block
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corviso {

class Sounddata;
class SampleReader;

// Number of pitch classes and length of every profile.
constexpr int PCPLEN = 12;

// One point of a detected autocorrelation peak.
struct pitch {
    float herz;  // frequency: sample rate / lag, e.g. 220.5
    float db;    // value of the analysed curve at that lag (linear, not decibels), e.g. 3.2
    pitch(float herz, float db);
    int getnum() const;  // pitch class of herz, e.g. 9 for 220.5 Hz
};

// Peaks of an autocorrelation curve freq[0..freqSize-1] (indexed by lag) within the lag range
// max(samplerate/880, 50) <= lag < min(freqSize, samplerate/52). Seven points per peak (lags
// peak-3 .. peak+3). Sets freq[0] to 0. freq must be readable up to the upper lag bound + 1
// and hold no negative values.
//   one_peak_per_mountain true:  the highest local maximum of every run of non-zero values;
//   one_peak_per_mountain false: every maximum standing out by a tenth of the curve's maximum.
std::vector<pitch> getPeaks(float* freq, int freqSize, int samplerate, bool one_peak_per_mountain);

struct PCP {
    float pcp[PCPLEN];            // profile value per pitch class, e.g. pcp[0] == 1.0 for C
    float pcpCountPeaks[PCPLEN];  // peaks per pitch class, e.g. 1.0

    // All values 0.
    PCP();
    // Profile values from fpcp[0..11], every count 1.0.
    PCP(const float* fpcp);
    // Both arrays copied.
    PCP(const float* fpcp, const float* countPeaks);
    // Analyses srclen mono samples: algo 1 (one peak per mountain), 2 (all peaks) or 3 (whole
    // curve integrated per pitch class, peaks counted); any other algo gives zeros.
    // ac_BlockSizeMs != 0 cuts the samples into sub-blocks of that length, analysed one by one
    // and summed; a (sub-)block shorter than windowSize contributes nothing.
    PCP(const float* srcbuffer, long srclen, int windowSize, int samplerate, int algo, int ac_BlockSizeMs);

    // Adds pcp2 transposed down by root semitones (pcp2's class root lands on class 0).
    void addPCP(const PCP& pcp2, const int root);

    // Three lines: note names, values, counts (two decimals, each followed by a tab).
    std::string tostring() const;
    // Fourteen-line text bar chart of the values, scaled to their maximum.
    std::string bargraph() const;
};

// The analysis window when none is given: idealWindowSize (2048 at 44100 Hz, else 1024), halved while
// it is longer than a block of blockSizeMs milliseconds (not below 32), so that fixed blocks hold it at
// any sample rate; blockSizeMs 0 (blocks between beats) keeps idealWindowSize.
//   automaticWindowSize(44100, 100) == 2048, (48000, 100) == 1024, (8000, 100) == 512,
//   (4000, 100) == 256, (8000, 250) == 1024, (8000, 0) == 1024
int automaticWindowSize(int samplerate, int blockSizeMs);

// Blocks that cannot hold the analysis window, or no usable block length. what() is the modules' short
// text "block size error"; reason() the line that tells the user why ("PCPTrack: blocks of 100 ms hold
// 800 samples at 8000 Hz, fewer than ..."), for the caller to print or pass on. Nothing here prints it.
class BlockSizeError : public std::runtime_error {
public:
    explicit BlockSizeError(std::string reason)
        : std::runtime_error("block size error"), mReason(std::move(reason)) {}
    const std::string& reason() const { return mReason; }

private:
    std::string mReason;
};

// For the programs, before building a track of fixed blocks of blockSizeMs: a block shorter
// than the analysis window yields an all-zero profile, so when every block is (a low sample rate
// such as 8000 Hz with 100 ms blocks and a 1024-sample window) nothing could be recognised.
// Then throws BlockSizeError with the reason.
void requireBlocksHoldWindow(const Sounddata& sd, int blockSizeMs, int windowSize);
void requireBlocksHoldWindow(int samplerate, int blockSizeMs, int windowSize);

// One block between two beat times: its start as the beat file gives it, the distance to the next time
// (ms) and the samples it covers (truncated lengths, cut at the end of the sound).
struct BeatBlock {
    float startMs;     // e.g. 500.0
    float durationMs;  // e.g. 500.0
    long long position, length;  // first sample and number of samples, e.g. 22050 and 22050
};

// The blocks between times in seconds as readTimeFile returns them, for a sound of frames samples: a
// first time after 0 gets a block from 0 in front ("first time was 500. inserted 0 at the beginning."
// on log); the last time only ends the block before it; blocks stop at the end of the sound.
// std::runtime_error("label format error") for no times or times that decrease.
std::vector<BeatBlock> beatBlocks(const std::vector<float>& seconds, long frames, int samplerate, std::ostream& log);

// The rule of requireBlocksHoldWindow for blocks between beats: when not one block holds the analysis
// window (beats every 20 ms with a 2048-sample window) nothing could be recognised; then throws
// BlockSizeError with the reason. No blocks at all pass.
void requireBeatBlocksHoldWindow(const std::vector<BeatBlock>& blocks, int samplerate, int windowSize);

// A profile with the start time of its block.
struct PCPItem {
    float mStartMs;  // block start in milliseconds, e.g. 100.0
    PCP mPCP;        // profile of the block
    PCPItem(float startMs, const PCP& pcp);
};

// The profiles of a whole song, one per block, in time order.
class PCPTrack {
public:
    // Empty track; assign a constructed one before use.
    PCPTrack();
    // Fixed blocks of blockSize milliseconds (blockSizeInMs) or samples; at least one sample.
    // Throws std::runtime_error after a message if the block is shorter than one sample.
    PCPTrack(const Sounddata& sd, int algo, int blockSize, bool blockSizeInMs, int windowSize);
    // Blocks between the times (seconds, one per line, decimal comma or point) of a beat or
    // label file, read by readTimeFile (Labelfile.h): its corviso::Error, unprinted, of kind Input for a
    // missing file and LabelFormat for a bad line, a file without times or times that decrease.
    PCPTrack(const Sounddata& sd, int algo, std::string timefile, int windowSize);
    // Blocks between times in seconds as readTimeFile returns them (not decreasing, at least one; a
    // first time after 0 gets a block from 0 in front, announced on standard output).
    PCPTrack(const Sounddata& sd, int algo, const std::vector<float>& seconds, int windowSize);
    // The same with that announcement going to log.
    PCPTrack(const Sounddata& sd, int algo, const std::vector<float>& seconds, int windowSize, std::ostream& log);
    // The same tracks from samples read block by block (a streamed song; equal to the tracks above for
    // the same samples): fixed blocks, or the blocks beatBlocks() gives.
    PCPTrack(SampleReader& in, int algo, int blockSize, bool blockSizeInMs, int windowSize);
    PCPTrack(SampleReader& in, int algo, const std::vector<BeatBlock>& blocks, int windowSize);

    unsigned int size() const;
    PCP at(int i) const;           // copy of item i's profile; std::out_of_range outside
    float startTime(int i) const;  // item i's start in ms; std::out_of_range outside
    int getblockSizeMs() const;
    const std::vector<PCPItem>& getPCPVec() const;
    // The PCP dump: per item a header line with the start in seconds, the bar chart and the table.
    std::string tostring() const;

private:
    void buildFixed(SampleReader& in, int algo, int blockSize, bool blockSizeInMs);
    void buildBeats(SampleReader& in, int algo, const std::vector<BeatBlock>& blocks);

    int mWindowSize;   // FFT window in samples, e.g. 2048
    int mBlockSize;    // block length in samples, e.g. 4410
    int mBlockSizeMs;  // block length in milliseconds, e.g. 100
    std::vector<PCPItem> mPCPVec;
};

}  // namespace corviso
