// The recognition core: recognise() on rendered songs, the result's segments, the writers against the
// files the real program writes, the stage events, and the error kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Chordsequence.h"
#include "Key.h"
#include "PCP.h"
#include "Sounddata.h"
#include "core/Error.h"
#include "core/Formats.h"
#include "core/Recognition.h"
#include "core/Writers.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

using namespace testsupport;

namespace {

const char* kSong = "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj\n8\tCMaj\n10\n";

// Records the progress lines and where the profiles became ready.
struct RecordingReporter : corviso::Reporter {
    std::vector<std::string> lines;
    void line(const std::string& text) override { lines.push_back(text); }
    void profilesReady(const corviso::Result& r) override {
        lines.push_back("<profiles " + std::to_string(r.profiles.size()) + ">");
    }
};

std::string renderSong(const TempDir& dir, const std::string& name, const std::string& labels, int rate = 44100) {
    render::Options opt;
    opt.samplerate = rate;
    const std::string path = dir.path + "/" + name;
    std::string err;
    EXPECT_TRUE(render::renderLabelText(labels, path, opt, &err)) << err;
    return path;
}

std::vector<std::string> bestNames(const corviso::Result& r) {
    std::vector<std::string> names;
    for (const corviso::Segment& s : r.segments) names.push_back(s.candidates.at(0).name(false));
    return names;
}

}  // namespace

// Both engines: segments cover the song without gaps, the last ends at the song's end, and the rendered
// progression is found.
TEST(Recognise, SegmentsCoverTheSongAndFindTheRenderedChords) {
    TempDir dir;
    const std::string song = renderSong(dir, "song.wav", kSong);
    struct Case {
        corviso::Engine engine;
        bool key;
        std::vector<std::string> chords;
        std::string keyText;    // the library's words
        std::string labelKey;   // the label file's
    };
    const Case cases[] = {
        {corviso::Engine::Standard, true, {"CMaj", "AMin", "FMaj", "GMaj", "CMaj"}, "A minor", "Amoll"},
        {corviso::Engine::Accurate, true, {"CMaj", "AMin", "FMaj", "GMaj", "CMaj"}, "C major", "Cdur"},
        {corviso::Engine::Accurate, false, {"CMaj", "AMin", "FMaj", "GMaj", "CMaj"}, "", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine == corviso::Engine::Accurate ? "accurate" : "standard");
        corviso::Settings s;
        s.engine = c.engine;
        s.detectKey = c.key;
        s.smooth = true;
        corviso::SilentReporter quiet;
        const corviso::Result r = corviso::recognise(corviso::Song{song}, s, quiet);
        EXPECT_EQ(r.sampleRate, 44100);
        EXPECT_NEAR(r.seconds, 10.0, 1e-3);
        EXPECT_EQ(r.key.text, c.keyText);
        const std::string label = corviso::labelText(r, 1, false);
        EXPECT_EQ(label.substr(0, label.find('\n')), "0\t" + c.labelKey);
        // The standard engine measures how well the key fits; the accurate engine has no such number.
        EXPECT_EQ(r.key.confidence.has_value(), c.engine == corviso::Engine::Standard && c.key);
        if (r.key.confidence) {
            EXPECT_GT(*r.key.confidence, 50.0);
        }
        ASSERT_FALSE(r.segments.empty());
        EXPECT_EQ(r.segments.front().start, 0.0);
        EXPECT_DOUBLE_EQ(r.segments.back().end, r.seconds);
        for (size_t i = 0; i + 1 < r.segments.size(); ++i) {
            EXPECT_EQ(r.segments[i].end, r.segments[i + 1].start);
            EXPECT_LT(r.segments[i].start, r.segments[i].end);
        }
        // The smoothed standard engine and the accurate one may add a short segment at a change.
        std::vector<std::string> names;
        for (const corviso::Segment& seg : r.segments)
            if (seg.end - seg.start >= 0.5) names.push_back(seg.candidates.at(0).name(false));
        EXPECT_EQ(names, c.chords);
        EXPECT_EQ(r.engine == corviso::Engine::Accurate, r.tuningCents.has_value());
    }
}

