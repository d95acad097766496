// Chord template files: writer and reader, learned templates in the analyzer, and the programs'
// --save and --templates options.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Chordsequence.h"
#include "PCP.h"
#include "Sounddata.h"
#include "core/Templates.h"
#include "render.h"
#include "test_support.h"

using testsupport::bin;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const char* const kSong = "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj7\n8\tDMin7\n10\tEMin\n12\tBbMaj\n14\n";

PCPM builtinTemplates() {
    PCPM t;
    for (const Chordtype& c : standardChordtypes()) t[c.name] = c.getpcp(0);
    return t;
}

// Learns quietly (learn prints one line per type).
PCPM learnQuietly(const PCPTrack& track, const std::string& labels) {
    testing::internal::CaptureStdout();
    PCPM t = learn(track, labels);
    testing::internal::GetCapturedStdout();
    return t;
}

std::string labelText(const PCPTrack& track, Key key, const std::vector<Chordtype>& types) {
    return Chordsequence(track, key, types).audacity_textspur(2, true);
}

}  // namespace

TEST(Templates, TextRoundTripsExactly) {
    TempDir dir;
    PCPM t = builtinTemplates();
    float odd[PCPLEN] = {1.0f, 1e-7f, 0.1f, 1.0f / 3.0f, 0.999999940f, 0, 0, 0.5f, 2e-5f, 0.25f, 0.7f, 0.123456789f};
    t["Sus4"] = PCP(odd);
    t["Maj\r"] = PCP(odd);  // learned from a CRLF label file: cannot stand in the file
    std::vector<std::string> skipped;
    saveTemplates(t, dir.path + "/t.tpl", &skipped);
    EXPECT_EQ(skipped, std::vector<std::string>{"Maj\r"});
    EXPECT_FALSE(fileExists(dir.path + "/t.tpl.part"));
    const std::string text = readFile(dir.path + "/t.tpl");
    EXPECT_EQ(text.rfind("# corviso chord templates", 0), 0u);
    EXPECT_NE(text.find("\nMaj 1 0 0.0500000007 0.0500000007 0.239999995 0.150000006 0.00999999978 "
                        "0.389999986 0.0199999996 0.159999996 0 0.0199999996\n"),
              std::string::npos)
        << text;
    const PCPM back = readTemplates(dir.path + "/t.tpl");
    ASSERT_EQ(back.size(), 5u);
    for (const auto& entry : back) {
        SCOPED_TRACE(entry.first);
        for (int i = 0; i < PCPLEN; ++i) EXPECT_EQ(entry.second.pcp[i], t.at(entry.first).pcp[i]);
    }
    // Comments, blank lines, tabs and CRLF line ends are fine.
    writeFile(dir.path + "/h.tpl", "# mine\r\n\r\n  Min7\t1 0 0 1 0 0 0 1 0 0 1 0\r\n");
    EXPECT_EQ(readTemplates(dir.path + "/h.tpl").at("Min7").pcp[10], 1.0f);
}

