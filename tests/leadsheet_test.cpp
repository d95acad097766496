// Lead sheets on hand-made results: chords moved and reduced for the page, bars found by the engine in the
// chord sheet, ChordPro and JSON, key changes where they happen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ChordPro.h"
#include "ChordVocabulary.h"
#include "Formats.h"
#include "LeadSheet.h"
#include "MusicXml.h"
#include "Writers.h"

using namespace corviso;

namespace {

struct Seg {
    double start, end;
    int root;
    const char* type;
    int bass;
};

corviso::Result makeResult(double seconds, const std::vector<Seg>& segs, int keyRoot = -1, bool minor = false) {
    corviso::Result r;
    r.source = "songs/waltz.wav";
    r.sampleRate = 44100;
    r.seconds = seconds;
    r.frames = static_cast<long>(seconds * 44100);
    r.key.root = keyRoot;
    r.key.minor = minor;
    for (const Seg& s : segs) {
        corviso::Segment seg;
        seg.start = s.start;
        seg.end = s.end;
        seg.candidates.push_back(corviso::Candidate{s.root, s.type, 80.0, s.bass});
        seg.candidates.push_back(corviso::Candidate{s.root, "Maj7", 10.0});
        r.segments.push_back(seg);
    }
    return r;
}

// Beats every half second from `from`, with the engine's bars: a downbeat every `perBar` beats starting at
// beat `firstDownbeat` (the beats before it are a pickup).
void addBars(corviso::Result& r, double from, int perBar, int firstDownbeat, const char* signature) {
    r.beatsPerBar = perBar;
    r.timeSignature = signature;
    r.tempoBpm = 120.0;
    for (int i = 0; from + 0.5 * i < r.seconds; ++i) {
        const double t = from + 0.5 * i;
        r.beats.push_back(t);
        const int k = i - firstDownbeat;
        const int bar = k < 0 ? 0 : k / perBar + 1;
        const int beat = k < 0 ? perBar + k + 1 : k % perBar + 1;
        r.beatPositions.push_back({bar, beat});
        if (k >= 0 && k % perBar == 0) r.downbeats.push_back(t);
    }
}

std::string labels(const corviso::Result& r, bool flats) {
    std::string out;
    for (const corviso::Segment& s : r.segments) {
        out += (out.empty() ? "" : " ") + corviso::chordName(s.candidates[0], flats);
        for (size_t k = 1; k < s.candidates.size(); ++k) out += "|" + corviso::chordName(s.candidates[k], flats);
    }
    return out;
}

}  // namespace

TEST(ChordReduction, EveryQualityReducesByItsThirdAndSeventh) {
    struct Case {
        const char* chord;
        const char* majmin;
        const char* sevenths;
    } cases[] = {
        {"CMaj", "CMaj", "CMaj"},          {"CMin7", "CMin", "CMin7"},      {"CMaj7", "CMaj", "CMaj7"},
        {"CMajMaj7/E", "CMaj", "CMajMaj7"}, {"CMaj6", "CMaj", "CMaj"},       {"CMin6", "CMin", "CMin"},
        {"CDim", "CMin", "CMin"},          {"CAug", "CMaj", "CMaj"},        {"CSus4", "CMaj", "CMaj"},
        {"CSus2", "CMaj", "CMaj"},         {"CHDim7", "CMin", "CMin7"},     {"CDim7", "CMin", "CMin"},
        {"N", "N", "N"},
    };
    for (const Case& c : cases) {
        corviso::ChordLabel chord;
        ASSERT_TRUE(corviso::parseChordName(c.chord, chord)) << c.chord;
        EXPECT_EQ(corviso::chordName(corviso::simplifiedChord(chord, corviso::ChordReduction::MajMin), false), c.majmin)
            << c.chord;
        EXPECT_EQ(corviso::chordName(corviso::simplifiedChord(chord, corviso::ChordReduction::Sevenths), false),
                  c.sevenths)
            << c.chord;
    }
    corviso::ChordLabel inversion;
    ASSERT_TRUE(corviso::parseChordName("F#Min7/A", inversion));
    EXPECT_EQ(corviso::chordName(corviso::transposedChord(inversion, -2), false), "EMin7/G");
    EXPECT_EQ(corviso::chordName(corviso::transposedChord(inversion, 18), false), "CMin7/D#");
    // Key signatures: minor keys by their relative major.
    const bool flatMajor[12] = {false, true, false, true, false, true, true, false, true, false, true, false};
    const bool flatMinor[12] = {true, false, true, true, false, true, false, true, false, false, true, false};
    for (int root = 0; root < 12; ++root) {
        EXPECT_EQ(corviso::keySignatureFlats(root, false), flatMajor[root]) << root;
        EXPECT_EQ(corviso::keySignatureFlats(root, true), flatMinor[root]) << root;
    }
}

