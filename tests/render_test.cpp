// The test-signal renderer: label parsing, the rendered pitches, options and the render_chords tool.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "FFT.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

using testsupport::TempDir;

namespace {

// A default Wav doubles as the failure result: ok turns true only once every frame has been read,
// so tests assert it before they touch data.
struct Wav {
    bool ok = false;
    int samplerate = 0, channels = 0;
    std::vector<float> data;  // interleaved
    // Counts frames, not samples: 88200 interleaved values in 2 channels are 44100 frames. The
    // zero check keeps a Wav that was never filled from dividing by zero.
    long frames() const { return channels ? long(data.size()) / channels : 0; }
};

Wav readWav(const std::string& path) {
    Wav w;
    // libsndfile expects the format field to be zero when a file is opened for reading, and fills
    // the struct in itself.
    SF_INFO info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return w;
    w.samplerate = info.samplerate;
    w.channels = info.channels;
    w.data.resize(size_t(info.frames) * info.channels);
    // sf_readf_float counts frames while the buffer is sized in samples, hence the multiplication
    // by channels above. A short read leaves ok false.
    w.ok = sf_readf_float(f, w.data.data(), info.frames) == info.frames;
    sf_close(f);
    return w;
}

// Linear spectrum power of a mono stretch (window 8192, Hanning), summed per pitch class over
// 255..500 Hz, the octave in which the chord tones sound.
std::vector<double> classPower(const std::vector<float>& mono, long from, long len, int rate) {
    const int n = 8192;
    std::vector<float> out(n);
    // The return value is the number of usable bins, so the loop below stays under n / 2.
    EXPECT_EQ(analysefrequencies(0, 3, n, mono.data() + from, int(len), out.data()), n / 2);
    std::vector<double> pc(12, 0.0);
    for (int k = 1; k < n / 2; k++) {
        double hz = double(k) * rate / n;
        if (hz < 255 || hz > 500) continue;
        // Maps a frequency to the nearest semitone, with A at 440 Hz as 57, and 57 % 12 = 9 when C
        // is 0. The band limits give 255 Hz -> 47.6 -> 48 -> class 0 and 500 Hz -> 59.2 -> 59 ->
        // class 11, so each class is covered by exactly one semitone. Widening the band would
        // count some classes twice.
        int cls = int(std::lround(12 * std::log2(hz / 440.0) + 57)) % 12;
        // The spectrum is in dB, so it is turned back into linear power before summing; adding dB
        // values would multiply powers instead.
        pc[cls] += std::pow(10.0, out[k] / 10.0);
    }
    return pc;
}

// Sorts class numbers by their power and keeps the first count, which must not exceed 12.
// Returning a set drops the ranking, so a chord compares equal whichever of its tones is loudest.
std::set<int> strongest(const std::vector<double>& pc, size_t count) {
    std::vector<int> idx(12);
    for (int i = 0; i < 12; i++) idx[i] = i;
    std::sort(idx.begin(), idx.end(), [&](int a, int b) { return pc[a] > pc[b]; });
    return std::set<int>(idx.begin(), idx.begin() + count);
}

}  // namespace

