// The analyzer's own beat detectors and the beat file text.
//
// Both detectors compare the energy of each window with the average energy of the preceding
// second and report a beat where the current window stands out (sound-energy beat detection after
// F. Patin, "Beat Detection Algorithms", GameDev.net 2003).
//
// Use:
//  1. std::vector<float> beats(frames / 2048);        // at most one beat per whole window
//  2. int n = SSE(2048, 44100, samples, frames, beats.data(), true);
//         // n = 12, beats = {1.022, 1.532, ...}: window start times in seconds, ascending
//     or int n = FSE(2048, 44100, samples, frames, beats.data());
//         // prints "history buffer has size: 1344."; same kind of result
//  3. std::string text = printBeatStructure(beats.data(), n);
//         // "1,022\t1\n1,532\t1\n...": the beat file (.beat.txt), read back as a time file
//  4. BandEnergyBeats d(2048, 44100, log);           // the same detection fed one window at a time
//     d.add(window0); d.add(window1); ...            // (samples read from a file piece by piece)
//     d.beats()                                      // {0.511, 1.022, ...}: FSE's beats of those windows
//
// Windows do not overlap and only whole windows are analysed. The history holds
// H = samplerate / windowSize windows (21 at 44100 Hz, 2048 samples). After a beat no other beat
// is reported until a window starts more than 0.2 s (8820 samples at 44100 Hz) later.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corviso {

// Simple sound energy: the energy of a window is the sum of its absolute sample values. A beat is
// reported when it exceeds C times the mean energy of the last H windows, with C = 1.3, or, when
// variableC is set, C = -0.0025714 * V + 1.5142857 from the running deviation V of the history.
// mProcessed needs mDataLen / windowSize entries; they are set to 0 and then receive the beat
// times in seconds. Returns the number of beats. Needs windowSize >= 1 and samplerate >= windowSize;
// otherwise 0 beats, and in *why (when given) the reason, e.g. "SSE: a window of 4096 samples does not
// fit into one second at 4000 Hz; no beats detected." ("" when the window fits). Prints nothing.
int SSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed, bool variableC,
        std::string* why = nullptr);

// Frequency sound energy: the power spectrum of each Hanning-windowed window is split into 64
// bands of consecutive values (band b holds values b*N/128 to (b+1)*N/128 - 1 of the N/2 computed
// ones, 16 values or 344.5 Hz at N = 2048 and 44100 Hz); a beat is reported when any band's mean
// power exceeds 100 times its history sum divided by 64. windowSize must be a power of two of at
// least 4. Prints "history buffer has size: <64*H>." once per call. Output and result as for SSE.
int FSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed);
// The same with the history line going to log instead of standard output.
int FSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed, std::ostream& log,
        std::string* why = nullptr);

// The beat file text: per beat its time with four significant digits and a decimal comma, a tab
// and "1", then a line end (0.5 -> "0,5\t1\n", 12345.6 -> "1,235e+04\t1\n"). No beats: "".
std::string printBeatStructure(const float* beats, int countbeats);

// SSE's detection as a state fed with consecutive whole windows of windowSize samples (the first window
// starts at sample 0). usable() is false when the window does not fit into one second (reason() then
// says so, as SSE's *why); add() then does nothing.
class SoundEnergyBeats {
public:
    SoundEnergyBeats(int windowSize, int samplerate, bool variableC);
    bool usable() const { return mUsable; }
    const std::string& reason() const { return mReason; }  // "" when usable
    void add(const float* window);                       // windowSize samples
    const std::vector<float>& beats() const { return mBeats; }  // seconds, ascending

private:
    int mWindowSize, mSamplerate;
    bool mVariableC;
    bool mUsable = false;
    std::string mReason;
    int mH = 0;
    std::vector<float> mHistory;
    long long mDeadTime = 0, mLastBeat = 0, mStart = 0;
    int mCount = 0, mTop = 0;
    float mC = 1.3f, mV = 0.0f;
    std::vector<float> mBeats;
};

// FSE's detection fed window by window, as SoundEnergyBeats; the constructor writes the history line to log.
class BandEnergyBeats {
public:
    BandEnergyBeats(int windowSize, int samplerate, std::ostream& log);
    bool usable() const { return mUsable; }
    const std::string& reason() const { return mReason; }
    void add(const float* window);
    const std::vector<float>& beats() const { return mBeats; }

private:
    int mWindowSize, mSamplerate;
    bool mUsable = false;
    std::string mReason;
    int mH = 0;
    std::vector<float> mHistory, mWindow, mSpectrum, mE, mA;
    long long mDeadTime = 0, mWarmUp = 0, mLastBeat = 0, mStart = 0;
    int mTop = 0;
    std::vector<float> mBeats;
};

}  // namespace corviso