// Transposed chords are spelled for the new key (flats in flat keys, minor keys by their signature); reduced
// chords that became equal merge, alternatives equal to a better one go.
TEST(LeadSheetTransform, TransposeSpellsForTheNewKeyAndSimplifyMerges) {
    corviso::Result r = makeResult(8, {{0, 2, 0, "Maj", -1}, {2, 4, 0, "Maj7", -1}, {4, 6, 9, "Min7", 7}, {6, 8, 7, "Sus4", -1}},
                                   0, false);
    r.settings.transpose = 3;  // C major -> Eb major
    corviso::Result up = corviso::transformed(r, 3, corviso::Simplify::None);
    EXPECT_EQ(up.key.root, 3);
    // The Result's key text in the library's words, as recognise() gives it (the label file writes "D#dur").
    EXPECT_EQ(up.key.text, "Eb major");
    EXPECT_EQ(up.key.text, corviso::keyName(up.key));
    EXPECT_EQ(corviso::labelText(up, 1, false).substr(0, 7), "0\tD#dur");
    EXPECT_EQ(corviso::csvText(up),
              "start,end,label\n0.000,2.000,Eb\n2.000,4.000,Eb7\n4.000,6.000,Cm7/Bb\n6.000,8.000,Bbsus4\n");

    corviso::Result simple = corviso::transformed(r, 3, corviso::Simplify::MajMin);
    EXPECT_EQ(labels(simple, true), "Eb Cm|C Bb");
    EXPECT_EQ(simple.segments[0].end, 4.0);
    EXPECT_EQ(corviso::labText(simple), "0.000 4.000 Eb:maj\n4.000 6.000 C:min\n6.000 8.000 Bb:maj\n");

    // G minor is a flat key once transposed; the label file's own rule (untransposed) spells it with sharps.
    corviso::Result minor = makeResult(2, {{0, 2, 10, "Maj", -1}}, 9, true);
    EXPECT_EQ(corviso::csvText(minor), "start,end,label\n0.000,2.000,A#\n");
    minor.settings.transpose = -2;
    const corviso::Result gm = corviso::transformed(minor, minor.settings);
    EXPECT_EQ(corviso::csvText(gm), "start,end,label\n0.000,2.000,Ab\n");
    EXPECT_EQ(corviso::keyName(gm.key.root, gm.key.minor, corviso::spellWithFlats(gm)), "G minor");
    EXPECT_NE(corviso::jsonText(gm).find("\"name\": \"G minor\""), std::string::npos);
}