TEST(Render, ChordTonesSoundInTheMiddleOctave) {
    struct Case { const char* label; std::set<int> classes; };
    // Classes count from C = 0. GMaj7 expects the minor seventh F (5), CMajMaj7 the major seventh
    // B (11). A note after a slash is added to the chord, as D (2) in CMaj/D. In AMin/F#/CMaj the
    // F# (6) is added, but the G (7) of the alternative CMaj must not sound.
    const Case cases[] = {
        {"CMaj", {0, 4, 7}}, {"AMin", {9, 0, 4}}, {"F#Min", {6, 9, 1}}, {"DbMaj", {1, 5, 8}},
        {"GMaj7", {7, 11, 2, 5}}, {"BbMaj7", {10, 2, 5, 8}}, {"EMin7", {4, 7, 11, 2}},
        {"CMajMaj7", {0, 4, 7, 11}}, {"BDim", {11, 2, 5}}, {"DSus4", {2, 7, 9}}, {"CMaj/D", {0, 2, 4, 7}}, {"AMin/F#/CMaj", {9, 0, 4, 6}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string wav = dir.path + "/chord.wav";
        std::string err;
        ASSERT_TRUE(render::renderLabelText(std::string("0\t") + c.label + "\n1\n", wav, render::Options(), &err)) << err;
        Wav w = readWav(wav);
        ASSERT_TRUE(w.ok);
        // The last line holds only a time and ends the chord: 1 s at the default 44100 Hz.
        ASSERT_EQ(w.frames(), 44100);
        // Asking for as many classes as the chord has tones makes the test fail if a tone is
        // missing or a foreign class is louder than one of them.
        EXPECT_EQ(strongest(classPower(w.data, 0, w.frames(), 44100), c.classes.size()), c.classes);
    }
}

TEST(Render, BassSoundsTheRootAnOctaveLower) {
    TempDir dir;
    const std::string with = dir.path + "/with.wav", without = dir.path + "/without.wav";
    render::Options opt;
    ASSERT_TRUE(render::renderLabelText("0\tEMaj\n1\n", with, opt));
    // The first rendering relies on bass being on by default; the second differs from it in this
    // option alone.
    opt.bass = false;
    ASSERT_TRUE(render::renderLabelText("0\tEMaj\n1\n", without, opt));
    // E3 = 164.8 Hz: window 8192 -> bin 30.6.
    auto bassPower = [](const Wav& w) {
        std::vector<float> out(8192);
        analysefrequencies(0, 3, 8192, w.data.data(), int(w.data.size()), out.data());
        // The bass pitch falls between two bins, so the stronger neighbour stands for it.
        return std::max(out[30], out[31]);
    };
    Wav a = readWav(with), b = readWav(without);
    ASSERT_TRUE(a.ok && b.ok);
    // 30 dB is a factor of 1000 in power, far more than the upper chord tones spill into these
    // bins.
    EXPECT_GT(bassPower(a), bassPower(b) + 30.0f);  // dB
}

TEST(Render, TuningShiftsEveryFrequency) {
    TempDir dir;
    const std::string wav = dir.path + "/detuned.wav";
    render::Options opt;
    opt.bass = false;
    opt.tuningCents = 50.0;
    ASSERT_TRUE(render::renderLabelText("0\tAMaj\n1\n", wav, opt));
    Wav w = readWav(wav);
    ASSERT_TRUE(w.ok);
    const int n = 32768;  // 1.35 Hz per bin
    std::vector<float> padded(w.data);
    // At 44100 Hz the one-second chord has 44100 samples, so this keeps the first 32768; zeros
    // would be appended only to a shorter recording.
    padded.resize(n, 0.0f);
    std::vector<float> out(n);
    analysefrequencies(0, 3, n, padded.data(), n, out.data());
    // Zero means no bin chosen yet. That is unambiguous because the search starts at bin 297, and
    // the range up to 480 Hz holds A but neither C# nor E of the chord.
    int best = 0;
    for (int k = int(400.0 * n / 44100); k < int(480.0 * n / 44100); k++)
        if (best == 0 || out[k] > out[best]) best = k;
    // 50 cents above 440 Hz is 452.9 Hz. The nearest bins, 336 and 337, lie at 452.2 and 453.5 Hz,
    // within the tolerance, while an untuned 440 Hz would miss by almost 13 Hz.
    EXPECT_NEAR(best * 44100.0 / n, 440.0 * std::pow(2.0, 50.0 / 1200.0), 1.5);
}

TEST(Render, TimelineSilenceChannelsAndRate) {
    TempDir dir;
    const std::string wav = dir.path + "/timeline.wav";
    render::Options opt;
    opt.samplerate = 22050;
    opt.channels = 2;
    // Comment, comma and point times, CRLF endings, silence before the first chord and for N.
    const std::string text = "# test\r\n0,5\tCMaj\r\n1.0\tN\r\n1,5 GMin7\r\n\r\n2,0\r\n";
    std::string err;
    ASSERT_TRUE(render::renderLabelText(text, wav, opt, &err)) << err;
    Wav w = readWav(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.samplerate, 22050);
    EXPECT_EQ(w.channels, 2);
    ASSERT_EQ(w.frames(), 44100);
    auto peak = [&](double from, double to) {
        float p = 0;
        // Looks at the left channel only; the sample-by-sample comparison further down extends the
        // result to the right one.
        for (long i = long(from * 22050); i < long(to * 22050); i++) p = std::max(p, std::fabs(w.data[2 * i]));
        return p;
    };
    EXPECT_EQ(peak(0.0, 0.5), 0.0f);
    EXPECT_GT(peak(0.5, 1.0), 0.1f);
    // Exact zero means that the first chord has to fade out before its end time, with no tail
    // running into N.
    EXPECT_EQ(peak(1.0, 1.5), 0.0f);
    EXPECT_GT(peak(1.5, 2.0), 0.1f);
    for (long i = 0; i < w.frames(); i++) ASSERT_EQ(w.data[2 * i], w.data[2 * i + 1]) << i;
    float all = peak(0.0, 2.0);
    EXPECT_LE(all, 1.0f);
}

TEST(Render, OutputIsDeterministic) {
    TempDir dir;
    const std::string text = "0\tCMaj\n0.7\tF#Min7\n1.3\n";
    ASSERT_TRUE(render::renderLabelText(text, dir.path + "/a.wav", render::Options()));
    ASSERT_TRUE(render::renderLabelText(text, dir.path + "/b.wav", render::Options()));
    // Compares whole files, header included, so anything that varies between runs would show up
    // here.
    EXPECT_EQ(testsupport::readFile(dir.path + "/a.wav"), testsupport::readFile(dir.path + "/b.wav"));
}

TEST(Render, BadInputIsRefusedWithAMessage) {
    struct Case { std::string text; render::Options opt; };
    render::Options badRate, badChannels;
    badRate.samplerate = 0;
    badChannels.channels = 0;
    // Among these, Cmaj shows that chord names are case-sensitive, the times 0, 2, 1 run
    // backwards, and an end time equal to the start leaves a chord without length. An end at 1e9 s
    // would need about 4.4e13 frames at 44100 Hz.
    const Case cases[] = {
        {"", {}}, {"# only a comment\n", {}}, {"0\tXMaj\n1\n", {}}, {"0\tCmaj\n1\n", {}}, {"0\tCMaj9\n1\n", {}},
        {"abc\tCMaj\n1\n", {}}, {"0\tCMaj\n2\tDMin\n1\n", {}}, {"-1\tCMaj\n1\n", {}}, {"0\tCMaj\n0\n", {}},
        {"0\tCMaj\n1e9\n", {}}, {"0\tCMaj\n1\n", badRate}, {"0\tCMaj\n1\n", badChannels},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string wav = dir.path + "/bad.wav";
        std::string err;
        EXPECT_FALSE(render::renderLabelText(c.text, wav, c.opt, &err)) << c.text;
        EXPECT_FALSE(err.empty()) << c.text;
        // Refusal must leave no output behind. The path is shared by all cases, so a file left by
        // one would also fail those after it.
        EXPECT_FALSE(testsupport::fileExists(wav)) << c.text;
    }
    std::string err;
    EXPECT_FALSE(render::renderLabelFile(dir.path + "/missing.txt", dir.path + "/x.wav", render::Options(), &err));
    EXPECT_FALSE(err.empty());
    // The label text is valid here, so the failure comes from the output folder that does not
    // exist.
    EXPECT_FALSE(render::renderLabelText("0\tCMaj\n1\n", dir.path + "/no/such/dir.wav", render::Options(), &err));
    EXPECT_FALSE(err.empty());
}

TEST(Render, AnalyzerLabelFilesAreAccepted) {
    // Key line, alternatives and probabilities as the analyzer writes them.
    TempDir dir;
    // The key line and the first chord both start at 0. The key line must not count as a chord,
    // since Cdur is no chord label and a repeated time is refused elsewhere.
    const std::string text = "0\tCdur\n0,000\tCMaj/AMin %% 91,250/80,125\n1,250\tGMaj\n2,000\n";
    std::string err;
    EXPECT_TRUE(render::renderLabelText(text, dir.path + "/a.wav", render::Options(), &err)) << err;
}

TEST(Render, SineAndWriteWav) {
    std::vector<float> s = render::sine(1000.0, 0.01, 8000, 0.5);
    // 0.01 s at 8000 Hz is 80 samples, and 1000 Hz has a period of 8 samples, which puts the first
    // crest at index 2.
    ASSERT_EQ(s.size(), 80u);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_NEAR(s[2], 0.5f, 1e-6);  // quarter period
    TempDir dir;
    // Three samples cannot fill whole two-channel frames.
    EXPECT_FALSE(render::writeWav(dir.path + "/odd.wav", {0.1f, 0.2f, 0.3f}, 8000, 2));
    EXPECT_FALSE(render::writeWav(dir.path + "/x.wav", s, 8000, 0));
    ASSERT_TRUE(render::writeWav(dir.path + "/loud.wav", {2.0f, -2.0f}, 8000, 1));
    Wav w = readWav(dir.path + "/loud.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_GT(w.data[0], 0.99f);  // clipped, not wrapped
    EXPECT_LT(w.data[1], -0.99f);
}

TEST(RenderChords, RendersTheDemo) {
    TempDir dir;
    const std::string wav = dir.path + "/demo.wav";
    auto r = testsupport::runProgram(
        {testsupport::bin("render_chords"), testsupport::source("examples/demo.txt"), wav, "-r", "11025", "-c", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Wav w = readWav(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.samplerate, 11025);
    EXPECT_EQ(w.channels, 2);
    // Ties the test to the demo's end time of 30 s; changing the length of examples/demo.txt means
    // changing this number.
    EXPECT_EQ(w.frames(), 30 * 11025);
}

TEST(RenderChords, CommandLineErrors) {
    TempDir dir;
    const std::string labels = dir.path + "/l.txt", bad = dir.path + "/bad.txt", wav = dir.path + "/o.wav";
    testsupport::writeFile(labels, "0\tCMaj\n1\n");
    testsupport::writeFile(bad, "0\tQMaj\n1\n");
    const std::string prog = testsupport::bin("render_chords");
    // Covers missing and surplus arguments, bad or absent option values, an unknown option, and
    // label files that are faulty or missing. Each must exit with status 1 and name the program in
    // its message.
    const std::vector<std::vector<std::string>> cases = {
        {prog}, {prog, labels}, {prog, labels, wav, "extra"}, {prog, labels, wav, "-r", "abc"},
        {prog, labels, wav, "-r", "0"}, {prog, labels, wav, "-c", "0"}, {prog, labels, wav, "-c"},
        {prog, labels, wav, "-x"}, {prog, bad, wav}, {prog, dir.path + "/missing.txt", wav},
    };
    for (const auto& argv : cases) {
        auto r = testsupport::runProgram(argv);
        EXPECT_EQ(r.status, 1) << argv.size();
        EXPECT_FALSE(r.signaled);
        EXPECT_NE(r.err.find("render_chords"), std::string::npos) << r.err;
    }
    // One check after the loop is enough, because every case that names an output uses this same
    // path.
    EXPECT_FALSE(testsupport::fileExists(wav));
    auto r = testsupport::runProgram({prog, bad, wav});
    // The message has to quote the faulty label so that the user can find it in the file.
    EXPECT_NE(r.err.find("QMaj"), std::string::npos) << r.err;
}