// The writers produce exactly the files the program writes for the same song and options.
TEST(Recognise, WritersMatchTheProgramsFiles) {
    TempDir dir;
    const std::string song = renderSong(dir, "song.wav", "0\tDMin\n1,5\tBbMaj\n3\tEMin7\n4,5\tAMaj\n6\n");
    struct Case {
        std::vector<std::string> args;
        corviso::Settings settings;
    };
    std::vector<Case> cases;
    corviso::Settings s;
    s.outputs = 7;
    cases.push_back({{"-v", "7"}, s});
    s.detectKey = true;
    s.smooth = true;
    cases.push_back({{"-v", "7", "-k", "-o"}, s});
    s = corviso::Settings();
    s.chordsPerBlock = 3;
    s.showProbability = true;
    s.outputs = 5;
    cases.push_back({{"-v", "5", "-n", "3", "-p"}, s});
    s.engine = corviso::Engine::Accurate;
    s.detectKey = true;
    cases.push_back({{"-v", "5", "-n", "3", "-p", "-k", "--accurate"}, s});
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const std::string out = dir.path + "/out/";
        runProgram({"/bin/rm", "-rf", out});
        runProgram({"/bin/mkdir", "-p", out});
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(song);
        argv.push_back(out);
        ASSERT_EQ(runProgram(argv).status, 0);

        corviso::SilentReporter quiet;
        const corviso::Result r = corviso::recognise(corviso::Song{song}, c.settings, quiet);
        EXPECT_EQ(corviso::labelText(r, c.settings.chordsPerBlock, c.settings.showProbability),
                  readFile(out + "/song.txt"));
        EXPECT_EQ(corviso::profileText(r), readFile(out + "/song.pcp"));
        if (c.settings.outputs & corviso::kScoreOutput) {
            EXPECT_EQ(corviso::scoreText(r), readFile(out + "/song.sco"));
        }
    }
}

// Samples in memory give the same result as the file they came from.
TEST(Recognise, SamplesInMemoryEqualTheFile) {
    TempDir dir;
    const std::string song = renderSong(dir, "song.wav", kSong, 22050);
    const Sounddata sd(song);
    for (corviso::Engine engine : {corviso::Engine::Standard, corviso::Engine::Accurate}) {
        corviso::Settings s;
        s.engine = engine;
        s.detectKey = true;
        corviso::SilentReporter quiet;
        const corviso::Result fromFile = corviso::recognise(corviso::Song{song}, s, quiet);
        const corviso::Result fromMemory = corviso::recognise(sd.srcbuffer(), sd.frames(), sd.samplerate(), s, quiet);
        EXPECT_EQ(fromMemory.windowSize, 1024);
        EXPECT_EQ(corviso::labelText(fromMemory, 0, true), corviso::labelText(fromFile, 0, true));
        EXPECT_EQ(bestNames(fromMemory), bestNames(fromFile));
    }
}

// The progress lines come in the order the program prints them; the profiles are ready before the
// chords are matched, and no chords are matched when neither labels nor a score are asked for.
TEST(Recognise, ReporterSeesTheStagesInOrder) {
    TempDir dir;
    const std::string song = renderSong(dir, "song.wav", "0\tCMaj\n1\n");
    corviso::Settings s;
    s.outputs = 5;
    RecordingReporter rec;
    corviso::recognise(corviso::Song{song}, s, rec);
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"Creating Sounddata...", "Creating PCPTrack...", "10",
                                                   "<profiles 10>", "Creating Chordsequence..."}));

    s.outputs = 0;
    RecordingReporter none;
    const corviso::Result r = corviso::recognise(corviso::Song{song}, s, none);
    EXPECT_EQ(none.lines.back(), "<profiles 0>");
    EXPECT_TRUE(r.segments.empty());
}

// With a silent reporter nothing reaches standard output, not even the modules' own text (key profile,
// smoothing changes, beat detection); the default reporter prints that text in its place.
TEST(Recognise, ModuleTextGoesThroughTheReporter) {
    TempDir dir;
    const std::string song = renderSong(dir, "song.wav", kSong);
    corviso::Settings s;
    s.detectKey = true;
    s.smooth = true;
    s.beatDetector = 2;
    s.outputs = 7;
    testing::internal::CaptureStdout();
    corviso::SilentReporter quiet;
    corviso::recognise(corviso::Song(song, "", dir.path + "/song.beat.txt"), s, quiet);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    corviso::Reporter out;
    corviso::recognise(corviso::Song(song, "", dir.path + "/song.beat.txt"), s, out);
    const std::string printed = testing::internal::GetCapturedStdout();
    const size_t keys = printed.find("\nAmoll ");
    const size_t computed = printed.find("Computed Key: Amoll\n");
    const size_t history = printed.find("Detecting Beats...\nhistory buffer has size: ");
    EXPECT_NE(keys, std::string::npos) << printed;
    EXPECT_LT(keys, computed) << printed;
    EXPECT_LT(computed, history) << printed;
}