// A waltz with a pickup beat and a modulation from C to D major: the sheet starts its bars at the engine's
// downbeats, shows the pickup on a line of its own and the key change where it happens.
TEST(LeadSheetBars, SheetAndChordProFollowTheFoundBarsAndKeys) {
    corviso::Result r = makeResult(9, {{0, 0.5, -1, "", -1},
                                       {0.5, 2.0, 0, "Maj", -1},
                                       {2.0, 3.5, 7, "Maj7", -1},
                                       {3.5, 5.0, 0, "Maj", -1},
                                       {5.0, 6.5, 2, "Maj", -1},
                                       {6.5, 7.25, 7, "Maj", -1},
                                       {7.25, 9.0, 2, "Maj", -1}},
                                   0, false);
    r.segments[0].candidates.assign(1, corviso::Candidate{});
    addBars(r, 0, 3, 1, "3/4");
    r.keyRegions = {{0, 5.0, 0, false}, {5.0, 9.0, 2, false}};
    const std::string sheet = corviso::sheetText(r, r.beats, 4);
    EXPECT_EQ(sheet,
              "waltz\nKey: C major\nTempo: 120 BPM, 3 beats per bar (3/4)\n\n"
              "  0  0:00 | N      |\n"
              "  1  0:00 | C . .  | G7 . . | C . .  |\n"
              "Key: D major\n"
              "  4  0:05 | D . .  | G . D  | D .    |\n");
    const corviso::BarLayout bars = corviso::layoutBars(r, r.beats, 4, false);
    ASSERT_EQ(bars.bars.size(), 7u);
    EXPECT_EQ(bars.bars[0].number, 0);
    EXPECT_EQ(bars.bars[0].beats, std::vector<double>{0.0});
    EXPECT_EQ(bars.bars[6].number, 6);
    EXPECT_EQ(bars.bars[6].beats, (std::vector<double>{8.0, 8.5}));

    // --beats-per-bar given wins: a grid of 4 from the first beat, as before the engine found bars.
    EXPECT_NE(corviso::sheetText(r, r.beats, 4, true).find("  1  0:00 | N C . .  |"), std::string::npos)
        << corviso::sheetText(r, r.beats, 4, true);

    EXPECT_EQ(corviso::chordProText(r, r.beats, 4, false),
              "{title: waltz}\n{key: C}\n{time: 3/4}\n{tempo: 120}\n\n"
              "| [N.C.]. |\n"
              "| [C]. . . | [G7]. . . | [C]. . . |\n"
              "{key: D}\n"
              "| [D]. . . | [G]. . [D]. | [D]. . |\n");

    // Transposed down a whole tone: the second key is C major, the first Bb major, spelled with flats.
    r.settings.transpose = -2;
    const corviso::Result down = corviso::transformed(r, r.settings);
    const std::string low = corviso::chordProText(down, down.beats, 4, false);
    EXPECT_NE(low.find("{key: Bb}"), std::string::npos) << low;
    EXPECT_NE(low.find("| [Bb]. . . | [F7]. . . |"), std::string::npos) << low;
    EXPECT_NE(low.find("{key: C}\n| [C]. . . | [F]. . [C]. | [C]. . |"), std::string::npos) << low;

    // A brace in the song's name cannot end the title directive early.
    r.source = "songs/odd}name{.wav";
    EXPECT_EQ(corviso::chordProText(r, r.beats, 4, false).substr(0, 24), "{title: odd)name(}\n{key:");
}

// JSON carries the bars, meter, tempo and keys where the engine found them, and null (or nothing) where not.
TEST(LeadSheetBars, JsonListsBarsMeterTempoAndKeys) {
    corviso::Result r = makeResult(3, {{0, 3, 0, "Maj", -1}}, 0, false);
    const std::string plain = corviso::jsonText(r);
    for (const char* absent : {"\"downbeats\"", "\"beat_positions\"", "\"tempi\""})
        EXPECT_EQ(plain.find(absent), std::string::npos) << absent;
    EXPECT_NE(plain.find("\"time_signature\": null"), std::string::npos);
    EXPECT_NE(plain.find("\"tempo_bpm\": null"), std::string::npos);
    EXPECT_NE(plain.find("\"keys\": [\n    {\n      \"start\": 0.0,\n      \"end\": 3.0,\n      \"tonic\": \"C\","),
              std::string::npos)
        << plain;
    r.key.root = -1;
    EXPECT_NE(corviso::jsonText(r).find("\"keys\": null"), std::string::npos);

    addBars(r, 0.25, 3, 0, "3/4");
    r.tempi = {{0.25, 120.0}};
    r.keyRegions = {{0, 1.5, 9, true}, {1.5, 3, 5, false}};
    const std::string json = corviso::jsonText(r);
    EXPECT_NE(json.find("\"beats\": [\n    0.25,\n    0.75,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"beat_positions\": [\n    {\n      \"bar\": 1,\n      \"beat\": 1\n    },\n    {\n      \"bar\": 1,\n      \"beat\": 2\n"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"downbeats\": [\n    0.25,\n    1.75\n  ]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"time_signature\": \"3/4\",\n  \"tempo_bpm\": 120.0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"tonic\": \"A\",\n      \"mode\": \"minor\",\n      \"name\": \"A minor\""), std::string::npos);
    EXPECT_NE(json.find("\"start\": 1.5,\n      \"end\": 3.0,\n      \"tonic\": \"F\""), std::string::npos) << json;
}

