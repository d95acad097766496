// The chord files of --format: each writer on hand-made results, then corviso's files read back by their
// real readers (mir_eval, Python's json, Audacity's label import rules, rsvg-convert) on rendered songs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChordPro.h"
#include "Error.h"
#include "Formats.h"
#include "HtmlPage.h"
#include "MusicXml.h"
#include "Writers.h"
#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const char* const kPython = "/usr/bin/python3";

bool haveMirEval() { return runProgram({kPython, "-c", "import mir_eval.io"}).status == 0; }

struct Seg {
    double start, end;
    int root;
    const char* type;
};

corviso::Result makeResult(double seconds, const std::vector<Seg>& segs, int keyRoot = -1, bool minor = false) {
    corviso::Result r;
    r.source = "songs/test.wav";
    r.sampleRate = 44100;
    r.seconds = seconds;
    r.frames = static_cast<long>(seconds * 44100);
    r.key.root = keyRoot;
    r.key.minor = minor;
    for (const Seg& s : segs) {
        corviso::Segment seg;
        seg.start = s.start;
        seg.end = s.end;
        seg.candidates.push_back(corviso::Candidate{s.root, s.type, 90.0});
        seg.candidates.push_back(corviso::Candidate{(s.root + 9) % 12, "Min", 70.5});
        r.segments.push_back(seg);
    }
    return r;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The bars of a chord sheet, each as its text between the bar lines, in order.
std::vector<std::string> sheetBars(const std::string& sheet) {
    std::vector<std::string> bars;
    for (const std::string& l : lines(sheet)) {
        const size_t first = l.find('|');
        if (first == std::string::npos) continue;
        std::string cell;
        for (size_t i = first + 1; i < l.size(); ++i) {
            if (l[i] != '|') {
                cell += l[i];
                continue;
            }
            const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            bars.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
            cell.clear();
        }
    }
    return bars;
}

TEST(FormatList, NamesAreCheckedAndRepeatsDropped) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> good = {
        {"txt", {"txt"}},
        {"lab,json", {"lab", "json"}},
        {"csv,lab,csv", {"csv", "lab"}},
        {"txt,lab,json,audacity,csv,svg,sheet", {"txt", "lab", "json", "audacity", "csv", "svg", "sheet"}},
    };
    for (const auto& g : good) EXPECT_EQ(corviso::parseFormats(g.first), g.second) << g.first;
    for (const char* bad : {"", "midi", "lab,", ",lab", "LAB", "lab, json", "lab,,json"}) {
        try {
            corviso::parseFormats(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const corviso::Error& e) {
            EXPECT_NE(std::string(e.what()).find("unknown format '"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("known: txt, lab, json, audacity, csv, svg, sheet"), std::string::npos);
        }
    }
}

// The one table of formats: every name finds its row, every row writes through formatText, and names
// and file extensions never meet.
TEST(FormatList, OneTableNamesExtensionsAndWriters) {
    const corviso::Result r = makeResult(4.0, {{0, 2, 0, "Maj"}, {2, 4, 9, "Min"}});
    std::map<std::string, std::string> extensions;
    for (const corviso::OutputFormat& f : corviso::outputFormats()) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(corviso::findFormat(f.name), &f);
        EXPECT_EQ(corviso::parseFormats(f.name), std::vector<std::string>{f.name});
        EXPECT_TRUE(extensions.emplace(f.extension, f.name).second) << "extension of " << extensions[f.extension];
        EXPECT_FALSE(f.description.empty());
    }
    // Each name's file extension and writer, fixed here (no beats: the sheets count none).
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> expected = {
        {"txt", {".txt", corviso::labelText(r, 1, false)}},
        {"lab", {".lab", corviso::labText(r)}},
        {"json", {".json", corviso::jsonText(r)}},
        {"audacity", {".audacity.txt", corviso::audacityText(r)}},
        {"csv", {".csv", corviso::csvText(r)}},
        {"svg", {".svg", corviso::svgText(r)}},
        {"sheet", {".sheet.txt", corviso::sheetText(r, {}, 4)}},
        {"chordpro", {".cho", corviso::chordProText(r, {}, 4, false)}},
        {"musicxml", {".musicxml", corviso::musicXmlText(r, {}, 4, false)}},
        {"html", {".html", corviso::htmlText(r)}},
    };
    ASSERT_EQ(corviso::formatNames().size(), expected.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(e.first);
        EXPECT_EQ(corviso::formatExtension(e.first), e.second.first);
        EXPECT_EQ(corviso::formatText(e.first, r), e.second.second);
    }
    EXPECT_EQ(corviso::formatNames().size(), corviso::outputFormats().size());
    EXPECT_EQ(corviso::findFormat("midi"), nullptr);
    EXPECT_TRUE(corviso::findFormat("sheet")->needsBeats);
    EXPECT_TRUE(corviso::findFormat("svg")->needsProfiles);
}

// A path that is not UTF-8 (a Latin-1 file name) still gives every format; JSON and the page carry the name
// with U+FFFD for the bytes that are no text, and both still parse.
TEST(FormatWriters, SourceNamesThatAreNotUtf8) {
    corviso::Result r = makeResult(4.0, {{0, 2, 0, "Maj"}, {2, 4, 9, "Min"}});
    r.source = "songs/Caf\xe9.wav";
    for (const std::string& name : corviso::formatNames()) {
        SCOPED_TRACE(name);
        std::string text;
        ASSERT_NO_THROW(text = corviso::formatText(name, r));
        EXPECT_FALSE(text.empty());
    }
    const nlohmann::json j = nlohmann::json::parse(corviso::formatText("json", r));
    EXPECT_EQ(j.at("source"), "songs/Caf\xef\xbf\xbd.wav");
    const std::string page = corviso::formatText("html", r);
    EXPECT_NE(page.find("Caf\xef\xbf\xbd.wav"), std::string::npos);

    // The program writes every file for such a song and ends with status 0.
    TempDir dir;
    const std::string song = dir.path + "/Caf\xe9.wav";
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1\tAMin\n2\n", song, render::Options()));
    const RunResult run = runProgram({bin("corviso"), "--format", "json,html,lab", song, dir.path + "/"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* ext : {".json", ".html", ".lab"}) EXPECT_TRUE(fileExists(dir.path + "/Caf\xe9" + ext)) << ext;
    EXPECT_EQ(nlohmann::json::parse(readFile(dir.path + "/Caf\xe9.json")).at("source"), dir.path + "/Caf\xef\xbf\xbd.wav");
}

// The sheet is written from the Result alone (its source need not exist): on r.beats, with the chords of
// the beat blocks when the song was analysed on its beats, else the run's own.
TEST(FormatWriters, SheetReadsOnlyTheResult) {
    corviso::Result r = makeResult(4.0, {{0, 2, 0, "Maj"}, {2, 4, 9, "Min"}});
    r.source = "/nonexistent/song.wav";
    r.settings.beatsPerBar = 2;
    EXPECT_NE(corviso::formatText("sheet", r).find("(no beats found)"), std::string::npos);
    r.beats = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5};
    EXPECT_EQ(corviso::formatText("sheet", r), corviso::sheetText(r, r.beats, 2));
    EXPECT_NE(corviso::formatText("sheet", r).find("| C .  | %    | Am . | %    |"), std::string::npos)
        << corviso::formatText("sheet", r);
    r.beatSegments = makeResult(4.0, {{0, 4, 7, "Maj"}}).segments;
    EXPECT_NE(corviso::formatText("sheet", r).find("| G . | %   | %   | %   |"), std::string::npos)
        << corviso::formatText("sheet", r);
}

TEST(FormatNames, MusiciansNamesHarteLabelsAndKeys) {
    struct Case {
        int root;
        const char* type;
        bool flats;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{{0, "Maj", false, "C"},
                                           {9, "Min", false, "Am"},
                                           {10, "Maj7", true, "Bb7"},
                                           {10, "Maj7", false, "A#7"},
                                           {1, "Min7", false, "C#m7"},
                                           {-1, "", false, "N"}})
        EXPECT_EQ(corviso::chordName(corviso::Candidate{c.root, c.type, 0}, c.flats), c.name) << c.name;
    corviso::KeyInfo key;
    EXPECT_EQ(corviso::keyName(key), "");
    key.root = 9;
    key.minor = true;
    EXPECT_EQ(corviso::keyName(key), "A minor");
    key.root = 10;
    key.minor = false;
    EXPECT_EQ(corviso::keyName(key), "Bb major");
}

// A song whose first chord starts late (leading N), with a flat key and a last segment running past the
// song's end (clamped), written in each text format.
TEST(FormatWriters, LabCsvAudacityOfOneResult) {
    const corviso::Result r =
        makeResult(9.0, {{0.5, 2.1f, 5, "Maj"}, {2.1f, 4, 10, "Maj7"}, {4, 6, 2, "Min7"}, {6, 9.5, -1, ""}}, 5);
    EXPECT_EQ(corviso::labText(r),
              "0.000 0.500 N\n0.500 2.100 F:maj\n2.100 4.000 Bb:7\n4.000 6.000 D:min7\n6.000 9.000 N\n");
    EXPECT_EQ(corviso::csvText(r), "start,end,label\n0.000,0.500,N\n0.500,2.100,F\n2.100,4.000,Bb7\n4.000,6.000,Dm7\n"
                                   "6.000,9.000,N\n");
    EXPECT_EQ(corviso::audacityText(r),
              "0.000000\t9.000000\tF major\n0.000000\t0.500000\tN\n0.500000\t2.100000\tF\n"
              "2.100000\t4.000000\tBb7\n4.000000\t6.000000\tDm7\n6.000000\t9.000000\tN\n");
    // Without a key there is no key label, and sharps are used.
    const corviso::Result plain = makeResult(2.0, {{0, 2, 10, "Maj"}});
    EXPECT_EQ(corviso::audacityText(plain), "0.000000\t2.000000\tA#\n");
    EXPECT_EQ(corviso::labText(makeResult(0, {})), "");
}

TEST(FormatWriters, SheetShowsBarsRepeatsAndContinuingBeats) {
    // 120 BPM, bars of two seconds: C for two bars, Am, F and G half a bar each, then C to the end.
    const corviso::Result r =
        makeResult(16.0, {{0, 4, 0, "Maj"}, {4, 6, 9, "Min"}, {6, 7, 5, "Maj"}, {7, 8, 7, "Maj7"}, {8, 16, 0, "Maj"}}, 0);
    std::vector<double> beats;
    for (int i = 0; i < 32; ++i) beats.push_back(i * 0.5);
    const std::string sheet = corviso::sheetText(r, beats, 4);
    EXPECT_EQ(sheet, "test\nKey: C major\nTempo: 120 BPM, 4 beats per bar\n\n"
                     "  1  0:00 | C . . .  | %        | Am . . . | F . G7 . |\n"
                     "  5  0:08 | C . . .  | %        | %        | %        |\n");
    struct Case {
        int beatsPerBar;
        std::vector<std::string> bars;
    };
    for (const Case& c : std::vector<Case>{{2, {"C .", "%", "%", "%", "Am .", "%", "F .", "G7 .", "C .", "%", "%", "%",
                                                "%", "%", "%", "%"}},
                                           {3, {"C . .", "%", "C . Am", "Am . .", "F . G7", "G7 C .", "C . .", "%", "%",
                                                "%", "C ."}}})
        EXPECT_EQ(sheetBars(corviso::sheetText(r, beats, c.beatsPerBar)), c.bars) << c.beatsPerBar;
    // A detector that misses beats (from 4 s on, and the end of the song): the gaps are filled at the
    // song's tempo, and an upbeat shorter than a beat before the first beat is left out.
    std::vector<double> sparse = {0, 0.1, 0.6, 1.1, 1.6, 2.1, 2.6, 3.1, 3.6, 4.1, 6.1};
    const std::vector<std::string> bars = sheetBars(corviso::sheetText(r, sparse, 4));
    ASSERT_EQ(bars.size(), 8u);
    EXPECT_EQ(bars[0], "C . . .");
    EXPECT_EQ(bars[2], "Am . . .");
    EXPECT_EQ(bars[3], "F . G7 .");
}

TEST(FormatWriters, SvgHasOneLabelledBoxPerSegmentAndWrapsLongSongs) {
    std::vector<Seg> segs;
    for (int i = 0; i < 10; ++i) segs.push_back({i * 15.0, (i + 1) * 15.0, (i * 7) % 12, i % 2 ? "Min" : "Maj"});
    const std::string svg = corviso::svgText(makeResult(150, segs, 0));
    EXPECT_EQ(count(svg, "<g class=\"row\">"), 3u);  // 2:30 at a minute per row
    EXPECT_EQ(count(svg, "<rect class=\"chord\""), 10u);
    EXPECT_EQ(count(svg, "<text class=\"chord-label\""), 10u);
    EXPECT_NE(svg.find(">2:00</text>"), std::string::npos);
    // A segment across a row's end is drawn in both rows, labelled in each.
    const std::string split = corviso::svgText(makeResult(90, {{0, 50, 0, "Maj"}, {50, 90, 7, "Maj"}}));
    EXPECT_EQ(count(split, "<rect class=\"chord\""), 3u);
    EXPECT_EQ(count(split, "<text class=\"chord-label\""), 3u);
    // Names are escaped for XML.
    corviso::Result odd = makeResult(5, {{0, 5, 0, "Maj"}});
    odd.source = "songs/a&b<c>.wav";
    EXPECT_NE(corviso::svgText(odd).find("a&amp;b&lt;c&gt;"), std::string::npos);
}

// Reads the files corviso wrote for one song with their real readers and prints one line per check.
const char* const kReadBack = R"PY(
import json, sys
lab, js, aud, csv = sys.argv[1:5]
import mir_eval.io
intervals, labels = mir_eval.io.load_labeled_intervals(lab)
print("lab", len(labels), " ".join(labels), "%.3f" % intervals[-1][1])
d = json.load(open(js))
print("json", d["program"], d["engine"], d["sample_rate"], "%.3f" % d["duration"], d["key"]["name"] if d["key"] else "-",
      " ".join(s["harte"] for s in d["segments"]))
print("jsonlabels", " ".join(s["label"] for s in d["segments"]))
assert all(s["start"] < s["end"] for s in d["segments"])
assert all("score" in a and "harte" in a for s in d["segments"] for a in s["alternatives"])
# Audacity's label import: per line a start, an end when the second field is a number (else a point
# label), then the label; tab separated, dot decimals, end not before start.
regions = []
for line in open(aud, encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    start = float(f[0])
    try:
        end = float(f[1]); label = "\t".join(f[2:])
    except (ValueError, IndexError):
        end = start; label = "\t".join(f[1:])
    assert end >= start, line
    regions.append((start, end, label))
print("audacity", len(regions), " ".join(r[2].replace(" ", "_") for r in regions))
rows = open(csv).read().splitlines()
assert rows[0] == "start,end,label"
print("csv", " ".join(r.split(",")[2] for r in rows[1:]))
)PY";

struct ReadBack {
    std::map<std::string, std::string> line;  // first word -> rest of the line
};

ReadBack readBack(const std::string& prefix) {
    const RunResult py = runProgram({kPython, "-c", kReadBack, prefix + ".lab", prefix + ".json",
                                     prefix + ".audacity.txt", prefix + ".csv"});
    EXPECT_EQ(py.status, 0) << py.err;
    ReadBack rb;
    for (const std::string& l : lines(py.out)) {
        const size_t sp = l.find(' ');
        rb.line[l.substr(0, sp)] = sp == std::string::npos ? "" : l.substr(sp + 1);
    }
    return rb;
}

class FormatFiles : public ::testing::Test {
protected:
    TempDir dir;
    std::string song = dir.path + "/song.wav";
    void SetUp() override {
        render::Options opt;
        opt.channels = 2;
        std::string err;
        ASSERT_TRUE(render::renderLabelText("0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj7\n8\tN\n9\n", song, opt, &err)) << err;
    }
};

TEST_F(FormatFiles, EveryFormatReadsBackInBothEngines) {
    if (!haveMirEval()) GTEST_SKIP() << "python3-mir-eval is not installed";
    const std::string rsvg = findOnPath("rsvg-convert");
    struct Case {
        std::vector<std::string> options;
        const char* engine;
        const char* key;
        const char* lab;  // expected Harte labels, "" = only checked against the other files
    };
    for (const Case& c : std::vector<Case>{{{"-k"}, "standard", "F major", ""},
                                           {{"--accurate", "-k"}, "accurate", "C major", "C:maj A:min F:maj G:7 N"}}) {
        const std::string out = dir.path + "/" + c.engine + "/";
        ASSERT_EQ(runProgram({"/bin/mkdir", "-p", out}).status, 0);
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        for (const char* a : {"--format", "lab,json,audacity,csv,svg,sheet"}) argv.push_back(a);
        argv.push_back(song);
        argv.push_back(out);
        const RunResult run = runProgram(argv);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("Creating lab file " + out + "/song.lab..."), std::string::npos) << run.out;
        EXPECT_FALSE(fileExists(out + "song.txt")) << "txt is not in the list";

        const ReadBack rb = readBack(out + "song");
        const std::string labLine = rb.line.at("lab");
        std::istringstream lab(labLine);
        size_t segments;
        lab >> segments;
        std::string labels;
        std::getline(lab, labels);
        labels = labels.substr(1, labels.rfind(' ') - 1);
        EXPECT_EQ(labLine.substr(labLine.rfind(' ') + 1), "9.000");
        if (*c.lab) {
            EXPECT_EQ(labels, c.lab);
        }
        EXPECT_EQ(rb.line.at("json"),
                  std::string("corviso ") + c.engine + " 44100 9.000 " + c.key + " " + labels);
        EXPECT_EQ(rb.line.at("csv"), rb.line.at("jsonlabels"));
        EXPECT_EQ(rb.line.at("audacity"), std::to_string(segments + 1) + " " + std::string(c.key).replace(1, 1, "_") + " " + rb.line.at("csv"));

        const std::string svg = readFile(out + "song.svg");
        EXPECT_EQ(count(svg, "<rect class=\"chord\""), segments);
        EXPECT_EQ(count(svg, "<text class=\"chord-label\""), segments);
        if (!rsvg.empty()) {
            const RunResult png = runProgram({rsvg, "-o", out + "song.png", out + "song.svg"});
            EXPECT_EQ(png.status, 0) << png.err;
            EXPECT_EQ(readFile(out + "song.png").substr(1, 3), "PNG");
        }
        // The accurate engine draws its chroma under the chords.
        EXPECT_EQ(svg.find(">treble</text>") != std::string::npos, std::string(c.engine) == "accurate");
        EXPECT_FALSE(sheetBars(readFile(out + "song.sheet.txt")).empty());
    }
}

