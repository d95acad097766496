// Chord sequences: recognition from a PCP track, range-checked access, and the label file text.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "Labelfile.h"
#include "PCP.h"
#include "Sounddata.h"
#include "render.h"
#include "sequence_support.h"
#include "test_support.h"
#include "utilities.h"

using namespace corviso;

using seqtest::cands;
using seqtest::chord;
using seqtest::sequence;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// One second of C major followed by one second of G major.
std::string renderCG(const TempDir& dir) {
    // The final label at 2 carries no chord and sets the end of the G major second.
    const std::string wav = dir.path + "/cg.wav";
    std::string err;
    // A fatal ASSERT needs a function returning void, so a failed render is reported here and the
    // caller still gets the path.
    EXPECT_TRUE(render::renderLabelText("0\tCMaj\n1\tGMaj\n2\n", wav, render::Options(), &err)) << err;
    return wav;
}

// A set loses order and duplicates, so this suits membership checks but not rankings.
std::set<std::string> names(const std::vector<ChordProb>& cps) {
    std::set<std::string> s;
    for (const ChordProb& cp : cps) s.insert(cp.mChord.tostring());
    return s;
}

}  // namespace

TEST(Chordsequence, RecognisesEveryBlockOfATrack) {
    TempDir dir;
    Sounddata sd(renderCG(dir));
    PCPTrack track(sd, 3, 100, true, 2048);
    // 2000 ms of sound in blocks of 100 ms makes 20. The check is fatal because the loops below
    // index up to block 19.
    ASSERT_EQ(track.size(), 20u);

    Chordsequence all(track, Key());
    ASSERT_EQ(all.nofelements(), 20u);
    Chordsequence inC(track, Key(0, "dur"));
    // Root 9 in minor has its relative major on (9 + 3) mod 12 = 0, the key of inC, so the two
    // sequences must agree.
    Chordsequence inAm(track, Key(9, "moll"));
    const std::set<std::string> cMajorChords = names(keyChords(Key(0, "dur")));

    for (int i = 0; i < 20; ++i) {
        EXPECT_FLOAT_EQ(all.timeAt(i), 100.0f * i);
        for (const Chordsequence* s : {&all, &inC}) {
            ChordItem item = s->at(i);
            // This must hold before the inner loop reads candidates 0 to 7.
            ASSERT_EQ(item.mCps.size(), 8u);
            // Candidates run from most to least probable; equal neighbours are allowed.
            for (int j = 1; j < 8; ++j) EXPECT_GE(item.mCps[j - 1].mProbability, item.mCps[j].mProbability);
            // Names are compared because == on chords looks at the root and three letters of the
            // type, and would take CMaj7 for CMaj.
            EXPECT_EQ(s->getBest(i).mChord.tostring(), s->at(i, 0).mChord.tostring());
        }
        for (const ChordProb& cp : inC.at(i).mCps) EXPECT_EQ(cMajorChords.count(cp.mChord.tostring()), 1u);
        // a minor key recognises with the chords of its relative major
        for (int j = 0; j < 8; ++j) {
            EXPECT_EQ(inAm.at(i, j).mChord.tostring(), inC.at(i, j).mChord.tostring());
            // Exact equality is fair here: both keys supply the same chords with the same weights,
            // so the arithmetic is the same.
            EXPECT_EQ(inAm.at(i, j).mProbability, inC.at(i, j).mProbability);
        }
    }
    // the middle of each chord is recognised (block edges may see the other chord)
    for (const Chordsequence* s : {&all, &inC}) {
        // Block 4 starts at 400 ms and block 15 at 1500 ms, both well away from the change at 1000
        // ms. Through ==, a CMaj7 would pass as CMaj too.
        EXPECT_TRUE(s->getBest(4).mChord == chord("CMaj")) << s->getBest(4).mChord;
        EXPECT_TRUE(s->getBest(15).mChord == chord("GMaj")) << s->getBest(15).mChord;
    }
    // getTime gives the block length in milliseconds, not the length of the track.
    EXPECT_EQ(all.getTime(), 100);
    EXPECT_EQ(inC.getKey().root, 0);
    EXPECT_EQ(inAm.getKey().type, "moll");
}