// The SVG timeline draws a line per beat, a bar line per downbeat and the bar numbers above the chords;
// without bars it stays as it was.
TEST(LeadSheetBars, SvgHasBeatAndBarGridWithNumbers) {
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    corviso::Result r = makeResult(9, {{0, 4.5, 0, "Maj", -1}, {4.5, 9, 7, "Maj", -1}}, 0, false);
    const std::string plain = corviso::svgText(r);
    EXPECT_EQ(count(plain, "class=\"beat\""), 0u);
    EXPECT_EQ(count(plain, "class=\"bar\""), 0u);
    addBars(r, 0, 3, 1, "3/4");
    const std::string svg = corviso::svgText(r);
    EXPECT_EQ(count(svg, "class=\"beat\""), 18u);
    EXPECT_EQ(count(svg, "class=\"bar\""), 6u);
    EXPECT_EQ(count(svg, "class=\"bar-number\""), 6u);
    EXPECT_NE(svg.find("fill=\"#222222\">6</text>"), std::string::npos);
    // A long song at a fast tempo numbers every 2nd or 4th bar only, so the numbers never overlap.
    corviso::Result fast = makeResult(120, {{0, 120, 0, "Maj", -1}}, 0, false);
    for (int i = 0; i < 480; ++i) {
        fast.beats.push_back(0.25 * i);
        if (i % 2 == 0) fast.downbeats.push_back(0.25 * i);
    }
    const std::string dense = corviso::svgText(fast);
    EXPECT_EQ(count(dense, "class=\"bar\""), 240u);
    EXPECT_LT(count(dense, "class=\"bar-number\""), 240u / 2 + 3);
}

// A tempo change is marked where it happens: the chord sheet and ChordPro start a new line under the new
// tempo, MusicXML puts a metronome mark in that measure; a song in one tempo gets no marks.
TEST(LeadSheetBars, TempoChangesAreMarkedWhereTheyHappen) {
    corviso::Result r = makeResult(12, {{0, 6, 0, "Maj", -1}, {6, 12, 7, "Maj", -1}}, 0, false);
    addBars(r, 0, 4, 0, "4/4");
    const std::string steady = corviso::sheetText(r, r.beats, 4);
    r.tempi = {{0, 120.0}};
    EXPECT_EQ(corviso::sheetText(r, r.beats, 4), steady);
    r.tempi = {{0, 120.0}, {4.0, 132.4}, {8.4, 131.6}};  // the last rounds to the tempo shown: no new mark
    const corviso::BarLayout layout = corviso::layoutBars(r, r.beats, 4, false);
    ASSERT_EQ(layout.bars.size(), 6u);
    for (size_t b = 0; b < layout.bars.size(); ++b) EXPECT_EQ(layout.bars[b].tempo, b == 2 ? 132.4 : 0.0) << b;
    EXPECT_EQ(corviso::sheetText(r, r.beats, 4),
              "waltz\nKey: C major\nTempo: 120 BPM, 4 beats per bar (4/4)\n\n"
              "  1  0:00 | C . . . | %       |\n"
              "Tempo: 132 BPM\n"
              "  3  0:04 | %       | G . . . | %       | %       |\n");
    EXPECT_EQ(corviso::chordProText(r, r.beats, 4, false),
              "{title: waltz}\n{key: C}\n{time: 4/4}\n{tempo: 120}\n\n"
              "| [C]. . . . | [C]. . . . |\n"
              "{tempo: 132}\n"
              "| [C]. . . . | [G]. . . . | [G]. . . . | [G]. . . . |\n");
    const std::string xml = corviso::musicXmlText(r, r.beats, 4, false);
    const size_t third = xml.find("<measure number=\"3\">"), fourth = xml.find("<measure number=\"4\">");
    ASSERT_NE(third, std::string::npos);
    EXPECT_NE(xml.find("<per-minute>120</per-minute></metronome></direction-type><sound tempo=\"120\"/>"), std::string::npos);
    const size_t mark = xml.find("<per-minute>132</per-minute></metronome></direction-type><sound tempo=\"132\"/>");
    EXPECT_TRUE(mark > third && mark < fourth) << xml;
    EXPECT_EQ(xml.find("<metronome>", mark + 1), std::string::npos);
    // A song whose main tempo is that of its later span: the header starts at the first span's tempo, and
    // the first bar carries no mark of its own.
    r.tempoBpm = 132.0;
    EXPECT_EQ(corviso::layoutBars(r, r.beats, 4, false).bpm, 120.0);
    EXPECT_EQ(corviso::sheetText(r, r.beats, 4),
              "waltz\nKey: C major\nTempo: 120 BPM, 4 beats per bar (4/4)\n\n"
              "  1  0:00 | C . . . | %       |\n"
              "Tempo: 132 BPM\n"
              "  3  0:04 | %       | G . . . | %       | %       |\n");
    EXPECT_EQ(corviso::chordProText(r, r.beats, 4, false).find("{tempo: 132}"),
              corviso::chordProText(r, r.beats, 4, false).rfind("{tempo: 132}"));
}

