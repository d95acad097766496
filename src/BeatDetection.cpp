#include "BeatDetection.h"

#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "FFT.h"
#include "utilities.h"

namespace {

const int kBands = 64;

// Checks the window against the sample rate: the history must hold at least one window.
bool historyFits(const char* who, int windowSize, int samplerate) {
    if (windowSize >= 1 && samplerate >= windowSize) return true;
    std::cerr << who << ": a window of " << windowSize << " samples does not fit into one second at "
              << samplerate << " Hz; no beats detected." << std::endl;
    return false;
}

void clearOutput(int windowSize, int mDataLen, float* mProcessed) {
    if (windowSize < 1 || mDataLen <= 0 || mProcessed == nullptr) return;
    for (int i = 0; i < mDataLen / windowSize; ++i) mProcessed[i] = 0.0f;
}

float seconds(long long start, int samplerate) {
    return static_cast<float>(static_cast<double>(start) / samplerate);
}

}  // namespace

int SSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed, bool variableC) {
    clearOutput(windowSize, mDataLen, mProcessed);
    if (!historyFits("SSE", windowSize, samplerate)) return 0;
    if (mData == nullptr || mProcessed == nullptr) mDataLen = 0;

    const int H = samplerate / windowSize;
    std::vector<float> history(H, 0.0f);
    const long long deadTime = static_cast<long long>(samplerate * 0.2);
    long long lastbeat = 0;
    int beats = 0;
    int count = 0;
    int top = 0;
    float C = 1.3f;
    float V = 0.0f;

    for (long long start = 0; start + windowSize <= mDataLen; start += windowSize) {
        float E = 0.0f;
        for (int n = 0; n < windowSize; ++n) E += std::fabs(mData[start + n]);

        float sum = 0.0f;
        for (int k = 0; k < H; ++k) sum += std::fabs(history[k]);
        const float A = sum / H;

        if (variableC) {
            float deviation = 0.0f;
            for (int k = 0; k < H; ++k) deviation += std::fabs(history[k] - A);
            V = (V + deviation) / H;
            C = -0.0025714f * V + 1.5142857f;
        }

        if (count > H && E > C * A && start > lastbeat + deadTime) {
            mProcessed[beats++] = seconds(start, samplerate);
            lastbeat = start;
        }

        history[top] = E;
        ++count;
        top = (top + 1) % H;
    }
    return beats;
}

int FSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed) {
    return FSE(windowSize, samplerate, mData, mDataLen, mProcessed, std::cout);
}

int FSE(int windowSize, int samplerate, const float* mData, int mDataLen, float* mProcessed, std::ostream& log) {
    const float C = 100.0f;
    const int H = windowSize >= 1 ? samplerate / windowSize : 0;
    log << "history buffer has size: " << kBands * H << "." << std::endl;
    clearOutput(windowSize, mDataLen, mProcessed);
    if (!historyFits("FSE", windowSize, samplerate)) return 0;
    if (mData == nullptr || mProcessed == nullptr) mDataLen = 0;

    std::vector<float> history(static_cast<size_t>(kBands) * H, 0.0f);
    std::vector<float> window(windowSize);
    std::vector<float> spectrum(windowSize);
    std::vector<float> e(kBands);
    std::vector<float> A(kBands);
    const long long deadTime = static_cast<long long>(samplerate * 0.2);
    const long long warmUp = static_cast<long long>(H) * windowSize / 2;
    long long lastbeat = 0;
    int beats = 0;
    int top = 0;

    // Band b covers the power-spectrum values [b*half/64, (b+1)*half/64): 64 runs of consecutive
    // computed values that together cover all of them once.
    const int half = windowSize / 2;

    for (long long start = 0; start + windowSize <= mDataLen; start += windowSize) {
        for (int n = 0; n < windowSize; ++n) window[n] = mData[start + n];
        WindowFunc(3, windowSize, window.data());
        PowerSpectrum(windowSize, window.data(), spectrum.data());

        for (int b = 0; b < kBands; ++b) {
            const int lo = static_cast<int>(static_cast<long long>(b) * half / kBands);
            const int hi = static_cast<int>(static_cast<long long>(b + 1) * half / kBands);
            float sum = 0.0f;
            for (int i = lo; i < hi; ++i) sum += std::fabs(spectrum[i]);
            e[b] = hi > lo ? sum / (hi - lo) : 0.0f;
        }

        for (int b = 0; b < kBands; ++b) {
            float sum = 0.0f;
            for (int k = 0; k < H; ++k) sum += history[static_cast<size_t>(b) * H + k];
            A[b] = sum / kBands;
        }

        if (start > warmUp) {
            bool beat = false;
            for (int b = 0; b < kBands; ++b) {
                if (e[b] > A[b] * C && start > lastbeat + deadTime) {
                    beat = true;
                    mProcessed[beats] = seconds(start, samplerate);
                }
            }
            if (beat) {
                ++beats;
                lastbeat = start;
            }
        }

        for (int b = 0; b < kBands; ++b) history[static_cast<size_t>(b) * H + top] = e[b];
        top = (top + 1) % H;
    }
    return beats;
}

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
