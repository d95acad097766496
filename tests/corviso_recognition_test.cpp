// End to end: corviso recognises the chords of rendered progressions at the common sample
// rates. The measured share of correct blocks guards against regressions; the method's known
// weakness (the third partial of every note adds the pitch class a fifth below) keeps it
// below 100%.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Labelfile.h"
#include "PitchName.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

using namespace testsupport;

namespace {

// Ten chords of 2 s: all four types on several roots.
const char* kProgression =
    "0\tCMaj\n2\tAMin\n4\tFMaj7\n6\tGMaj\n8\tDMin7\n10\tEMin\n12\tBbMaj\n14\tAMaj7\n16\tF#Min\n18\tEbMaj\n20\tN\n";

// Root and the first three letters of the type: the system's chord equality.
std::string chordKey(const std::string& label) {
    int root = PitchName2Index(label);
    if (root < 0) return "";
    size_t typeStart = (label.size() > 1 && (label[1] == '#' || label[1] == 'b')) ? 2 : 1;
    return std::to_string(root) + label.substr(typeStart, 3);
}

// The label active at time t (seconds) in a list of labels sorted by time.
std::string labelAt(const std::vector<msec_val_pair>& labels, double t) {
    std::string current;
    for (const auto& l : labels) {
        if (l.sec <= t + 1e-6) current = l.val;
        else break;
    }
    return current;
}

// Share of 100 ms blocks whose recognised chord equals the rendered one.
double recognisedShare(const std::string& recognisedFile, const std::string& referenceText) {
    TempDir dir;
    writeFile(dir.path + "/ref.txt", referenceText);
    std::vector<msec_val_pair> ref = readinLabelfile((dir.path + "/ref.txt").c_str());
    std::vector<msec_val_pair> rec = readinLabelfile(recognisedFile.c_str());
    // The first line of a recognised file is the key line; chords follow.
    if (!rec.empty() && rec.size() > 1) rec.erase(rec.begin(), rec.begin() + 2);
    int blocks = 0, hits = 0;
    for (int b = 0; b < 200; ++b) {
        double t = b * 0.1 + 0.05;
        std::string want = chordKey(labelAt(ref, t));
        if (want.empty()) continue;
        ++blocks;
        if (chordKey(labelAt(rec, t)) == want) ++hits;
    }
    return blocks ? double(hits) / blocks : 0.0;
}

}  // namespace

TEST(CorvisoRecognition, RenderedProgressionAtCommonSampleRates) {
    struct Case {
        int samplerate;
        double floor;  // a little below the measured share
    };
    // Measured: 0.845 at 44100 Hz, 0.790 at 22050 Hz, 0.885 at 48000 Hz.
    const Case cases[] = {{44100, 0.80}, {22050, 0.75}, {48000, 0.85}};
    for (const auto& c : cases) {
        TempDir dir;
        render::Options opt;
        opt.samplerate = c.samplerate;
        ASSERT_TRUE(render::renderLabelText(kProgression, dir.path + "/song.wav", opt));
        RunResult r = runProgram({bin("corviso"), "song.wav", "./"}, dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        double share = recognisedShare(dir.path + "/song.txt", kProgression);
        std::printf("recognised share at %d Hz: %.3f\n", c.samplerate, share);
        EXPECT_GE(share, c.floor) << "at " << c.samplerate << " Hz";
    }
}

TEST(CorvisoRecognition, KeyAndSmoothingRun) {
    TempDir dir;
    render::Options opt;
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj\n8\tCMaj\n10\tN\n", dir.path + "/song.wav",
                                        opt));
    RunResult r = runProgram({bin("corviso"), "-k", "-o", "-n", "2", "-p", "song.wav", "./"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Computed Key: "), std::string::npos);
    EXPECT_NE(r.out.find("key\t1\noptimize\t1\n"), std::string::npos);
    std::string label = readFile(dir.path + "/song.txt");
    // Key line first (C major or its relative minor, or the keys a fifth below that the method
    // often reports), then chords with two alternatives and their probabilities after " %% ".
    bool keyLine = false;
    for (const char* k : {"0\tCdur\n", "0\tAmoll\n", "0\tFdur\n", "0\tDmoll\n"})
        keyLine = keyLine || label.rfind(k, 0) == 0;
    EXPECT_TRUE(keyLine) << label;
    EXPECT_NE(label.find(" %% "), std::string::npos) << label;
    double share = recognisedShare(dir.path + "/song.txt", "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj\n8\tCMaj\n10\tN\n");
    std::printf("recognised share with -k -o: %.3f\n", share);
    EXPECT_GE(share, 0.8);
}