namespace {

// A beat file with a few beats a millisecond apart and long gaps: the gaps are not filled at that pace
// (20 beats a second at most over the whole song), so the layout stays small.
TEST(LeadSheetBars, FilledBeatsAreBounded) {
    corviso::Result r = makeResult(3600.0, {{0, 3600, 0, "Maj", -1}});
    std::vector<double> beats;
    for (int i = 0; i < 100; ++i) beats.push_back(0.001 * i);  // the median interval: 1 ms
    for (int i = 1; i < 10; ++i) beats.push_back(360.0 * i);
    const corviso::BarLayout layout = corviso::layoutBars(r, beats, 4, true);
    size_t total = 0;
    for (const corviso::SheetBar& b : layout.bars) total += b.beats.size();
    EXPECT_GE(total, beats.size() - 1);  // the song's own beats stay
    EXPECT_LE(total, beats.size() + 3600 * 20 + 1);
}

// The metronome mark counts the meter's beats, the playback tempo quarters: 120 eighths a minute are 60
// quarters, 120 halves 240, 120 dotted quarters 180.
TEST(LeadSheetBars, PlaybackTempoIsInQuartersForEveryBeatUnit) {
    struct Case {
        const char* signature;
        int perBar;
        const char* mark;
        const char* sound;
    } cases[] = {
        {"4/4", 4, "<beat-unit>quarter</beat-unit><per-minute>120</per-minute>", "<sound tempo=\"120\"/>"},
        {"3/8", 3, "<beat-unit>eighth</beat-unit><per-minute>120</per-minute>", "<sound tempo=\"60\"/>"},
        {"2/2", 2, "<beat-unit>half</beat-unit><per-minute>120</per-minute>", "<sound tempo=\"240\"/>"},
        {"6/8", 2, "<beat-unit>quarter</beat-unit><beat-unit-dot/><per-minute>120</per-minute>", "<sound tempo=\"180\"/>"},
    };
    for (const Case& c : cases) {
        corviso::Result r = makeResult(4.0, {{0, 2, 0, "Maj", -1}, {2, 4, 7, "Maj", -1}});
        addBars(r, 0, c.perBar, 0, c.signature);
        const std::string xml = corviso::musicXmlText(r, r.beats, 4, false);
        EXPECT_NE(xml.find(c.mark), std::string::npos) << c.signature << "\n" << xml;
        EXPECT_NE(xml.find(c.sound), std::string::npos) << c.signature << "\n" << xml;
    }
}

}  // namespace

namespace {

// A 6/8 song (two dotted-quarter beats a bar at 120 a minute): each beat is a dotted quarter, the bars
// say 6/8 throughout, and the metronome counts dotted quarters (180 quarters a minute for playback).
TEST(LeadSheetBars, CompoundMeterBeatsAreDottedQuarters) {
    corviso::Result r = makeResult(4.0, {{0, 2, 0, "Maj", -1}, {2, 4, 7, "Maj", -1}});
    addBars(r, 0, 2, 1, "6/8");  // a one-beat pickup
    const std::string xml = corviso::musicXmlText(r, r.beats, 4, false);
    size_t times = 0;
    for (size_t p = xml.find("<time>"); p != std::string::npos; p = xml.find("<time>", p + 1)) ++times;
    EXPECT_EQ(times, 1u) << xml;
    EXPECT_NE(xml.find("<time><beats>6</beats><beat-type>8</beat-type></time>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<beat-unit>quarter</beat-unit><beat-unit-dot/><per-minute>120</per-minute>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<sound tempo=\"180\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<duration>3</duration><voice>1</voice><type>quarter</type><dot/><stem>none</stem>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("<type>eighth</type>"), std::string::npos) << xml;
    // Every full bar holds six eighths: 6 divisions at 2 a quarter.
    EXPECT_NE(xml.find("<measure number=\"1\">"), std::string::npos);
    for (size_t m = xml.find("<measure number=\""); m != std::string::npos; m = xml.find("<measure number=\"", m + 1)) {
        const size_t end = xml.find("</measure>", m);
        const std::string bar = xml.substr(m, end - m);
        if (bar.find("implicit") != std::string::npos) continue;
        int length = 0;
        for (size_t d = bar.find("<duration>"); d != std::string::npos; d = bar.find("<duration>", d + 1))
            length += std::atoi(bar.c_str() + d + 10);
        EXPECT_EQ(length, 6) << bar;
    }
}

}  // namespace
