// Several songs recognised on several threads at once give exactly the serial results (the test the
// race-detector build runs).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FFT.h"
#include "core/Formats.h"
#include "core/Recognition.h"
#include "core/Writers.h"
#include "utilities.h"
#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Everything a run writes for one song (with the chord sheet when the settings ask for it: for the default
// engine without beats recognise() detects the song's beats and analyses it again on them).
std::string outputs(const corviso::Result& r, const std::string& /*path*/, const corviso::Settings& s,
                    corviso::Reporter& /*reporter*/) {
    std::string text = corviso::labelText(r, 3, true) + corviso::labelText(r, 1, false) + corviso::profileText(r) +
                       (r.engine == corviso::Engine::Standard ? corviso::scoreText(r) : std::string());
    for (const std::string& f : s.formats)
        if (f == "sheet") text += corviso::formatText("sheet", r);
    return text;
}

std::string run(const std::string& path, const corviso::Settings& s, corviso::Reporter& reporter) {
    return outputs(corviso::recognise(corviso::Song(path), s, reporter), path, s, reporter);
}

}  // namespace

TEST(Threads, ParallelRecognitionEqualsSerial) {
    TempDir dir;
    const struct {
        const char* labels;
        int rate;
    } songs[] = {
        {"0\tCMaj\n1,5\tAMin\n3\tFMaj\n4,5\tGMaj7\n6\n", 44100},
        {"0\tDMin\n1\tBbMaj\n2\tEMin7\n3,5\tAMaj\n5\n", 22050},
        {"0\tEbMaj\n2\tCMin\n3\tAbMaj\n4\tBbMaj7\n5\n", 16000},
        {"0\tF#Min\n1,5\tDMaj\n3\tAMaj\n4,5\tEMaj\n6\n", 44100},
    };
    std::vector<std::string> paths;
    for (const auto& s : songs) {
        render::Options opt;
        opt.samplerate = s.rate;
        paths.push_back(dir.path + "/song" + std::to_string(paths.size()) + ".wav");
        ASSERT_TRUE(render::renderLabelText(s.labels, paths.back(), opt));
    }
    std::vector<corviso::Settings> settings(5);
    settings[0].detectKey = true;
    settings[0].smooth = true;
    settings[0].outputs = 7;
    settings[1].pcpAlgorithm = 1;
    settings[1].blockMs = 250;
    settings[1].outputs = 5;
    settings[2].engine = corviso::Engine::Accurate;
    settings[2].detectKey = true;
    settings[2].outputs = 5;
    settings[3].beatDetector = 2;  // -b 2: band energy beats (power spectra)
    settings[3].outputs = 5;
    settings[4].formats = {"txt", "sheet"};  // the sheet's own beat detection and second analysis

    // Every song with the first three settings; the beat-detecting ones on two songs of different rates.
    std::vector<std::pair<size_t, size_t>> pairs;  // (settings, song)
    for (size_t i = 0; i < settings.size(); ++i)
        for (size_t p = 0; p < paths.size(); ++p)
            if (i < 3 || p == 0 || p == 2) pairs.emplace_back(i, p);

    // The modules print their diagnostics (key profiles, smoothing) on standard output; keep them out
    // of the test log.
    testing::internal::CaptureStdout();
    corviso::SilentReporter quiet;
    std::vector<std::string> serial;
    for (const auto& job : pairs) serial.push_back(run(paths[job.second], settings[job.first], quiet));

    const size_t jobs = pairs.size();
    const int kThreads = 4;
    std::vector<std::vector<std::string>> parallel(kThreads, std::vector<std::string>(jobs));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            corviso::SilentReporter own;
            // Every thread does every job, each starting elsewhere, so different songs and sample
            // rates run at the same time.
            for (size_t k = 0; k < jobs; ++k) {
                const size_t j = (k + t * 3) % jobs;
                parallel[t][j] = run(paths[pairs[j].second], settings[pairs[j].first], own);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    testing::internal::GetCapturedStdout();

    for (int t = 0; t < kThreads; ++t)
        for (size_t j = 0; j < jobs; ++j) EXPECT_EQ(parallel[t][j], serial[j]) << "thread " << t << ", job " << j;
}

// The transform on several threads at once, every size used first by whichever thread gets there (its
// tables are built then): the results equal the plain transform's bit for bit.
TEST(Threads, TransformsOnSeveralThreadsEqualThePlainTransform) {
    const int kThreads = 4;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures, t] {
            for (int k = 0; k < 13; ++k) {
                const int n = 2 << ((k + 5 * t) % 13);  // 2 .. 8192, a different order per thread
                std::vector<float> re(n), im(n), aRe(n), aIm(n), bRe(n), bIm(n), power(n / 2 > 0 ? n / 2 : 1);
                for (int i = 0; i < n; ++i) {
                    re[i] = float((i * 7 + t) % 13) / 13.0f - 0.5f;
                    im[i] = float((i * 5 + k) % 11) / 11.0f - 0.5f;
                }
                for (bool inverse : {false, true}) {
                    FFT(n, inverse, re.data(), im.data(), aRe.data(), aIm.data());
                    FFTReference(n, inverse, re.data(), im.data(), bRe.data(), bIm.data());
                    if (aRe != bRe || aIm != bIm) failures[t] += " " + std::to_string(n);
                }
                if (n >= 4) PowerSpectrum(n, re.data(), power.data());
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t << " sizes";
}

// Threads listing and unlisting their temporary files at once (server jobs, Python threads): every file
// comes off the list again, so afterwards the list still takes a full set and removeTemporaryFiles()
// deletes every one of those.
TEST(Threads, TemporaryFileListStaysExact) {
    TempDir dir;
    const int kThreads = 8, kRounds = 10000;
    const size_t kHeld = 7;  // names each thread holds at a time: the list is nearly full
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&dir, t] {
            std::vector<std::string> held;
            for (int i = 0; i < kRounds; ++i) {
                held.push_back(dir.path + "/t" + std::to_string(t) + "-" + std::to_string(i));
                listTemporaryFile(held.back());
                if (held.size() == kHeld) {
                    for (const std::string& path : held) unlistTemporaryFile(path);
                    held.clear();
                }
            }
            for (const std::string& path : held) unlistTemporaryFile(path);
        });
    for (std::thread& th : threads) th.join();

    const int kSlots = 64;  // the list's capacity
    std::vector<std::string> files;
    for (int i = 0; i < kSlots; ++i) {
        files.push_back(dir.path + "/left" + std::to_string(i) + ".part");
        writeFile(files.back(), "x");
        listTemporaryFile(files.back());
    }
    removeTemporaryFiles();
    for (const std::string& f : files) {
        EXPECT_FALSE(fileExists(f)) << f;
        unlistTemporaryFile(f);
    }
}