// The MP3 decoder's banner and the chord sheet's beat detection print through the reporter too: nothing
// on standard output with a silent one, the same text in order through write() otherwise.
TEST(Recognise, DecoderAndSheetTextGoThroughTheReporter) {
    if (!fileExists("/usr/bin/lame")) GTEST_SKIP() << "lame is not installed";
    TempDir dir;
    const std::string wav = renderSong(dir, "src.wav", "0\tCMaj\n2\tAMin\n4\n");
    const std::string mp3 = dir.path + "/song.mp3";
    ASSERT_EQ(runProgram({"/usr/bin/lame", "--quiet", "-b", "128", wav, mp3}).status, 0);
    struct Everything : corviso::Reporter {
        std::string text;
        void line(const std::string& t) override { text += t + "\n"; }
        void write(const std::string& t) override { text += t; }
    };
    corviso::Settings s;
    s.formats = {"sheet"};
    for (corviso::Engine engine : {corviso::Engine::Standard, corviso::Engine::Accurate})
    for (bool silent : {true, false}) {
        SCOPED_TRACE(std::string(silent ? "silent " : "") + (engine == corviso::Engine::Accurate ? "accurate" : ""));
        s.engine = engine;
        corviso::SilentReporter quiet;
        Everything all;
        corviso::Reporter& reporter = silent ? static_cast<corviso::Reporter&>(quiet) : all;
        testing::internal::CaptureStdout();
        const corviso::Result r = corviso::recognise(corviso::Song(mp3), s, reporter);
        const std::string sheet = corviso::formatText("sheet", r);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(sheet.empty());
        if (silent) continue;
        const size_t banner = all.text.find("Creating Sounddata...\n-------Decoding MP3 file using L.A.M.E.-----------\n");
        const size_t chords = all.text.find(engine == corviso::Engine::Accurate ? "Creating accurate chord sequence...\n"
                                                                               : "Creating Chordsequence...\n");
        const size_t beats = all.text.rfind("history buffer has size: ");
        EXPECT_NE(banner, std::string::npos) << all.text;
        EXPECT_LT(banner, chords) << all.text;
        EXPECT_LT(chords, beats) << all.text;
        EXPECT_NE(beats, std::string::npos) << all.text;
    }
}

