// The CSound score and the accompaniment sheet of a chord sequence; the score is also played
// by the real csound when it is installed.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "sequence_support.h"
#include "test_support.h"

using namespace corviso;

using seqtest::bestChords;
using testsupport::TempDir;
using testsupport::readFile;

namespace {

// Compares what a Chordsequence writes, as a CSound score and as an accompaniment sheet, with text
// spelled out by hand. The helpers export into a temporary directory and read the file back, so
// tabs, blank lines and line ends count too. An expected score is this header, the note lines from
// notes() for each block but the last, and a closing "e" line. One test goes further and has
// csound render a score, then measures the length and loudness of the sound.
const std::string kHeader =
    "; Wavetables for piano\n"
    "f 7 0 32768 10 1\n"
    "f 8 0 256 1 \"src/scripts/fwavblnk.aiff\" 0 0 0\n"
    "\n"
    ";ins\tstart\tlen\tamp\tfreq\n";

std::string score(const Chordsequence& s, const TempDir& dir) {
    std::string path = dir.path + "/song.sco";
    s.csound_sco(path);
    return readFile(path);
}

std::string sheet(const Chordsequence& s, const TempDir& dir) {
    std::string path = dir.path + "/song.acc";
    s.autocomp_txt(path);
    return readFile(path);
}

// The three note lines of one chord.
std::string notes(const std::string& start, const std::string& len, const std::string& p1, const std::string& p2,
                  const std::string& p3, const std::string& name) {
    // The amplitudes fall as 3600/1, 3600/2 and 3600/3 from the root upwards. Pitches are
    // octave.semitone: 8.11 is a B, and one semitone higher is 9.00, not 8.12.
    return "i1\t" + start + "\t" + len + "\t3600\t" + p1 + "\t;" + name + "\n" +  //
           "i1\t" + start + "\t" + len + "\t1800\t" + p2 + "\t;" + name + "\n" +  //
           "i1\t" + start + "\t" + len + "\t1200\t" + p3 + "\t;" + name + "\n";
}

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        // An empty PATH entry means the current directory. With PATH unset the loop never runs and
        // the result is empty, which makes the caller skip its test.
        std::string p = (d.empty() ? "." : d) + "/" + program;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

}  // namespace

TEST(CsoundScore, AMinorExample) {
    TempDir dir;
    Chordsequence s = bestChords({"CMaj", "AMin", "GMaj"}, {0, 1000, 1500});
    // A block lasts until the next one starts, so CMaj gets 1.00 s and AMin 0.50 s, while GMaj has
    // no successor and gets no notes. AMin has root 9: the third, 9 + 3 = 12, carries into the
    // next octave as 9.00, and the fifth, 9 + 7 = 16, gives 9.04.
    EXPECT_EQ(score(s, dir), kHeader + notes("0.00", "1.00", "8.00", "8.04", "8.07", "CMaj") +
                                 notes("1.00", "0.50", "8.09", "9.00", "9.04", "AMin") + "\ne\n");
}

TEST(CsoundScore, TriadsOfTheChordTypes) {
    struct Case {
        std::string chord, p1, p2, p3, name;
    } cases[] = {
        {"CMaj", "8.00", "8.04", "8.07", "CMaj"},
        {"BMaj", "8.11", "9.03", "9.06", "BMaj"},
        {"DMin7", "8.02", "8.05", "8.09", "DMin7"},
        {"BbMaj7", "8.10", "9.02", "9.05", "A#Maj7"},  // the seventh is not played; sharps in the comment
        {"EMin", "8.04", "8.07", "8.11", "EMin"},
        {"FSus", "8.05", "8.08", "9.00", "FSus"},  // any other type name sounds as a minor triad
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The trailing CMaj only ends the tested chord at 250 ms; without it nothing would be
        // played.
        Chordsequence s = bestChords({c.chord, "CMaj"}, {0, 250});
        EXPECT_EQ(score(s, dir), kHeader + notes("0.00", "0.25", c.p1, c.p2, c.p3, c.name) + "\ne\n") << c.chord;
    }
}

TEST(CsoundScore, StartsAtZeroAndKeepsTheFullRunningTime) {
    TempDir dir;
    // starts 2.000, 2.333, 2.666, 2.999 s: lengths 0.333 print as 0.33, the third start as 0.67
    Chordsequence s = bestChords({"CMaj", "FMaj", "GMaj", "CMaj"}, {2000, 2333, 2666, 2999});
    // Start times count from the first block: 2.666 - 2.000 = 0.666 prints as 0.67. Adding up the
    // printed lengths would give 0.66 instead, so rounding must not accumulate.
    std::string text = score(s, dir);
    EXPECT_NE(text.find("i1\t0.00\t0.33\t3600\t8.00\t;CMaj\n"), std::string::npos) << text;
    EXPECT_NE(text.find("i1\t0.33\t0.33\t3600\t8.05\t;FMaj\n"), std::string::npos) << text;
    EXPECT_NE(text.find("i1\t0.67\t0.33\t3600\t8.07\t;GMaj\n"), std::string::npos) << text;
}

TEST(CsoundScore, OneOrNoBlockGivesHeaderOnly) {
    TempDir dir;
    EXPECT_EQ(score(Chordsequence(), dir), kHeader + "\ne\n");
    EXPECT_EQ(score(bestChords({"GMaj"}, {0}), dir), kHeader + "\ne\n");
}

