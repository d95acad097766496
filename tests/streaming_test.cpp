// The default engine reads a song block by block (SampleReader over a SoundStream) instead of holding it:
// the result equals that of the same samples held in memory, for every kind of block, the key's first and
// last 30 seconds, and the detected beats; the reader's ranges equal the samples themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PCP.h"
#include "Sounddata.h"
#include "core/Recognition.h"
#include "core/Writers.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

using namespace testsupport;

namespace {

// Everything the default engine's writers show of a result, with every candidate and its score.
std::string allOutputs(const corviso::Result& r) {
    return corviso::labelText(r, 0, true) + corviso::profileText(r) + corviso::scoreText(r) + "window " +
           std::to_string(r.windowSize) + " block " + std::to_string(r.blockMs);
}

// A song of a chord every 1.5 s (seconds long) at rate, with a loud click every half second for the
// beat detectors.
std::string renderSong(const TempDir& dir, const std::string& name, int seconds, int rate, int channels = 1) {
    const char* chords[] = {"CMaj", "AMin", "FMaj", "GMaj7", "DMin", "EMin"};
    std::string labels;
    for (int i = 0; 1.5 * i < seconds; ++i) {
        std::string t = std::to_string(1.5 * i);
        labels += t.substr(0, t.find('.') + 2) + "\t" + chords[i % 6] + "\n";
    }
    labels += std::to_string(seconds) + "\n";
    for (char& c : labels)
        if (c == '.') c = ',';
    render::Options opt;
    opt.samplerate = rate;
    opt.channels = channels;
    const std::string path = dir.path + "/" + name;
    std::string err;
    EXPECT_TRUE(render::renderLabelText(labels, path, opt, &err)) << err;
    return path;
}

}  // namespace

TEST(Streaming, BothEnginesFromTheFileEqualTheSamplesInMemory) {
    TempDir dir;
    // 65 s: the key is found from the first and the last 30 seconds (a seek back and forth in the file).
    const std::string longSong = renderSong(dir, "long.wav", 65, 22050, 2);
    const std::string shortSong = renderSong(dir, "short.wav", 9, 44100);
    writeFile(dir.path + "/beats.txt", "0,3\t1\n0,8\t1\n1,5\t1\n2,9\t1\n3\t1\n4,5\t1\n7\t1\n8,5\t1\n60\t1\n");

    struct Case {
        const char* name;
        int beatDetector;
        bool beatFile, key, smooth;
        int blockMs, algorithm;
        corviso::Engine engine;
    } cases[] = {
        {"fixed blocks, key, smoothing", 0, false, true, true, 100, 3, corviso::Engine::Standard},
        {"250 ms blocks, algorithm 1", 0, false, false, false, 250, 1, corviso::Engine::Standard},
        {"band energy beats", 2, false, true, false, 100, 3, corviso::Engine::Standard},
        {"sound energy beats", 5, false, false, true, 100, 2, corviso::Engine::Standard},
        {"beat file", 0, true, true, false, 100, 3, corviso::Engine::Standard},
        // The accurate engine with a beat detector: the detector reads the file, then the engine reads it
        // again from the start; never the whole song in memory.
        {"accurate, band energy beats", 2, false, true, false, 100, 3, corviso::Engine::Accurate},
        {"accurate, sound energy beats", 7, false, false, false, 100, 3, corviso::Engine::Accurate},
    };
    testing::internal::CaptureStdout();  // the key and smoothing diagnostics
    for (const std::string& path : {longSong, shortSong}) {
        const Sounddata held(path);
        for (const Case& c : cases) {
            SCOPED_TRACE(path + ": " + c.name);
            corviso::Settings s;
            s.engine = c.engine;
            s.beatDetector = c.beatDetector;
            s.useBeatFile = c.beatFile;
            s.beatFile = dir.path + "/beats.txt";
            s.detectKey = c.key;
            s.smooth = c.smooth;
            s.blockMs = c.blockMs;
            s.pcpAlgorithm = c.algorithm;
            s.outputs = 7;
            s.chordsPerBlock = 0;
            corviso::SilentReporter quiet;
            const corviso::Result streamed = corviso::recognise(corviso::Song(path), s, quiet);
            const corviso::Result inMemory =
                corviso::recognise(held.srcbuffer(), held.frames(), held.samplerate(), s, quiet);
            EXPECT_EQ(allOutputs(streamed), allOutputs(inMemory));
            EXPECT_EQ(streamed.beats, inMemory.beats);
            EXPECT_FALSE(streamed.segments.empty());
            EXPECT_EQ(streamed.key.text, inMemory.key.text);
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(Streaming, ReaderRangesEqualTheSamples) {
    TempDir dir;
    const std::string path = renderSong(dir, "song.wav", 5, 16000, 2);
    const Sounddata held(path);
    SoundStream file(path);
    SampleReader in(file);
    ASSERT_EQ(in.frames(), held.frames());
    ASSERT_EQ(in.samplerate(), 16000);
    // Forward in small and large steps, overlapping, across chunk ends, back to the start, the very end.
    const long n = held.frames();
    const std::vector<std::pair<long, long>> ranges = {
        {0, 2048},       {2048, 2048}, {1000, 70000}, {65000, 1000}, {65536, 4},     {10, 5},
        {n - 100, 100},  {0, n},       {n - 1, 1},    {n, 0},        {40000, 30000},
    };
    for (const auto& r : ranges) {
        const float* got = in.samples(r.first, r.second);
        const std::vector<float> a(got, got + r.second);
        const std::vector<float> b(held.srcbuffer() + r.first, held.srcbuffer() + r.first + r.second);
        EXPECT_EQ(a, b) << r.first << " + " << r.second;
    }
    EXPECT_THROW(in.samples(n - 10, 11), std::out_of_range);
    EXPECT_THROW(in.samples(-1, 1), std::out_of_range);
}

TEST(Streaming, AutomaticWindowFitsTheBlocks) {
    struct Case {
        int rate, blockMs, window;
    } cases[] = {
        {44100, 100, 2048}, {48000, 100, 1024}, {22050, 100, 1024}, {11025, 100, 1024},  // as before
        {10240, 100, 1024}, {10000, 100, 512},  {8000, 100, 512},    {4000, 100, 256},    // now fitted
        {8000, 250, 1024},  {8000, 0, 1024},    {44100, 0, 2048},    {100, 100, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(automaticWindowSize(c.rate, c.blockMs), c.window) << c.rate << " Hz, " << c.blockMs << " ms";
}