TEST_F(FormatFiles, TxtStaysTheDefaultAndUnknownFormatsAreRefused) {
    const std::string a = dir.path + "/a/";
    ASSERT_EQ(runProgram({"/bin/mkdir", "-p", a}).status, 0);
    const RunResult listed = runProgram({bin("corviso"), "--format", "txt", "-k", song, a});
    ASSERT_EQ(listed.status, 0);
    const std::string listedText = readFile(a + "song.txt");
    const RunResult plain = runProgram({bin("corviso"), "-k", song, a});
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, listed.out);
    EXPECT_EQ(readFile(a + "song.txt"), listedText);
    EXPECT_EQ(runProgram({"/bin/ls", a}).out, "song.txt\n");  // nothing else by default

    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Bad& bad : std::vector<Bad>{{{"--format", "lab,midi"}, "unknown format 'midi'"},
                                           {{"--format", ""}, "unknown format ''"},
                                           {{"--beats-per-bar", "0"}, "invalid number of beats per bar"},
                                           {{"--beats-per-bar", "x"}, "invalid number of beats per bar"}}) {
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), bad.args.begin(), bad.args.end());
        argv.push_back(song);
        argv.push_back(a);
        const RunResult r = runProgram(argv);
        EXPECT_EQ(r.status, 1) << bad.message;
        EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(runProgram({"/bin/ls", a}).out, "song.txt\n");
}