// Without chord types no block has a candidate: each says so, on standard output or on the stream given.
TEST(Chordsequence, BlocksWithoutCandidatesSaySoOnTheirStream) {
    TempDir dir;
    Sounddata sd(renderCG(dir));
    PCPTrack track(sd, 3, 500, true, 2048);
    ASSERT_EQ(track.size(), 4u);
    // The times are the block starts in milliseconds: 2000 ms in blocks of 500 gives 0, 500, 1000
    // and 1500.
    const std::string expected = "no chords recognized at time 0\nno chords recognized at time 500\n"
                                 "no chords recognized at time 1000\nno chords recognized at time 1500\n";
    // The messages are written during construction, so the capture has to begin before it. Each
    // capture is ended before the next one starts, since gtest allows one at a time.
    testing::internal::CaptureStdout();
    std::ostringstream log;
    // The empty braces are the list of chord types; the last argument takes the messages away from
    // standard output.
    Chordsequence quiet(track, Key(), {}, log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.str(), expected);
    testing::internal::CaptureStdout();
    Chordsequence printed(track, Key(), {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(quiet.nofelements(), 4u);
    // A block without candidates still has its item, so at(0) succeeds and returns an empty list.
    EXPECT_TRUE(quiet.at(0).mCps.empty());
}

TEST(Chordsequence, EmptyTrackKeepsKeyAndBlockLength) {
    TempDir dir;
    Sounddata sd(renderCG(dir));
    // A block lies between two neighbouring times, so a single time gives no block.
    writeFile(dir.path + "/times.txt", "0.0\n");
    PCPTrack track(sd, 3, dir.path + "/times.txt", 2048);
    ASSERT_EQ(track.size(), 0u);
    Chordsequence s(track, Key(7, "dur"));
    EXPECT_EQ(s.nofelements(), 0u);
    EXPECT_EQ(s.getKey().root, 7);
    EXPECT_EQ(s.getTime(), track.getblockSizeMs());
    // With no blocks the text is the key line alone; root 7 is written as G.
    EXPECT_EQ(s.audacity_textspur(1, false), "0\tGdur\n");
}

TEST(Chordsequence, AccessOutsideTheListsThrows) {
    // Item 0 has two candidates and item 1 has none, so the item index and the candidate index can
    // be tested apart.
    Chordsequence s = sequence({cands({{"CMaj", 90}, {"AMin", 80}}), {}});
    EXPECT_NO_THROW(s.at(0, 1));
    EXPECT_THROW(s.at(2), std::out_of_range);
    EXPECT_THROW(s.at(-1), std::out_of_range);
    EXPECT_THROW(s.at(0, 2), std::out_of_range);
    EXPECT_THROW(s.at(0, -1), std::out_of_range);
    // Candidate 0 does not help when the item itself is out of range.
    EXPECT_THROW(s.at(5, 0), std::out_of_range);
    EXPECT_THROW(s.timeAt(-1), std::out_of_range);
    EXPECT_THROW(s.timeAt(2), std::out_of_range);
    EXPECT_THROW(s.getBest(1), std::out_of_range);  // an item without candidates has no best one
    // Writing one chord per line needs the best chord of each block, which item 1 cannot give.
    EXPECT_THROW(s.audacity_textspur(1, false), std::out_of_range);

    // An item built from a bare chord holds that chord as its one candidate with probability 1.
    // tostring spells with sharps, so Bb comes back as A#.
    ChordItem single(1250.0f, chord("BbMaj7"));
    ASSERT_EQ(single.mCps.size(), 1u);
    EXPECT_EQ(single.mCps[0].mProbability, 1.0f);
    EXPECT_EQ(single.mCps[0].mChord.tostring(), "A#Maj7");
    EXPECT_EQ(Chordsequence().nofelements(), 0u);
    // Root -1 stands for no key, and the label text prints it as -1.
    EXPECT_EQ(Chordsequence().getKey().root, -1);
}

TEST(LabelWriter, WritesTimesChordsAndProbabilitiesWithDecimalComma) {
    // 91.25 and 80.125 are exact in binary, so the three decimals expected below involve no
    // rounding. The second block starts one block length in, at 1250 ms.
    Chordsequence s = sequence({cands({{"CMaj", 91.25f}, {"AMin", 80.125f}, {"FMaj", 70}}),
                                cands({{"GMaj", 88}, {"EMin", 70.5f}, {"CMaj", 60}})},
                               1250, Key(0, "dur"));
    // The first argument limits the candidates per line: 2 drops FMaj and CMaj, and their
    // probabilities go with them.
    EXPECT_EQ(s.audacity_textspur(2, true),
              "0\tCdur\n"
              "0,000\tCMaj/AMin %% 91,250/80,125\n"
              "1,250\tGMaj/EMin %% 88,000/70,500\n");
    // 0 means no limit, so all three candidates are written.
    EXPECT_EQ(s.audacity_textspur(0, false), "0\tCdur\n0,000\tCMaj/AMin/FMaj\n1,250\tGMaj/EMin/CMaj\n");
    EXPECT_EQ(s.audacity_textspur(1, true), "0\tCdur\n0,000\tCMaj %% 91,250\n1,250\tGMaj %% 88,000\n");
}

TEST(LabelWriter, NumOneMergesEqualChordsOthersWriteEveryBlock) {
    // CMaj and CMaj7 count as equal because == compares the root and the first three letters of
    // the type.
    Chordsequence s = seqtest::bestChords({"CMaj", "CMaj7", "GMaj", "GMaj"}, {0, 500, 1000, 1500}, 500);
    // The merged line keeps the time and name of its first block: CMaj7 at 500 joins CMaj at 0,
    // and the GMaj at 1500 joins the one at 1000.
    EXPECT_EQ(s.audacity_textspur(1, false), "0\t-1\n0,000\tCMaj\n1,000\tGMaj\n");
    // Each block has a single candidate here, so the lines look like best-chord lines, yet with 2
    // nothing is merged.
    EXPECT_EQ(s.audacity_textspur(2, false), "0\t-1\n0,000\tCMaj\n0,500\tCMaj7\n1,000\tGMaj\n1,500\tGMaj\n");
    EXPECT_EQ(Chordsequence().audacity_textspur(1, true), "0\t-1\n");
}

TEST(LabelWriter, SpellsWithFlatsOnlyInFlatKeys) {
    // The same three chords go through each key. Flat keys respell even the C#Min7 given with a
    // sharp as DbMin7; the others turn Bb and Eb into A# and D#.
    struct Case {
        Key key;
        // The key line does not follow the flat spelling: root 10 is written A#dur although its
        // chords become Bb and Eb.
        std::string first;
        std::string chords;
    } cases[] = {
        {Key(), "0\t-1\n", "0,000\tA#Maj/D#Maj/C#Min7\n"},
        {Key(5, "dur"), "0\tFdur\n", "0,000\tBbMaj/EbMaj/DbMin7\n"},
        {Key(2, "moll"), "0\tDmoll\n", "0,000\tA#Maj/D#Maj/C#Min7\n"},  // D minor: flatkey(2) is false
        {Key(10, "dur"), "0\tA#dur\n", "0,000\tBbMaj/EbMaj/DbMin7\n"},
    };
    for (const Case& c : cases) {
        Chordsequence s = sequence({cands({{"BbMaj", 87.5f}, {"EbMaj", 80}, {"C#Min7", 70}})}, 100, c.key);
        EXPECT_EQ(s.audacity_textspur(0, false), c.first + c.chords) << c.key.tostring();
    }
    Chordsequence p = sequence({cands({{"CMaj", 87.5f}})});
    EXPECT_EQ(p.audacity_textspur(1, true), "0\t-1\n0,000\tCMaj %% 87,500\n");
}

TEST(LabelWriter, ReadsBackThroughTheLabelReader) {
    TempDir dir;
    Chordsequence s = sequence({cands({{"CMaj", 91.25f}, {"AMin", 80.125f}}), cands({{"CMaj7", 90}}),
                                cands({{"F#Min", 88}, {"EMin", 70.5f}})},
                               1250, Key(9, "moll"));
    const std::string path = dir.path + "/song.txt";
    // savestring returns 0 on success; without the file the reader would have nothing to check.
    ASSERT_EQ(savestring(s.audacity_textspur(1, true), path), 0);
    std::vector<msec_val_pair> labels = readinLabelfile(path.c_str());
    ASSERT_EQ(labels.size(), 3u);  // the CMaj7 block merges into CMaj
    // The key line is read as a label like the others, so the key and the first chord both sit at
    // time 0.
    EXPECT_EQ(labels[0].sec, 0.0f);
    EXPECT_EQ(labels[0].val, "Amoll");
    EXPECT_EQ(labels[1].sec, 0.0f);
    EXPECT_EQ(labels[1].val, "CMaj %% 91,250");
    // F#Min is the third block, so it starts at 2 * 1250 ms = 2.5 s even though the second block
    // has no line of its own.
    EXPECT_FLOAT_EQ(labels[2].sec, 2.5f);
    EXPECT_EQ(labels[2].val, "F#Min %% 88,000");

    // The same path is written again, so the count below also shows that the old text was
    // replaced.
    ASSERT_EQ(savestring(s.audacity_textspur(0, true), path), 0);
    labels = readinLabelfile(path.c_str());
    // One key line and three blocks: with 0 the CMaj7 block keeps its line.
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_FLOAT_EQ(labels[2].sec, 1.25f);
    EXPECT_EQ(labels[1].val, "CMaj/AMin %% 91,250/80,125");
    EXPECT_EQ(labels[3].val, "F#Min/EMin %% 88,000/70,500");
}

TEST(Chordsequence, BeatSynchronousBlocksWorkWithEveryWriter) {
    TempDir dir;
    Sounddata sd(renderCG(dir));
    // blocks of 300, 150, 450, 350, 250, 500 ms
    writeFile(dir.path + "/beats.txt", "0\tb\n0,3\tb\n0,45\tb\n0,9\tb\n1,25\tb\n1,5\tb\n2,0\tb\n");
    PCPTrack track(sd, 3, dir.path + "/beats.txt", 2048);
    // Seven times bound six blocks.
    ASSERT_EQ(track.size(), 6u);
    Chordsequence s(track, Key());
    ASSERT_EQ(s.nofelements(), 6u);
    EXPECT_FLOAT_EQ(s.timeAt(2), 450.0f);

    // With 0 no blocks are merged, so each start time must appear as a line.
    std::string labels = s.audacity_textspur(0, true);
    EXPECT_NE(labels.find("\n0,450\t"), std::string::npos) << labels;
    EXPECT_NE(labels.find("\n1,250\t"), std::string::npos) << labels;

    std::string sco = dir.path + "/beats.sco";
    s.csound_sco(sco);
    std::string score = readFile(sco);
    // The score gives start and length in seconds. The block from 450 to 900 ms becomes 0.45 and
    // 0.45, the one from 1250 to 1500 ms becomes 1.25 and 0.25.
    EXPECT_NE(score.find("i1\t0.00\t0.30\t3600\t"), std::string::npos) << score;
    EXPECT_NE(score.find("i1\t0.45\t0.45\t3600\t"), std::string::npos) << score;
    EXPECT_NE(score.find("i1\t1.25\t0.25\t3600\t"), std::string::npos) << score;

    std::string acc = dir.path + "/beats.acc";
    s.autocomp_txt(acc);
    std::string sheet = readFile(acc);
    ASSERT_EQ(sheet.rfind("BPM:", 0), 0u) << sheet;
    // A block is taken as one beat, so the tempo is 60000 ms divided by the block length in whole
    // numbers; 300 ms gives 200.
    if (track.getblockSizeMs() > 0)
        EXPECT_EQ(sheet.substr(0, sheet.find('\n')), "BPM:" + std::to_string(60000 / track.getblockSizeMs()));
    else  // no block length: the mean distance of the block starts, 1500 ms / 5 = 300 ms
        EXPECT_EQ(sheet.substr(0, sheet.find('\n')), "BPM:200");

    // optimize may print while it works; the text is captured and dropped to keep the test output
    // readable.
    testing::internal::CaptureStdout();
    Chordsequence smoothed = s.optimize();
    testing::internal::GetCapturedStdout();
    // Smoothing may change chords, but the number of blocks and the block length must survive.
    EXPECT_EQ(smoothed.nofelements(), 6u);
    EXPECT_EQ(smoothed.getTime(), s.getTime());
}