// Every failure is a corviso::Error with the kind of what failed.
TEST(Recognise, FailuresCarryTheirKind) {
    TempDir dir;
    const std::string song = renderSong(dir, "song.wav", "0\tCMaj\n2\n");
    const std::string low = renderSong(dir, "low.wav", "0\tCMaj\n2\n", 8000);
    writeFile(dir.path + "/bad.txt", "0\t1\nbeat\t1\n");
    writeFile(dir.path + "/notsound.wav", "not a sound file");
    const std::string slow = renderSong(dir, "slow.wav", "0\tCMaj\n2\n", 1500);
    struct Case {
        std::string name;
        std::string path;
        corviso::Settings settings;
        corviso::ErrorKind kind;
        std::string heard;  // what a listening reporter's error() receives; "" = the Error's message
    };
    corviso::Settings beatFile;
    beatFile.useBeatFile = true;
    beatFile.beatFile = dir.path + "/bad.txt";
    corviso::Settings missingBeats = beatFile;
    missingBeats.beatFile = dir.path + "/none.txt";
    corviso::Settings bigWindow;
    bigWindow.windowSize = 2048;
    std::string close;
    for (int i = 0; i <= 20; ++i) close += std::to_string(i / 100.0) + "\t1\n";  // beats 10 ms apart
    writeFile(dir.path + "/close.txt", close);
    corviso::Settings closeBeats;
    closeBeats.useBeatFile = true;
    closeBeats.beatFile = dir.path + "/close.txt";
    corviso::Settings energyBeats;
    energyBeats.beatDetector = 3;
    const Case cases[] = {
        {"missing sound", dir.path + "/none.wav", corviso::Settings(), corviso::ErrorKind::SoundMissing, ""},
        {"not a sound", dir.path + "/notsound.wav", corviso::Settings(), corviso::ErrorKind::SoundFormat, ""},
        {"bad beat line", song, beatFile, corviso::ErrorKind::LabelFormat, "wrong format: .beat\t1."},
        {"missing beat file", song, missingBeats, corviso::ErrorKind::Input, "File not found " + dir.path + "/none.txt"},
        {"block shorter than window", low, bigWindow, corviso::ErrorKind::BlockSize, ""},
        {"beats closer than the window", song, closeBeats, corviso::ErrorKind::BlockSize, ""},
        {"energy beats at 1500 Hz", slow, energyBeats, corviso::ErrorKind::LabelFormat,
         "SSE: a window of 2048 samples does not fit into one second at 1500 Hz; no beats detected.\n"
         "beatfile (detected beats) contains no timelabels"},
    };
    for (corviso::Engine engine : {corviso::Engine::Standard, corviso::Engine::Accurate}) {
        for (const Case& c : cases) {
            if (engine == corviso::Engine::Accurate && c.kind == corviso::ErrorKind::BlockSize) continue;
            SCOPED_TRACE(c.name);
            corviso::Settings s = c.settings;
            s.engine = engine;
            // A silent reporter prints nothing at all; one that listens hears the sound's failure in the
            // words of the error.
            struct Errors : corviso::SilentReporter {
                std::string text;
                void error(const std::string& t) override { text += (text.empty() ? "" : "\n") + t; }
            };
            Errors errors;
            corviso::SilentReporter quiet;
            for (corviso::Reporter* reporter : {static_cast<corviso::Reporter*>(&quiet), static_cast<corviso::Reporter*>(&errors)}) {
                testing::internal::CaptureStderr();
                try {
                    corviso::recognise(corviso::Song{c.path}, s, *reporter);
                    ADD_FAILURE() << "no error";
                } catch (const corviso::Error& e) {
                    EXPECT_EQ(e.kind(), c.kind) << e.what();
                    if (corviso::isSoundError(c.kind)) {
                        EXPECT_EQ(e.path(), c.path);
                        EXPECT_EQ(std::string(e.what()).rfind("import: soundfile error: ", 0), 0u) << e.what();
                    }
                    // Blocks too short for the window: the error says why ("PCPTrack: blocks of 100 ms hold
                    // 800 samples at 8000 Hz, ...").
                    if (c.kind == corviso::ErrorKind::BlockSize) {
                        EXPECT_EQ(std::string(e.what()).rfind("PCPTrack: ", 0), 0u) << e.what();
                    }
                    // The reader's or the stage's whole reason reaches the reporter, never standard error.
                    if (reporter == &errors) {
                        EXPECT_EQ(errors.text, c.heard.empty() ? std::string(e.what()) : c.heard);
                    }
                }
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            }
        }
    }
}

// Digital silence: no tuning measured, no beats, no chord; the key's confidence is the standard engine's
// own match score and is left out of the JSON where the engine measures none.
TEST(Recognise, DigitalSilenceHasNoTuningBeatsOrChords) {
    const std::vector<float> silence(44100 * 20, 0.0f);
    for (corviso::Engine engine : {corviso::Engine::Standard, corviso::Engine::Accurate}) {
        SCOPED_TRACE(engine == corviso::Engine::Accurate ? "accurate" : "standard");
        corviso::Settings s;
        s.engine = engine;
        s.detectKey = true;
        s.formats = {"json", "sheet"};
        corviso::SilentReporter quiet;
        const corviso::Result r = corviso::recognise(silence.data(), static_cast<long>(silence.size()), 44100, s, quiet);
        EXPECT_TRUE(!r.tuningCents || *r.tuningCents == 0.0) << *r.tuningCents;
        EXPECT_TRUE(r.beats.empty()) << r.beats.size() << " beats";
        const std::string json = corviso::formatText("json", r);
        EXPECT_EQ(json.find("\"confidence\": null"), std::string::npos) << json;
        EXPECT_NE(corviso::formatText("sheet", r).find("(no beats found)"), std::string::npos);
        if (engine == corviso::Engine::Accurate) {
            for (const corviso::Segment& seg : r.segments) EXPECT_EQ(seg.candidates.at(0).root, -1);
            EXPECT_FALSE(r.key.confidence.has_value());
        } else {
            ASSERT_TRUE(r.key.confidence.has_value());  // the key a zero profile gets: C major
            EXPECT_EQ(r.key.text, "C major");
        }
    }
}

