// Several songs recognised on several threads at once give exactly the serial results (the test the
// race-detector build runs).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/Recognition.h"
#include "core/Writers.h"
#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Everything a run writes for one song.
std::string outputs(const corviso::Result& r) {
    return corviso::labelText(r, 3, true) + corviso::labelText(r, 1, false) + corviso::profileText(r) +
           (r.engine == corviso::Engine::Standard ? corviso::scoreText(r) : std::string());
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
    std::vector<corviso::Settings> settings(3);
    settings[0].detectKey = true;
    settings[0].smooth = true;
    settings[0].outputs = 7;
    settings[1].pcpAlgorithm = 1;
    settings[1].blockMs = 250;
    settings[1].outputs = 5;
    settings[2].engine = corviso::Engine::Accurate;
    settings[2].detectKey = true;
    settings[2].outputs = 5;

    // The modules print their diagnostics (key profiles, smoothing) on standard output; keep them out
    // of the test log.
    testing::internal::CaptureStdout();
    corviso::SilentReporter quiet;
    std::vector<std::string> serial;
    for (const corviso::Settings& s : settings)
        for (const std::string& p : paths) serial.push_back(outputs(corviso::recognise(corviso::Song(p), s, quiet)));

    const size_t jobs = settings.size() * paths.size();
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
                parallel[t][j] =
                    outputs(corviso::recognise(corviso::Song(paths[j % paths.size()]), settings[j / paths.size()], own));
            }
        });
    }
    for (std::thread& th : threads) th.join();
    testing::internal::GetCapturedStdout();

    for (int t = 0; t < kThreads; ++t)
        for (size_t j = 0; j < jobs; ++j) EXPECT_EQ(parallel[t][j], serial[j]) << "thread " << t << ", job " << j;
}
