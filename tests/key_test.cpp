// Key type and key detection.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Key.h"
#include "PCP.h"
#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

namespace {

const float kDur[PCPLEN] = {1.0f, 0.0f, 0.6f, 0.0f, 0.7f, 0.6f, 0.0f, 0.9f, 0.0f, 0.6f, 0.0f, 0.6f};
const float kMoll[PCPLEN] = {1.0f, 0.0f, 0.6f, 0.8f, 0.0f, 0.5f, 0.0f, 0.9f, 0.6f, 0.0f, 0.7f, 0.3f};
const float kZero[PCPLEN] = {0};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream is(text);
    std::string l;
    while (std::getline(is, l)) out.push_back(l);
    return out;
}

// The first word of each of the three result lines printed by matchkey.
std::vector<std::string> keyWords(const std::string& out) {
    std::vector<std::string> words;
    for (const std::string& l : lines(out)) words.push_back(l.substr(0, l.find(' ')));
    return words;
}

// Runs key detection on samples written to a WAV file at 8000 Hz (window 1024).
std::string detect(const std::vector<float>& samples, Key* key) {
    testsupport::TempDir dir;
    const std::string path = dir.path + "/song.wav";
    EXPECT_TRUE(render::writeWav(path, samples, 8000, 1));
    Sounddata sd(path);
    testing::internal::CaptureStdout();
    *key = getkey(sd, 1024);
    return testing::internal::GetCapturedStdout();
}

// Sine segments (frequency, frames) one after another at 8000 Hz.
std::vector<float> sines(const std::vector<std::pair<double, long>>& segments) {
    std::vector<float> s;
    for (const auto& seg : segments)
        for (long i = 0; i < seg.second; ++i)
            s.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * seg.first * static_cast<double>(s.size()) / 8000)));
    return s;
}

// Value of pitch class c in the table that follows the bar graph.
float tableValue(const std::vector<std::string>& out, int c) {
    std::istringstream is(out.at(15));
    float v = -1;
    for (int i = 0; i <= c; ++i) is >> v;
    return v;
}

}  // namespace

// getkey is songKeyProfile, the profile printed, and matchkey; with a log stream nothing reaches
// standard output.
TEST(Key, QuietDetectionEqualsGetkey) {
    testsupport::TempDir dir;
    const std::string path = dir.path + "/song.wav";
    ASSERT_TRUE(render::writeWav(path, sines({{261.63, 8000}, {329.63, 8000}, {392.0, 8000}, {220.0, 4000}}), 8000, 1));
    Sounddata sd(path);
    testing::internal::CaptureStdout();
    const Key printed = getkey(sd, 1024);
    const std::string out = testing::internal::GetCapturedStdout();
    const PCP song = songKeyProfile(sd, 1024);
    std::ostringstream log;
    testing::internal::CaptureStdout();
    const Key quiet = matchkey(song, log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(quiet.root, printed.root);
    EXPECT_EQ(quiet.type, printed.type);
    EXPECT_EQ(song.bargraph() + song.tostring() + log.str(), out);
}

TEST(Key, DefaultAndText) {
    const Key none;
    EXPECT_EQ(none.root, -1);
    EXPECT_EQ(none.type, "");
    EXPECT_EQ(Key(0, "dur").tostring(), "Cdur");
    EXPECT_EQ(Key(9, "moll").tostring(), "Amoll");
    EXPECT_EQ(Key(6, "moll").tostring(), "F#moll");
    std::ostringstream os;
    os << Key(10, "dur");
    EXPECT_EQ(os.str(), "A#dur");
}

TEST(Key, MajorProfileOnCGivesCdur) {
    testing::internal::CaptureStdout();
    const Key k = matchkey(PCP(kDur, kZero));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(k.root, 0);
    EXPECT_EQ(k.type, "dur");
    EXPECT_EQ(keyWords(out), (std::vector<std::string>{"Cdur", "Amoll", "Fdur"}));
    EXPECT_EQ(lines(out).at(0), "Cdur 105");
}

TEST(Key, MinorProfileOnAGivesAmoll) {
    float onA[PCPLEN];
    for (int i = 0; i < PCPLEN; ++i) onA[(i + 9) % PCPLEN] = kMoll[i];
    testing::internal::CaptureStdout();
    const Key k = matchkey(PCP(onA, kZero));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(k.tostring(), "Amoll");
    const std::vector<std::string> w = keyWords(out);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], "Amoll");
    EXPECT_EQ(w[1], "Cdur");
}

TEST(Key, SilentProfileGivesCdur) {
    testing::internal::CaptureStdout();
    const Key k = matchkey(PCP());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(k.tostring(), "Cdur");
    EXPECT_EQ(lines(out).size(), 3u);
}

// A song of a minute or more is judged from its first and last 30 seconds, each scaled to a
// maximum of 1, so a steady tone sums to exactly 2; a shorter one from its raw whole profile.
TEST(Key, SixtySecondBoundary) {
    Key key;
    std::vector<std::string> out = lines(detect(sines({{110.0, 8000L * 60}}), &key));
    ASSERT_EQ(out.size(), 14u + 3u + 3u);
    EXPECT_EQ(out[0], "2");
    EXPECT_TRUE(key.type == "dur" || key.type == "moll");

    out = lines(detect(sines({{110.0, 8000L * 60 - 1}}), &key));
    ASSERT_EQ(out.size(), 20u);
    EXPECT_NE(out[0], "2");
    EXPECT_GT(std::stof(out[0]), 2.0f);

    // The second segment is the last 30 seconds: a D in the middle stays unheard.
    out = lines(detect(sines({{110.0, 8000L * 30}, {146.83, 8000L * 10}, {110.0, 8000L * 30}}), &key));
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(out[0], "2");
    EXPECT_FLOAT_EQ(tableValue(out, 2), 0.0f);
    EXPECT_FLOAT_EQ(tableValue(out, 9), 2.0f);
}