// A song rendered bar by bar at 120 BPM with its beat file: the sheet shows the progression per bar, in
// both engines; --beats-per-bar regroups it.
TEST(FormatSheet, RenderedProgressionBarByBar) {
    TempDir dir;
    const std::string song = dir.path + "/prog.wav", beats = dir.path + "/beats.txt";
    std::string err;
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n4\tAMin\n6\tFMaj\n7\tGMaj\n8\tCMaj\n10\tDMin\n12\n", song,
                                        render::Options(), &err))
        << err;
    std::string beatText;
    for (int i = 0; i < 24; ++i) beatText += std::to_string(i / 2) + (i % 2 ? ",5" : ",0") + "\t1\n";
    writeFile(beats, beatText);
    for (const std::vector<std::string>& engine : {std::vector<std::string>{}, std::vector<std::string>{"--accurate"}}) {
        std::vector<std::string> argv = {bin("corviso")};
        argv.insert(argv.end(), engine.begin(), engine.end());
        for (const std::string& a : {std::string("-k"), std::string("--format"), std::string("sheet"), std::string("-b"),
                                     beats, song, dir.path + "/"})
            argv.push_back(a);
        const RunResult run = runProgram(argv);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string sheet = readFile(dir.path + "/prog.sheet.txt");
        EXPECT_EQ(sheetBars(sheet), (std::vector<std::string>{"C . . .", "%", "Am . . .", "F . G .", "C . . .", "Dm . . ."}))
            << sheet;
        EXPECT_NE(sheet.find("Tempo: 120 BPM, 4 beats per bar"), std::string::npos) << sheet;
        EXPECT_NE(sheet.find("  5  0:08 |"), std::string::npos) << sheet;

        argv.insert(argv.begin() + 1, {"--beats-per-bar", "2"});
        ASSERT_EQ(runProgram(argv).status, 0);
        EXPECT_EQ(sheetBars(readFile(dir.path + "/prog.sheet.txt")),
                  (std::vector<std::string>{"C .", "%", "%", "%", "Am .", "%", "F .", "G .", "C .", "%", "Dm .", "%"}));
    }
}

