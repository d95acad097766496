// The own beat detectors (SSE, FSE) on click tracks made in memory, and the beat file text.
#include <gtest/gtest.h>

#include <sstream>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "BeatDetection.h"

using namespace corviso;

namespace {

// Synthetic sound goes through one shared path: clickTrack or an inline signal makes the samples,
// detect runs one detector variant into an array pre-filled with kSentinel, and checkBeatArray
// tests the array's layout before a test looks at beat times or counts. An array holds one entry
// per whole window plus a spare, so its size follows from the sound length. The later tests call
// SSE, FSE and printBeatStructure directly to check reported text and refused settings.
const int kRate = 44100;
const int kWindow = 2048;
// Negative, so it can be mistaken neither for a beat time nor for the 0 that marks a cleared
// entry.
const float kSentinel = -777.0f;

// Short decaying noise bursts ("clicks") every 60/bpm seconds from `first` on, silence elsewhere.
std::vector<float> clickTrack(double bpm, double seconds, double first, std::vector<double>* clicks = nullptr,
                              double extraClickAfter = -1.0) {
    std::vector<float> s(static_cast<size_t>(seconds * kRate), 0.0f);
    // The fixed seed makes each track reproducible. The bursts share this state by reference, so
    // successive clicks carry different noise.
    uint32_t noise = 12345;
    auto burst = [&](double t) {
        const long start = std::lround(t * kRate);
        // A burst lasts 441 samples (10 ms). The second condition cuts it at the end of the track,
        // which an extra click placed after the last main one could otherwise overrun.
        for (int k = 0; k < kRate / 100 && start + k < static_cast<long>(s.size()); ++k) {
            noise = noise * 1664525u + 1013904223u;
            // The shift leaves 24 bits, so dividing by 2^23 and subtracting 1 gives values from -1
            // up to just below 1.
            const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
            s[start + k] += 0.8f * std::exp(-k / (0.002f * kRate)) * white;
        }
    };
    for (double t = first; t < seconds - 0.05; t += 60.0 / bpm) {
        burst(t);
        if (clicks) clicks->push_back(t);
        // The extra burst is not added to `clicks`, so the list keeps just the clicks that should
        // give a beat.
        if (extraClickAfter > 0) burst(t + extraClickAfter);
    }
    return s;
}

// The two SSE variants are the same function with its last argument false or true.
enum class Detector { SSEFixed, SSEVariable, FSE };

int detect(Detector d, const std::vector<float>& s, std::vector<float>& out) {
    const int len = static_cast<int>(s.size());
    out.assign(len / kWindow + 1, kSentinel);  // one spare entry catches writes past the end
    switch (d) {
        case Detector::SSEFixed: return SSE(kWindow, kRate, s.data(), len, out.data(), false);
        case Detector::SSEVariable: return SSE(kWindow, kRate, s.data(), len, out.data(), true);
        default: return FSE(kWindow, kRate, s.data(), len, out.data());
    }
}

const char* name(Detector d) {
    return d == Detector::SSEFixed ? "SSE(C=1.3)" : d == Detector::SSEVariable ? "SSE(variable C)" : "FSE";
}

// Shared checks of a detector's output array: ascending window starts, dead time, cleared rest.
void checkBeatArray(Detector d, const std::vector<float>& out, int n) {
    SCOPED_TRACE(name(d));
    ASSERT_GE(n, 0);
    ASSERT_LE(n, static_cast<int>(out.size()) - 1);
    for (int i = 0; i < n; ++i) {
        // Converts seconds back to a window number; the tolerance absorbs float rounding.
        const double windows = out[i] * kRate / kWindow;
        EXPECT_NEAR(windows, std::round(windows), 1e-3) << "beat " << out[i] << " is not a window start";
        if (i > 0) {
            // 0.2 s is 8820 samples, about 4.3 windows, so beats on window starts are at least 5
            // windows apart. One sample is allowed for rounding.
            EXPECT_GT((out[i] - out[i - 1]) * kRate, 0.2 * kRate - 1) << "dead time violated at " << out[i];
        }
    }
    for (size_t i = n; i + 1 < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "entry " << i << " not cleared";
    EXPECT_EQ(out.back(), kSentinel) << "wrote past mDataLen / windowSize entries";
}

}  // namespace

TEST(BeatDetection, BeatsFallOnTheClicksOfA120BpmTrack) {
    std::vector<double> clicks;
    const auto s = clickTrack(120, 12.0, 2.0, &clicks);
    const double window = static_cast<double>(kWindow) / kRate;
    for (Detector d : {Detector::SSEFixed, Detector::SSEVariable, Detector::FSE}) {
        std::vector<float> out;
        const int n = detect(d, s, out);
        checkBeatArray(d, out, n);
        SCOPED_TRACE(name(d));
        ASSERT_GE(n, 1);
        // The click at 2.0 s is sample 88200, inside window 43, which starts at sample 88064 or
        // about 1.997 s. A beat therefore comes slightly before its click, hence the tolerance of
        // one window.
        EXPECT_NEAR(out[0], 2.0, window) << "first beat is the first click";
        for (int i = 0; i < n; ++i) {
            double nearest = 1e9;
            for (double c : clicks) nearest = std::min(nearest, std::fabs(c - out[i]));
            EXPECT_LT(nearest, window) << "beat at " << out[i] << " s is not on a click";
        }
        // The energy detectors catch every click; the band detector compares with 100 times the
        // history and so only fires when the previous click has left its history.
        if (d != Detector::FSE) {
            EXPECT_EQ(n, static_cast<int>(clicks.size()));
        }
    }
}

TEST(BeatDetection, ClicksCloserThanTheDeadTimeGiveOneBeat) {
    std::vector<double> clicks;
    const auto s = clickTrack(60, 8.0, 2.0, &clicks, 0.1);  // each click followed by a second 0.1 s later
    for (Detector d : {Detector::SSEFixed, Detector::SSEVariable, Detector::FSE}) {
        std::vector<float> out;
        const int n = detect(d, s, out);
        checkBeatArray(d, out, n);
        SCOPED_TRACE(name(d));
        for (int i = 0; i < n; ++i) {
            int near = 0;
            // Clicks are 1 s apart, so at most one lies within 0.4 s. A beat on the second burst
            // would also pass here; the dead time check and the count below catch a doubled beat.
            for (double c : clicks) near += std::fabs(out[i] - c) < 0.4;
            EXPECT_EQ(near, 1);
        }
        if (d != Detector::FSE) {
            EXPECT_EQ(n, static_cast<int>(clicks.size()));
        }
    }
}

TEST(BeatDetection, NoBeatsInSilenceShortSoundsOrTheFirstSecond) {
    const int H = kRate / kWindow;  // 21
    struct Case {
        const char* what;
        std::vector<float> sound;
    } cases[] = {
        {"empty", {}},
        {"shorter than one window", std::vector<float>(kWindow - 1, 0.5f)},
        {"silence, 5 s", std::vector<float>(5 * kRate, 0.0f)},
        // (H + 1) windows with a click in the last one: SSE needs more than H windows of history.
        {"click within the first H + 1 windows", [&] {
             std::vector<float> s((H + 1) * kWindow, 0.0f);
             s[H * kWindow + 10] = 1.0f;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (Detector d : {Detector::SSEFixed, Detector::SSEVariable, Detector::FSE}) {
            // Skips FSE for the case whose text starts with "click", so rewording that text
            // changes which detectors run.
            if (d == Detector::FSE && std::string(c.what).rfind("click", 0) == 0) continue;
            std::vector<float> out;
            // Keeps what the detectors print out of the test log.
            testing::internal::CaptureStdout();
            const int n = detect(d, c.sound, out);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(n, 0) << name(d);
            checkBeatArray(d, out, n);
        }
    }
}

TEST(BeatDetection, FixedFactorCatchesSmallBumpsThatTheAdaptiveFactorIgnores) {
    // A steady square wave whose amplitude rises by 40% in every tenth window: 1.4 > 1.3 times the
    // history mean, but below the adaptive factor of about 1.5 that a steady history gives.
    std::vector<float> s(200 * kWindow);
    for (size_t i = 0; i < s.size(); ++i) {
        const float a = (i / kWindow) % 10 == 5 ? 0.14f : 0.1f;
        // Alternating signs give every sample of a window the same magnitude, so windows differ by
        // amplitude alone.
        s[i] = (i % 2) ? a : -a;
    }
    std::vector<float> fixedOut, variableOut;
    const int fixed = detect(Detector::SSEFixed, s, fixedOut);
    const int variable = detect(Detector::SSEVariable, s, variableOut);
    // Windows 5, 15, ... 195 are loud. The first two fall within the 21 windows of history, which
    // leaves 18 candidates; 15 allows a few misses.
    EXPECT_GE(fixed, 15);
    EXPECT_EQ(variable, 0);
    for (int i = 0; i < fixed; ++i) EXPECT_EQ(static_cast<int>(std::lround(fixedOut[i] * kRate / kWindow)) % 10, 5);
}

TEST(BeatDetection, FsePrintsItsHistorySizeOncePerCall) {
    std::vector<float> out(1, kSentinel);
    testing::internal::CaptureStdout();
    // With length 0 the null pointer is acceptable and there is no entry to clear, so the sentinel
    // must survive.
    EXPECT_EQ(FSE(kWindow, kRate, nullptr, 0, out.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "history buffer has size: 1344.\n");
    EXPECT_EQ(out[0], kSentinel);

    testing::internal::CaptureStdout();
    // 22050 / 1024 and 44100 / 2048 both give 21 windows per second, hence the same text.
    FSE(1024, 22050, nullptr, 0, out.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "history buffer has size: 1344.\n");
}

TEST(BeatDetection, WindowLongerThanASecondIsRefused) {
    // The history would hold no window at all (samplerate / windowSize == 0).
    const std::vector<float> s(10 * 4096, 0.5f);
    // 40960 samples make ten windows of 4096; the eleventh entry is the guard.
    std::vector<float> out(11, kSentinel);
    testing::internal::CaptureStderr();
    std::string whySSE, whyFSE;
    std::ostringstream log;
    EXPECT_EQ(SSE(4096, 4000, s.data(), static_cast<int>(s.size()), out.data(), true, &whySSE), 0);
    EXPECT_EQ(FSE(4096, 4000, s.data(), static_cast<int>(s.size()), out.data(), log, &whyFSE), 0);
    // The reason comes back to the caller; nothing is printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(whySSE, "SSE: a window of 4096 samples does not fit into one second at 4000 Hz; no beats detected.");
    EXPECT_EQ(whyFSE, "FSE: a window of 4096 samples does not fit into one second at 4000 Hz; no beats detected.");
    EXPECT_EQ(SoundEnergyBeats(4096, 4000, true).reason(), whySSE);
    // The starting text proves that a successful call empties the reason instead of leaving it
    // alone.
    std::string fits = "not asked";
    std::vector<float> room(s.size() / kWindow);
    SSE(kWindow, kRate, s.data(), static_cast<int>(s.size()), room.data(), true, &fits);
    EXPECT_EQ(fits, "");
    // A refused call still clears its ten entries, so a caller never reads stale times.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(out[10], kSentinel);
}

TEST(BeatDetection, PrintBeatStructureWritesFourDigitsWithADecimalComma) {
    const float beats[] = {0.5f, 1.25f, 12345.6f, 1.022f, 123.456f, 2.0f};
    // Four significant digits, not decimals: 12345.6 becomes 1,235e+04 and 123.456 becomes 123,5,
    // while 2.0 loses its trailing zeros.
    EXPECT_EQ(printBeatStructure(beats, 6), "0,5\t1\n1,25\t1\n1,235e+04\t1\n1,022\t1\n123,5\t1\n2\t1\n");
    EXPECT_EQ(printBeatStructure(beats, 0), "");
}
