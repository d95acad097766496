// Lead sheets through the real program: --transpose and --simplify on every chord file (the label file
// .txt stays as recognised), refused values, and the MusicXML lead sheet checked for its structure and
// opened by a real reader (MuseScore 3 turns it into a PDF whose first page is looked at).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "render.h"
#include "test_support.h"

using namespace testsupport;

namespace {

const char* const kPython = "/usr/bin/python3";

// Renders the progression C Am F G7 C Dm (bars of 2 s at 120 BPM) with its beat file; returns the song.
std::string renderProgression(const std::string& dir) {
    const std::string song = dir + "/prog.wav";
    std::string err;
    EXPECT_TRUE(render::renderLabelText("0\tCMaj\n4\tAMin\n6\tFMaj\n7\tGMaj7\n8\tCMaj\n10\tDMin\n12\n", song,
                                        render::Options(), &err))
        << err;
    std::string beats;
    for (int i = 0; i < 24; ++i) beats += std::to_string(i / 2) + (i % 2 ? ",5" : ",0") + "\t1\n";
    writeFile(dir + "/beats.txt", beats);
    return song;
}

// A waltz at 120 BPM (bars of 1.5 s): the bass note and a low drum on each bar's first beat, the chord
// (octave 4) and a soft click on beats two and three, one chord per bar; then a second of fading silence.
std::string renderWaltz(const std::string& dir, const std::vector<std::vector<int>>& bars) {
    const int rate = 44100;
    const double pi = 3.14159265358979323846, beat = 0.5;
    std::vector<float> s(static_cast<size_t>((bars.size() * 3 * beat + 1.0) * rate), 0.0f);
    auto tone = [&](double at, double seconds, int midi, double gain) {
        for (int h = 1; h <= 4; ++h) {
            const double f = 440.0 * std::pow(2.0, (midi - 69) / 12.0) * h;
            for (size_t i = 0; i < static_cast<size_t>(seconds * rate); ++i) {
                const double t = static_cast<double>(i) / rate;
                s[static_cast<size_t>(at * rate) + i] +=
                    static_cast<float>(gain * std::pow(0.6, h - 1) * std::exp(-t / 0.35) * std::sin(2.0 * pi * f * t));
            }
        }
    };
    auto drum = [&](double at, double gain, double pitch) {
        double phase = 0.0;
        for (size_t i = 0; i < static_cast<size_t>(0.12 * rate); ++i) {
            const double t = static_cast<double>(i) / rate;
            phase += 2.0 * pi * (pitch + 2 * pitch * std::exp(-t / 0.03)) / rate;
            s[static_cast<size_t>(at * rate) + i] += static_cast<float>(gain * std::exp(-t / 0.05) * std::sin(phase));
        }
    };
    for (size_t b = 0; b < bars.size(); ++b) {
        const double start = b * 3 * beat;
        tone(start, 3 * beat, bars[b][0] - 12, 0.12);  // the bass on the downbeat, lasting the bar
        drum(start, 0.4, 60);
        for (int k = 1; k < 3; ++k) {
            for (size_t n = 1; n < bars[b].size(); ++n) tone(start + k * beat, beat, bars[b][n], 0.05);
            drum(start + k * beat, 0.08, 400);
        }
    }
    for (size_t i = s.size() - rate; i < s.size(); ++i) s[i] *= static_cast<float>(s.size() - i) / rate;
    const std::string song = dir + "/waltz.wav";
    EXPECT_TRUE(render::writeWav(song, s, rate, 1));
    return song;
}

// The bars of a chord sheet, each as its text between the bar lines, in order.
std::vector<std::string> sheetBars(const std::string& sheet) {
    std::vector<std::string> bars;
    std::istringstream in(sheet);
    for (std::string l; std::getline(in, l);) {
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

RunResult corviso(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin("corviso")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

}  // namespace

// Up a minor third: every chord file names the chords in Eb major, with flats; the label file keeps what
// was heard. --simplify reduces the seventh chord.
TEST(LeadSheetProgram, TransposeAndSimplifyEveryChordFileButTheLabelFile) {
    TempDir dir;
    const std::string song = renderProgression(dir.path);
    const std::string plain = dir.path + "/plain/", moved = dir.path + "/moved/";
    ASSERT_EQ(runProgram({"/bin/mkdir", plain, moved}).status, 0);
    const std::vector<std::string> common = {"--accurate", "-k", "-b", dir.path + "/beats.txt", "--format",
                                             "txt,lab,csv,json,audacity,svg,sheet,chordpro,musicxml"};
    std::vector<std::string> a = common, b = common;
    a.insert(a.end(), {song, plain});
    b.insert(b.end(), {"--transpose", "3", "--simplify", "majmin", song, moved});
    const RunResult ra = corviso(a), rb = corviso(b);
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(readFile(plain + "prog.txt"), readFile(moved + "prog.txt"));
    EXPECT_NE(readFile(plain + "prog.csv").find(",G7\n"), std::string::npos) << readFile(plain + "prog.csv");

    const std::string csv = readFile(moved + "prog.csv");
    std::string labels;
    for (size_t p = csv.find('\n'); p != std::string::npos && p + 1 < csv.size(); p = csv.find('\n', p + 1))
        labels += csv.substr(csv.rfind(',', csv.find('\n', p + 1)) + 1, csv.find('\n', p + 1) - csv.rfind(',', csv.find('\n', p + 1)) - 1) + " ";
    EXPECT_EQ(labels, "Eb Cm Ab Bb Eb Fm ");
    EXPECT_NE(readFile(moved + "prog.lab").find(" Bb:maj\n"), std::string::npos);
    EXPECT_NE(readFile(moved + "prog.audacity.txt").find("\tEb major\n"), std::string::npos);
    EXPECT_NE(readFile(moved + "prog.json").find("\"transpose\": 3,\n    \"simplify\": \"majmin\""), std::string::npos);
    EXPECT_NE(readFile(moved + "prog.svg").find(">Bb<"), std::string::npos);
    EXPECT_NE(readFile(moved + "prog.sheet.txt").find("Key: Eb major\n"), std::string::npos);
    EXPECT_NE(readFile(moved + "prog.sheet.txt").find("  1  0:00 | Eb . . .  | %         | Cm . . .  | Ab . Bb . |"),
              std::string::npos)
        << readFile(moved + "prog.sheet.txt");
    EXPECT_NE(readFile(moved + "prog.cho").find("{key: Eb}\n"), std::string::npos);
    EXPECT_NE(readFile(moved + "prog.cho").find("| [Ab]. . [Bb]. . |"), std::string::npos) << readFile(moved + "prog.cho");
    EXPECT_NE(readFile(moved + "prog.musicxml").find("<fifths>-3</fifths>"), std::string::npos);
}

TEST(LeadSheetProgram, BadValuesAreRefusedWithTheirReason) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--transpose", "13"}, "invalid transposition (semitones, -12 to 12) .13."},
        {{"--transpose", "two"}, "invalid transposition (semitones, -12 to 12) .two."},
        {{"--simplify", "triads"}, "invalid chord vocabulary to simplify to (majmin or sevenths) .triads."},
        {{"--format", "chordpro,pdf"}, "unknown format 'pdf'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {dir.path + "/none.wav", dir.path + "/"});
        const RunResult r = corviso(args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(runProgram({"/bin/ls", dir.path}).out, "") << c.message;
    }
}

// The MusicXML of a rendered song: structurally MusicXML 3.1 partwise (read with Python's XML parser),
// and opened by MuseScore 3, whose first PDF page shows the chord names over the bars.
TEST(LeadSheetProgram, MusicXmlIsValidAndOpensInMuseScore) {
    TempDir dir;
    const std::string song = renderProgression(dir.path);
    const RunResult run =
        corviso({"--accurate", "-k", "-b", dir.path + "/beats.txt", "--format", "musicxml", song, dir.path + "/"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string xml = dir.path + "/prog.musicxml";

    static const char* const kStructure = R"(
import sys, xml.etree.ElementTree as ET
text = open(sys.argv[1]).read()
assert '<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 3.1 Partwise//EN"' in text
root = ET.fromstring(text.split('?>', 1)[1].split('>', 1)[1])
assert root.tag == 'score-partwise' and root.get('version') == '3.1', root.tag
order = ['work', 'movement-number', 'movement-title', 'identification', 'defaults', 'credit', 'part-list', 'part']
tags = [c.tag for c in root]
assert tags == sorted(tags, key=order.index), tags
parts = root.findall('part')
ids = [p.get('id') for p in root.find('part-list').findall('score-part')]
assert [p.get('id') for p in parts] == ids, ids
attr_order = ['divisions', 'key', 'time', 'staves', 'clef']
harmony_order = ['root', 'kind', 'inversion', 'bass', 'degree']
note_order = ['pitch', 'rest', 'duration', 'voice', 'type', 'dot', 'stem', 'notehead']
chords = []
for part in parts:
    numbers = [int(m.get('number')) for m in part.findall('measure')]
    assert numbers == list(range(numbers[0], numbers[0] + len(numbers))) and numbers[0] in (0, 1), numbers
    divisions = None
    for m in part.findall('measure'):
        length = 0
        for a in m.findall('attributes'):
            t = [c.tag for c in a]
            assert t == sorted(t, key=attr_order.index), t
            if a.find('divisions') is not None: divisions = int(a.find('divisions').text)
            if a.find('time') is not None: beats = int(a.find('time/beats').text); beat_type = int(a.find('time/beat-type').text)
        for h in m.findall('harmony'):
            t = [c.tag for c in h]
            assert t == sorted(t, key=harmony_order.index), t
            assert [c.tag for c in h.find('root')][0] == 'root-step'
            chords.append(h.find('root/root-step').text + (h.find('root/root-alter').text if h.find('root/root-alter') is not None else '') + ':' + h.find('kind').text)
        for n in m.findall('note'):
            t = [c.tag for c in n]
            assert t == sorted(t, key=note_order.index), t
            length += int(n.find('duration').text)
        assert length == beats * divisions * 4 // beat_type or m.get('implicit') == 'yes', (m.get('number'), length)
print(' '.join(chords))
)";
    const RunResult structure = runProgram({kPython, "-c", kStructure, xml});
    ASSERT_EQ(structure.status, 0) << structure.err;
    EXPECT_EQ(structure.out, "C:major A:minor F:major G:dominant C:major D:minor\n");

    const std::string mscore = findOnPath("mscore3");
    if (mscore.empty()) GTEST_SKIP() << "mscore3 is not installed (Debian musescore3): MuseScore reading not checked";
    const std::string pdf = dir.path + "/prog.pdf";
    const RunResult convert = runProgram({mscore, "-o", pdf, xml}, dir.path, "", "QT_QPA_PLATFORM=offscreen");
    ASSERT_EQ(convert.status, 0) << convert.out << convert.err;
    ASSERT_TRUE(fileExists(pdf)) << convert.err;
    // The page's text as laid out: the title, the tempo, and the chords of the first line in bar order.
    const RunResult text = runProgram({findOnPath("pdftotext"), "-layout", pdf, "-"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("prog"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("= 120"), std::string::npos) << text.out;
    const size_t c = text.out.find(" C "), am = text.out.find("Am"), f = text.out.find(" F "), g7 = text.out.find("G7"),
                 dm = text.out.find("Dm");
    EXPECT_TRUE(c < am && am < f && f < g7 && g7 < dm && dm != std::string::npos) << text.out;
    // The first page as a picture: mostly white paper, with ink on it.
    const RunResult png = runProgram({findOnPath("pdftoppm"), "-png", "-gray", "-r", "40", "-f", "1", "-l", "1", pdf,
                                      dir.path + "/page"});
    ASSERT_EQ(png.status, 0) << png.err;
    static const char* const kInk = R"(
import sys
from PIL import Image
page = Image.open(sys.argv[1]).convert('L')
w, h = page.size
pixels = page.load()
dark = sum(1 for y in range(h) for x in range(w) if pixels[x, y] < 128)
print(w, h, '%.4f' % (dark / (w * h)))
)";
    const RunResult ink = runProgram({kPython, "-c", kInk, dir.path + "/page-1.png"});
    ASSERT_EQ(ink.status, 0) << ink.err;
    double share = 0;
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(ink.out.c_str(), "%d %d %lf", &w, &h, &share), 3) << ink.out;
    EXPECT_GT(w, 200);
    EXPECT_GT(share, 0.001) << "a blank page";
    EXPECT_LT(share, 0.5) << "a dark page";
}

// A rendered waltz: the accurate engine finds 3/4, and the chord sheet puts every chord change on a bar line.
TEST(LeadSheetProgram, WaltzSheetHasItsChangesOnTheBarLines) {
    TempDir dir;
    const std::vector<int> C = {48, 60, 64, 67}, F = {41, 60, 65, 69}, G = {43, 59, 62, 67}, Am = {45, 60, 64, 69},
                           Dm = {38, 62, 65, 69};
    const std::string song = renderWaltz(dir.path, {C, C, F, G, Am, Am, Dm, G, C, F, G, C, C});
    const RunResult run = corviso({"--accurate", "-k", "--format", "sheet,json", song, dir.path + "/"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string sheet = readFile(dir.path + "/waltz.sheet.txt");
    EXPECT_NE(readFile(dir.path + "/waltz.json").find("\"time_signature\": \"3/4\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("3 beats per bar (3/4)"), std::string::npos) << sheet;
    EXPECT_EQ(sheetBars(sheet), (std::vector<std::string>{"C . .", "%", "F . .", "G . .", "Am . .", "%", "Dm . .",
                                                          "G . .", "C . .", "F . .", "G . .", "C . .", "%", "N ."}))
        << sheet;
}