// C Am F G C Dm over a kick drum on every beat at 120 BPM, 12 s at 44.1 kHz, faded out at the end.
std::vector<float> kickedProgression() {
    const int rate = 44100;
    const double pi = 3.14159265358979323846;
    struct Chord {
        double from, to;
        std::vector<int> notes;
    } chords[] = {{0, 4, {48, 60, 64, 67}}, {4, 6, {45, 57, 60, 64}}, {6, 7, {41, 57, 60, 65}},
                  {7, 8, {43, 59, 62, 67}}, {8, 10, {48, 60, 64, 67}}, {10, 12, {38, 57, 62, 65}}};
    std::vector<float> s(12 * rate, 0.0f);
    for (const Chord& c : chords)
        for (int midi : c.notes)
            for (int h = 1; h <= 4; ++h) {
                const double f = 440.0 * std::pow(2.0, (midi - 69) / 12.0) * h;
                for (size_t i = static_cast<size_t>(c.from * rate); i < static_cast<size_t>(c.to * rate); ++i)
                    s[i] += static_cast<float>(0.04 * std::pow(0.6, h - 1) * std::sin(2.0 * pi * f * i / rate));
            }
    for (int beat = 0; beat < 24; ++beat) {
        double phase = 0.0;
        for (size_t i = 0; i < static_cast<size_t>(0.15 * rate); ++i) {
            const double t = static_cast<double>(i) / rate;
            phase += 2.0 * pi * (60.0 + 120.0 * std::exp(-t / 0.03)) / rate;
            s[static_cast<size_t>(beat * 0.5 * rate) + i] += static_cast<float>(0.4 * std::exp(-t / 0.06) * std::sin(phase));
        }
    }
    for (size_t i = s.size() - rate / 10; i < s.size(); ++i) s[i] *= static_cast<float>(s.size() - i) / (rate / 10);
    return s;
}

