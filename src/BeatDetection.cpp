/*
 * Finds beats as windows whose energy jumps above that of roughly the last second. Two detectors
 * take the sound one window at a time through add(), one comparing the energy of the whole window,
 * the other that of 64 frequency bands. Each keeps its past energies in a ring buffer, tests the
 * new window before storing it, and ignores further beats for 0.2 s after one. SSE and FSE run a
 * detector over a complete buffer and write the beat times in seconds to the caller's array.
 */
#include "BeatDetection.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <locale>
#include <sstream>
#include <vector>

#include "FFT.h"
#include "utilities.h"

namespace corviso {

namespace {

const int kBands = 64;

// Checks the window against the sample rate: the history must hold at least one window. "" when it
// does, else the reason.
std::string historyProblem(const char* who, int windowSize, int samplerate) {
    // Passing this test means samplerate / windowSize is at least 1, which the detectors need
    // because they divide and wrap by that history length.
    if (windowSize >= 1 && samplerate >= windowSize) return "";
    std::ostringstream why;
    why.imbue(std::locale::classic());
    why << who << ": a window of " << windowSize << " samples does not fit into one second at " << samplerate
        << " Hz; no beats detected.";
    return why.str();
}

// The caller's array needs one float per whole window: 44100 samples in windows of 1024 clear 43
// entries. A window yields at most one beat, so the times fit, and zeros follow the last one.
void clearOutput(int windowSize, int mDataLen, float* mProcessed) {
    if (windowSize < 1 || mDataLen <= 0 || mProcessed == nullptr) return;
    for (int i = 0; i < mDataLen / windowSize; ++i) mProcessed[i] = 0.0f;
}

// Divides in double because a float cannot hold every sample position above 16777216, about 380 s
// at 44100 Hz.
float seconds(long long start, int samplerate) {
    return static_cast<float>(static_cast<double>(start) / samplerate);
}

}  // namespace

// At 44100 Hz with windows of 1024 samples the history holds 43 energies and the dead time is 8820
// samples. Unusable sizes leave the history empty, and add() then returns at once.
SoundEnergyBeats::SoundEnergyBeats(int windowSize, int samplerate, bool variableC)
    : mWindowSize(windowSize), mSamplerate(samplerate), mVariableC(variableC) {
    mReason = historyProblem("SSE", windowSize, samplerate);
    mUsable = mReason.empty();
    if (!mUsable) return;
    mH = samplerate / windowSize;
    mHistory.assign(mH, 0.0f);
    mDeadTime = static_cast<long long>(samplerate * 0.2);
}

void SoundEnergyBeats::add(const float* window) {
    if (!mUsable) return;
    const int H = mH;
    const long long start = mStart;
    mStart += mWindowSize;
    float E = 0.0f;
    for (int n = 0; n < mWindowSize; ++n) E += std::fabs(window[n]);

    float sum = 0.0f;
    for (int k = 0; k < H; ++k) sum += std::fabs(mHistory[k]);
    const float A = sum / H;

    // The threshold factor falls as mV grows: 100 gives about 1.257, 200 about 1.0. Without
    // variableC, mC keeps its initial value.
    if (mVariableC) {
        float deviation = 0.0f;
        for (int k = 0; k < H; ++k) deviation += std::fabs(mHistory[k] - A);
        mV = (mV + deviation) / H;
        mC = -0.0025714f * mV + 1.5142857f;
    }

    // Waits until the initial zeros in the history are overwritten, as they would pull the average
    // A down. The dead time is counted from the start of the last beat: after one at sample 51200,
    // windows of 1024 at 44100 Hz can report again from 60416.
    if (mCount > H && E > mC * A && start > mLastBeat + mDeadTime) {
        mBeats.push_back(seconds(start, mSamplerate));
        mLastBeat = start;
    }

    // Stored after the test, so that a loud window does not raise the average it is compared with.
    // mTop is the slot of the oldest energy.
    mHistory[mTop] = E;
    ++mCount;
    mTop = (mTop + 1) % H;
}

BandEnergyBeats::BandEnergyBeats(int windowSize, int samplerate, std::ostream& log)
    : mWindowSize(windowSize), mSamplerate(samplerate) {
    mH = windowSize >= 1 ? samplerate / windowSize : 0;
    log << "history buffer has size: " << kBands * mH << "." << std::endl;
    mReason = historyProblem("FSE", windowSize, samplerate);
    mUsable = mReason.empty();
    if (!mUsable) return;
    mHistory.assign(static_cast<size_t>(kBands) * mH, 0.0f);
    mWindow.resize(windowSize);
    mSpectrum.resize(windowSize);
    mE.resize(kBands);
    mA.resize(kBands);
    mDeadTime = static_cast<long long>(samplerate * 0.2);
    // Half the history length, 22016 samples for 43 windows of 1024; beats are looked for after
    // that.
    mWarmUp = static_cast<long long>(mH) * windowSize / 2;
}

void BandEnergyBeats::add(const float* samples) {
    if (!mUsable) return;
    const float C = 100.0f;
    const int H = mH;
    const int windowSize = mWindowSize;
    const long long start = mStart;
    mStart += windowSize;
    // Band b covers the power-spectrum values [b*half/64, (b+1)*half/64): 64 runs of consecutive
    // computed values that together cover all of them once.
    const int half = windowSize / 2;

    // Works on a copy because WindowFunc changes its buffer in place and the caller's samples are
    // const.
    for (int n = 0; n < windowSize; ++n) mWindow[n] = samples[n];
    WindowFunc(3, windowSize, mWindow.data());
    PowerSpectrum(windowSize, mWindow.data(), mSpectrum.data());

    for (int b = 0; b < kBands; ++b) {
        // With windows of 1024, half is 512 and band 1 covers values 8 to 15. The product is taken
        // in long long so that large windows do not overflow int.
        const int lo = static_cast<int>(static_cast<long long>(b) * half / kBands);
        const int hi = static_cast<int>(static_cast<long long>(b + 1) * half / kBands);
        float sum = 0.0f;
        for (int i = lo; i < hi; ++i) sum += std::fabs(mSpectrum[i]);
        // Dividing by the width makes bands of unequal size comparable. Windows under 128 samples
        // leave some bands empty; these get 0 and cannot trigger the strict comparison below.
        mE[b] = hi > lo ? sum / (hi - lo) : 0.0f;
    }

    for (int b = 0; b < kBands; ++b) {
        float sum = 0.0f;
        for (int k = 0; k < H; ++k) sum += mHistory[static_cast<size_t>(b) * H + k];
        mA[b] = sum / kBands;
    }

    if (start > mWarmUp) {
        // One band over its threshold is enough. The flag keeps several such bands in one window
        // from adding the same beat repeatedly.
        bool beat = false;
        for (int b = 0; b < kBands; ++b) {
            if (mE[b] > mA[b] * C && start > mLastBeat + mDeadTime) beat = true;
        }
        if (beat) {
            mBeats.push_back(seconds(start, mSamplerate));
            mLastBeat = start;
        }
    }

    for (int b = 0; b < kBands; ++b) mHistory[static_cast<size_t>(b) * H + mTop] = mE[b];
    mTop = (mTop + 1) % H;
}

namespace {

// Feeds the whole windows of mData to a detector and copies its beats to mProcessed.
template <class Detector>
int detectAll(Detector& d, int windowSize, const float* mData, int mDataLen, float* mProcessed, std::string* why) {
    // The reason is copied even when it is empty, which clears text left in the caller's string.
    if (why) *why = d.reason();
    if (!d.usable()) return 0;
    if (mData == nullptr || mProcessed == nullptr) mDataLen = 0;
    // Samples after the last whole window are ignored: of 44100 in windows of 1024, the final 68.
    // A missing buffer counts as length 0 and gives no beats.
    for (long long start = 0; start + windowSize <= mDataLen; start += windowSize) d.add(mData + start);
    const std::vector<float>& beats = d.beats();
    std::copy(beats.begin(), beats.end(), mProcessed);
    return static_cast<int>(beats.size());
}

}  // namespace

int SSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed, bool variableC,
        std::string* why) {
    clearOutput(windowSize, mDataLen, mProcessed);
    SoundEnergyBeats d(windowSize, samplerate, variableC);
    return detectAll(d, windowSize, mData, mDataLen, mProcessed, why);
}

int FSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed) {
    return FSE(windowSize, samplerate, mData, mDataLen, mProcessed, std::cout);
}

int FSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed, std::ostream& log,
        std::string* why) {
    BandEnergyBeats d(windowSize, samplerate, log);
    clearOutput(windowSize, mDataLen, mProcessed);
    return detectAll(d, windowSize, mData, mDataLen, mProcessed, why);
}

// Each beat becomes a line with its time, a tab and 1. Four significant digits are kept, so
// 123.456 is written as 123.5 before decimalComma; the classic locale guarantees the point in that
// text.
std::string printBeatStructure(const float* beats, int countbeats) {
    std::string result;
    for (int i = 0; i < countbeats; ++i) {
        std::ostringstream time;
        time.imbue(std::locale::classic());
        time.precision(4);
        time << beats[i];
        result += decimalComma(time.str()) + "\t1\n";
    }
    return result;
}

}  // namespace corviso