TEST(Templates, BadFilesAreRefused) {
    TempDir dir;
    const std::string path = dir.path + "/t.tpl";
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"Maj 1 0 0 0 1 0 0 1 0 0 0\n", "line 1: expected a chord type name and 12 numbers"},
        {"Maj 1 0 0 0 1 0 0 1 0 0 0 0 0\n", "line 1: expected"},
        {"# c\nMaj 1 0 0 0 1 0 0 1 0 0 0 x\n", "line 2: expected"},
        {"Maj 1 0 0 0 1 0 0 1 0 0 0 -1\n", "line 1: expected"},
        {"Maj 1 0 0 0 1 0 0 1 0 0 0 nan\n", "line 1: expected"},
        {"Maj 1 0 0 0 1 0 0 1 0 0 0 0,5\n", "line 1: expected"},
        {"Maj 1 0 0 0 1 0 0 1 0 0 0 1e99\n", "line 1: expected"},
        {"Maj 1 0 0 0 1 0 0 1 0 0 0 0\nMaj 1 0 0 0 1 0 0 1 0 0 0 0\n", "line 2: type Maj given twice"},
        {"# only a comment\n", "holds no templates"},
    };
    for (const Case& c : cases) {
        writeFile(path, c.text);
        try {
            readTemplates(path);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const TemplateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(readTemplates(dir.path + "/missing.tpl"), TemplateError);
}

// Saving: a folder that is not there, a full disk, and a leftover "NAME.part" (another run's, or a folder)
// that must not stand in the way; nothing but the file itself is left behind.
TEST(Templates, SaveReplacesTheFileWholeOrNamesTheFailure) {
    TempDir dir;
    ASSERT_EQ(runProgram({"/bin/mkdir", dir.path + "/t.tpl.part"}).status, 0);
    saveTemplates(builtinTemplates(), dir.path + "/t.tpl");
    EXPECT_EQ(readTemplates(dir.path + "/t.tpl").size(), builtinTemplates().size());
    EXPECT_EQ(runProgram({"/bin/ls", dir.path}).out, "t.tpl\nt.tpl.part\n");
    struct Case {
        std::string path, message;
    };
    for (const Case& c : {Case{dir.path + "/no/such/dir/t.tpl", "Unable to open file " + dir.path + "/no/such/dir/t.tpl"},
                          Case{"/dev/full", "Unable to write file /dev/full"}}) {
        try {
            saveTemplates(builtinTemplates(), c.path);
            ADD_FAILURE() << "saved " << c.path;
        } catch (const TemplateError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(Templates, ChordtypesTakeTheFilesTemplatesByName) {
    PCPM t;
    float flat[PCPLEN] = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    t["Maj"] = PCP(flat);
    t["Dim"] = PCP(flat);
    std::vector<std::string> unused;
    const std::vector<Chordtype> types = chordtypesWith(t, &unused);
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0].name, "Maj");
    EXPECT_EQ(types[0].getpcp(0).pcp[3], 1.0f);
    EXPECT_EQ(types[1].getpcp(0).pcp[3], standardChordtypes()[1].getpcp(0).pcp[3]);
    EXPECT_EQ(unused, std::vector<std::string>{"Dim"});
    // With a key, the key's major chords use the file's Maj template.
    const std::vector<ChordProb> chords = keyChords(Key(0, "dur"), types);
    EXPECT_EQ(chords[3].mChord.tostring(), "CMaj");
    EXPECT_EQ(chords[3].mChord.chordtype().getpcp(0).pcp[3], 1.0f);
    EXPECT_EQ(chords[6].mChord.getname(), "Maj7");
}

// Learned templates give the same labels whether used in memory or saved and loaded again, with
// and without a key; and they are not the built-in ones.
TEST(Templates, SavedAndLoadedGiveTheLabelsOfTheLearnedValues) {
    TempDir dir;
    writeFile(dir.path + "/song.txt", kSong);
    ASSERT_TRUE(render::renderLabelText(kSong, dir.path + "/song.wav", render::Options()));
    Sounddata sd(dir.path + "/song.wav");
    const PCPTrack track(sd, 3, 100, true, 2048);
    const PCPM learned = learnQuietly(track, dir.path + "/song.txt");
    ASSERT_EQ(learned.size(), 4u);
    saveTemplates(learned, dir.path + "/t.tpl");
    const std::vector<Chordtype> inMemory = chordtypesWith(learned), loaded = chordtypesWith(readTemplates(dir.path + "/t.tpl"));
    for (const Key& key : {Key(), Key(0, "dur"), Key(9, "moll")}) {
        const std::string a = labelText(track, key, inMemory), b = labelText(track, key, loaded);
        EXPECT_EQ(a, b);
        EXPECT_GT(a.size(), 100u);
    }
    EXPECT_NE(templatesText(learned), templatesText(builtinTemplates()));
    // The built-in types through the new path give exactly the old labels.
    EXPECT_EQ(labelText(track, Key(), chordtypesWith(builtinTemplates())),
              Chordsequence(track, Key()).audacity_textspur(2, true));
}

TEST(Templates, TrainerSavesAndAnalyzerUses) {
    TempDir dir;
    const std::string songs = dir.path + "/songs", labels = dir.path + "/labels", out = dir.path + "/out/";
    for (const auto& d : {songs, labels, out, out + "plain", out + "same", out + "swapped", out + "bad"})
        mkdir(d.c_str(), 0777);
    writeFile(labels + "/a.txt", kSong);
    ASSERT_TRUE(render::renderLabelText(kSong, songs + "/a.wav", render::Options()));

    // One song: the file holds what learn() gives in memory for the trainer's settings.
    const RunResult one = runProgram({bin("corviso_train"), "--save", dir.path + "/one.tpl", labels + "/a.txt", songs + "/a.wav"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("templates written to " + dir.path + "/one.tpl"), std::string::npos);
    Sounddata sd(songs + "/a.wav");
    const PCPM learned = learnQuietly(PCPTrack(sd, 1, 100, true, 2048), labels + "/a.txt");
    EXPECT_EQ(readFile(dir.path + "/one.tpl"), templatesText(learned));

    // Directory mode saves the totals; with one song they are that song's templates.
    const RunResult all = runProgram({bin("corviso_train"), "--save", dir.path + "/all.tpl", labels, songs});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(readFile(dir.path + "/all.tpl"), readFile(dir.path + "/one.tpl"));

    // The built-in templates as a file change nothing; swapped Maj and Min templates change the
    // labels; with and without a key.
    PCPM builtin = builtinTemplates();
    saveTemplates(builtin, dir.path + "/builtin.tpl");
    std::swap(builtin["Maj"], builtin["Min"]);
    saveTemplates(builtin, dir.path + "/swapped.tpl");
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-k"}}) {
        std::vector<std::string> plain = {bin("corviso")};
        plain.insert(plain.end(), extra.begin(), extra.end());
        std::vector<std::string> same = plain, swapped = plain;
        plain.insert(plain.end(), {songs + "/a.wav", out + "plain"});
        same.insert(same.end(), {"--templates", dir.path + "/builtin.tpl", songs + "/a.wav", out + "same"});
        swapped.insert(swapped.end(), {"--templates", dir.path + "/swapped.tpl", songs + "/a.wav", out + "swapped"});
        for (const auto* args : {&plain, &same, &swapped}) {
            const RunResult r = runProgram(*args);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        EXPECT_EQ(readFile(out + "same/a.txt"), readFile(out + "plain/a.txt"));
        EXPECT_NE(readFile(out + "plain/a.txt").find("\tCMaj\n"), std::string::npos);
        EXPECT_NE(readFile(out + "swapped/a.txt"), readFile(out + "plain/a.txt"));
        // Without a key the C major chord at 0 s now matches the Min type, which holds the major template.
        if (extra.empty()) {
            EXPECT_NE(readFile(out + "swapped/a.txt").find("0,000\tCMin\n"), std::string::npos);
        }
    }

    // A bad file ends the run before anything is written, with status 2 like a bad beat file.
    writeFile(dir.path + "/bad.tpl", "Maj 1 0 0\n");
    const RunResult bad = runProgram({bin("corviso"), "--templates", dir.path + "/bad.tpl", songs + "/a.wav", out + "bad"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("corviso: stopped: " + dir.path + "/bad.tpl line 1: expected a chord type name and 12 numbers"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(fileExists(out + "bad/a.txt"));
    const RunResult missing = runProgram({bin("corviso"), "--templates", dir.path + "/none.tpl", songs + "/a.wav", out + "bad"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("File not found " + dir.path + "/none.tpl"), std::string::npos);
}