// A progression over a kick drum on every beat at 120 BPM, without a beat file: the accurate engine's own
// beats make the sheet (no second analysis) and appear in its JSON.
TEST(FormatSheet, AccurateUsesItsOwnBeats) {
    TempDir dir;
    const int rate = 44100;
    const std::vector<float> s = kickedProgression();
    const std::string song = dir.path + "/drums.wav";  // faded out: an abrupt end clicks like an onset
    ASSERT_TRUE(render::writeWav(song, s, rate, 1));
    const RunResult run = runProgram({bin("corviso"), "--accurate", "--format", "sheet,json", song, dir.path + "/"},
                                     "", "", "TMPDIR=" + dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string sheet = readFile(dir.path + "/drums.sheet.txt");
    EXPECT_NE(sheet.find("Tempo: 120 BPM, 4 beats per bar"), std::string::npos) << sheet;
    EXPECT_EQ(sheetBars(sheet), (std::vector<std::string>{"C . . .", "%", "Am . . .", "F . G .", "C . . .", "Dm . . ."}))
        << sheet;
    const std::string json = readFile(dir.path + "/drums.json");
    EXPECT_NE(json.find("\"beats\": ["), std::string::npos) << json;
    EXPECT_EQ(runProgram({"/bin/ls", dir.path}).out, "drums.json\ndrums.sheet.txt\ndrums.wav\n");
}

// The default engine's sheet, ChordPro and MusicXML take the accurate engine's tracked beats and bars
// (band energy beats fell on every second beat here); its JSON and label file stay as they were.
TEST(FormatSheet, DefaultEngineSheetsUseTheTrackedBeats) {
    TempDir dir;
    const std::string song = dir.path + "/drums.wav";
    ASSERT_TRUE(render::writeWav(song, kickedProgression(), 44100, 1));
    ASSERT_EQ(runProgram({"/bin/mkdir", dir.path + "/plain"}).status, 0);
    const RunResult plain = runProgram({bin("corviso"), "--format", "json", song, dir.path + "/plain/"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const RunResult run = runProgram({bin("corviso"), "--format", "sheet,chordpro,musicxml,json", song, dir.path + "/"},
                                     "", "", "TMPDIR=" + dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string sheet = readFile(dir.path + "/drums.sheet.txt");
    EXPECT_NE(sheet.find("Tempo: 120 BPM, 4 beats per bar (4/4)"), std::string::npos) << sheet;
    EXPECT_EQ(sheetBars(sheet).size(), 6u) << sheet;
    EXPECT_NE(readFile(dir.path + "/drums.cho").find("{time: 4/4}\n{tempo: 120}"), std::string::npos);
    EXPECT_NE(readFile(dir.path + "/drums.musicxml").find("<sound tempo=\"120\"/>"), std::string::npos);
    EXPECT_EQ(readFile(dir.path + "/drums.json"), readFile(dir.path + "/plain/drums.json"));
    EXPECT_EQ(readFile(dir.path + "/drums.txt"), readFile(dir.path + "/plain/drums.txt"));
}

// Directory mode writes every listed format for every song; without -b the sheet comes from beats detected
// in the song, and no beat file is left behind.
TEST(FormatSheet, DirectoryModeAndDetectedBeats) {
    TempDir dir;
    const std::string songs = dir.path + "/songs", out = dir.path + "/out/";
    ASSERT_EQ(runProgram({"/bin/mkdir", "-p", songs, out}).status, 0);
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n1\tFMaj\n2\tGMaj\n3\tCMaj\n4\tAMin\n5\tFMaj\n6\tGMaj\n7\tCMaj\n8\n",
                                        songs + "/x.wav", render::Options()));
    ASSERT_TRUE(render::renderLabelText("0\tDMin\n2\tGMaj\n4\n", songs + "/y.wav", render::Options()));
    const RunResult run = runProgram({bin("corviso"), "--format", "sheet,lab", songs, out}, "", "", "TMPDIR=" + dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(runProgram({"/bin/ls", out}).out, "log.log\nx.lab\nx.sheet.txt\ny.lab\ny.sheet.txt\n");
    EXPECT_EQ(runProgram({"/bin/ls", dir.path}).out, "out\nsongs\n");  // the temporary beat files are gone
    const std::vector<std::string> bars = sheetBars(readFile(out + "x.sheet.txt"));
    ASSERT_FALSE(bars.empty()) << readFile(out + "x.sheet.txt");
    EXPECT_EQ(bars[0].substr(0, 2), "C ");
}

}  // namespace

namespace {

// Songs too short for beats (a WAV without frames, a 0.3 s chord) still get every file, in both engines.
TEST(FormatSheet, SongsWithoutBeatsGetEveryFile) {
    TempDir dir;
    ASSERT_TRUE(render::writeWav(dir.path + "/empty.wav", {}, 44100, 1));
    ASSERT_TRUE(render::renderLabelText("0\tCMaj\n0.3\n", dir.path + "/short.wav", render::Options()));
    for (const bool accurate : {false, true}) {
        for (const char* name : {"empty", "short"}) {
            std::vector<std::string> argv = {bin("corviso"), "--format", "lab,json,audacity,csv,svg,sheet",
                                             dir.path + "/" + name + ".wav", dir.path + "/"};
            if (accurate) argv.insert(argv.begin() + 1, "--accurate");
            const RunResult run = runProgram(argv);
            EXPECT_EQ(run.status, 0) << name << run.err;
            EXPECT_NE(readFile(dir.path + "/" + name + ".sheet.txt").find("(no beats found)"), std::string::npos);
            EXPECT_NE(readFile(dir.path + "/" + name + ".svg").find("</svg>"), std::string::npos);
        }
    }
    EXPECT_EQ(readFile(dir.path + "/empty.lab"), "");
}

}  // namespace