TEST(CsoundScore, UnwritableFileIsSkipped) {
    TempDir dir;
    std::string path = dir.path + "/missing/song.sco";
    // Two blocks, so there are notes to write; the missing parent folder is what stops the file
    // from being created. The call must return normally.
    bestChords({"CMaj", "GMaj"}, {0, 100}).csound_sco(path);
    EXPECT_FALSE(testsupport::fileExists(path));
    std::string acc = dir.path + "/missing/song.acc";
    bestChords({"CMaj", "GMaj"}, {0, 100}).autocomp_txt(acc);
    EXPECT_FALSE(testsupport::fileExists(acc));
}

TEST(CsoundScore, PlaysInCsound) {
    const std::string csound = findOnPath("csound");
    if (csound.empty()) GTEST_SKIP() << "csound is not installed";
    TempDir dir;
    // The score's second table reads this sample file, relative to the working directory.
    ASSERT_EQ(mkdir((dir.path + "/src").c_str(), 0755), 0);
    // mkdir makes one level at a time, so the parent has to come first.
    ASSERT_EQ(mkdir((dir.path + "/src/scripts").c_str(), 0755), 0);
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open((dir.path + "/src/scripts/fwavblnk.aiff").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<float> wave(1024);
        // One sine cycle takes 256 samples, so the file holds four cycles at half of full scale.
        for (size_t i = 0; i < wave.size(); ++i) wave[i] = 0.5f * std::sin(2 * M_PI * i / 256.0);
        sf_writef_float(f, wave.data(), static_cast<sf_count_t>(wave.size()));
        sf_close(f);
    }
    // The instrument reads the score's columns: p4 is the amplitude, p5 the pitch that cpspch
    // turns into Hz, and 7 the sine table from the score header. With 0dbfs at 32768, the
    // amplitude 3600 is about 0.11 of full scale.
    testsupport::writeFile(dir.path + "/chords.orc",
                           "sr = 44100\nksmps = 32\nnchnls = 1\n0dbfs = 32768\n\n"
                           "instr 1\n  a1 oscili p4, cpspch(p5), 7\n  out a1\nendin\n");
    std::string sco = dir.path + "/chords.sco";
    bestChords({"AMin", "FMaj", "CMaj7", "GMaj", "BMaj"}, {0, 500, 750, 1250, 1500}).csound_sco(sco);

    // Runs inside the temporary directory, because the file names here and the sample path in the
    // score are relative.
    testsupport::RunResult r = testsupport::runProgram(
        {csound, "-d", "--nodisplays", "-W", "-o", "chords.wav", "chords.orc", "chords.sco"}, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Failed to open file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0 errors in performance"), std::string::npos) << r.err;

    SF_INFO info{};
    SNDFILE* f = sf_open((dir.path + "/chords.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // libsndfile counts frames, and a frame holds one sample per channel, so the buffer needs
    // frames times channels.
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    // 1.5 s of chords (the last block is not played)
    EXPECT_NEAR(static_cast<double>(info.frames) / info.samplerate, 1.5, 0.05);
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    // The samples are read as floats with full scale at 1.0. A root note alone reaches about 0.11,
    // so a peak below 0.05 means the chords did not sound.
    EXPECT_GT(peak, 0.05f);
}

TEST(AccompanimentSheet, SixChordExample) {
    TempDir dir;
    Chordsequence s = bestChords({"CMaj", "CMaj", "FMaj", "GMaj", "AMin", "GMaj"}, {0, 500, 1000, 1500, 2000, 2500}, 500);
    // 60000 / 500 ms gives 120 beats per minute, one chord per beat. A bar closes after four
    // chords, and also after the incomplete last one.
    EXPECT_EQ(sheet(s, dir), "BPM:120\n\nCMaj CMaj FMaj GMaj | \nAMin GMaj | ");
}

TEST(AccompanimentSheet, BarLinesAndTempo) {
    struct Case {
        std::vector<std::string> chords;
        int blockMs;
        std::string expected;
    } cases[] = {
        {{"CMaj", "FMaj", "GMaj", "CMaj"}, 100, "BPM:600\n\nCMaj FMaj GMaj CMaj | "},
        {{"CMaj", "FMaj", "GMaj", "CMaj", "A#Min7"}, 100, "BPM:600\n\nCMaj FMaj GMaj CMaj | \nA#Min7 | "},
        {{"CMaj"}, 700, "BPM:85\n\nCMaj | "},
        {{}, 100, "BPM:600\n\n| "},
        // no block length known: the mean distance of the block starts (100 ms), or 0 with too few blocks
        {{"CMaj", "FMaj", "GMaj"}, 0, "BPM:600\n\nCMaj FMaj GMaj | "},
        {{"CMaj"}, 0, "BPM:0\n\nCMaj | "},
        {{}, 0, "BPM:0\n\n| "},
    };
    // The tempo is cut to a whole number: 60000 / 700 = 85.7 prints as 85. A line break comes only
    // when another chord follows the bar, so exactly four chords end without one.
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<float> starts;
        for (size_t i = 0; i < c.chords.size(); ++i) starts.push_back(100.0f * i);
        EXPECT_EQ(sheet(bestChords(c.chords, starts, c.blockMs), dir), c.expected);
    }
    TempDir dir;
    EXPECT_EQ(sheet(Chordsequence(), dir), "BPM:0\n\n| ");
    // beat-length blocks: 400, 600, 500 ms, mean 500 ms
    EXPECT_EQ(sheet(bestChords({"CMaj", "FMaj", "GMaj", "CMaj"}, {0, 400, 1000, 1500}, 0), dir),
              "BPM:120\n\nCMaj FMaj GMaj CMaj | ");
}