// The one table of error kinds: every kind has its own stable name and a group, the sound kinds share the
// group "sound", and the names the Python module documents are the groups.
TEST(Recognise, ErrorKindTableNamesEveryKindOnce) {
    const struct {
        corviso::ErrorKind kind;
        const char* name;
        const char* group;
    } cases[] = {
        {corviso::ErrorKind::SoundMissing, "sound-missing", "sound"},
        {corviso::ErrorKind::SoundDecode, "sound-decode", "sound"},
        {corviso::ErrorKind::Sound, "sound", "sound"},
        {corviso::ErrorKind::Input, "input", "input"},
        {corviso::ErrorKind::LabelFormat, "label-format", "label format"},
        {corviso::ErrorKind::BlockSize, "block-size", "block size"},
        {corviso::ErrorKind::BeatTracker, "beat-tracker", "beat tracker"},
        {corviso::ErrorKind::Output, "output", "output"},
        {corviso::ErrorKind::Internal, "internal", "internal"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(corviso::kindName(c.kind), c.name);
        EXPECT_STREQ(corviso::kindGroup(c.kind), c.group);
        EXPECT_EQ(corviso::isSoundError(c.kind), std::string(c.group) == "sound") << c.name;
    }
    std::vector<std::string> names;
    for (const corviso::ErrorKindNames& row : corviso::kErrorKindNames) names.push_back(row.name);
    EXPECT_EQ(names.size(), static_cast<size_t>(corviso::ErrorKind::Internal) + 1);  // every kind has a row
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_STREQ(corviso::kindName(static_cast<corviso::ErrorKind>(99)), "unknown");
}

// The staged entry the interactive menu uses runs the same stages as recognise(): the same window, block
// profiles, key and per-block chords; each stage runs once, and a song that cannot be read is an Error
// whose reason reaches the reporter only.
TEST(Recognise, StagesEqualTheWholeRecognition) {
    TempDir dir;
    const std::string song = renderSong(dir, "song.wav", kSong, 22050);
    corviso::Settings s;
    s.detectKey = true;
    s.keepProfiles = true;
    corviso::SilentReporter quiet;
    const corviso::Result r = corviso::recognise(corviso::Song{song}, s, quiet);

    RecordingReporter heard;
    corviso::SongStages stages(song, s, heard);
    EXPECT_EQ(stages.windowSize(), r.windowSize);
    EXPECT_EQ(stages.windowSize(), 1024);
    const PCPTrack& track = stages.track();
    ASSERT_EQ(track.size(), r.profiles.size());
    for (unsigned i = 0; i < track.size(); ++i) {
        const PCP p = track.at(static_cast<int>(i));
        EXPECT_EQ(std::vector<float>(p.pcp, p.pcp + PCPLEN), r.profiles[i].values) << i;
    }
    EXPECT_EQ(stages.key().root, r.key.root);
    EXPECT_EQ(stages.key().type == "moll", r.key.minor);
    const Chordsequence& cs = stages.chords();
    ASSERT_EQ(cs.nofelements(), r.blocks.size());
    for (unsigned i = 0; i < cs.nofelements(); ++i) {
        const ChordItem item = cs.at(static_cast<int>(i));
        ASSERT_FALSE(item.mCps.empty());
        EXPECT_EQ(item.mCps[0].mChord.tostring(), r.blocks[i].candidates.at(0).name(false)) << i;
    }
    EXPECT_EQ(&stages.chords(), &cs);  // kept, not run again
    EXPECT_TRUE(heard.lines.empty());  // the stages print no progress lines of their own

    struct Errors : corviso::SilentReporter {
        std::string text;
        void error(const std::string& t) override { text += t; }
    } errors;
    corviso::SongStages missing(dir.path + "/none.wav", s, errors);
    testing::internal::CaptureStderr();
    try {
        missing.chords();
        ADD_FAILURE() << "no error";
    } catch (const corviso::Error& e) {
        EXPECT_EQ(e.kind(), corviso::ErrorKind::SoundMissing);
        EXPECT_EQ(errors.text, e.what());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
