// The chord files of `--format`: one writer per format, each a function from a recognition Result to
// the file's text. The label file of `-v 1` ("txt", labelText in Writers.h) stays the default.
//
// Use:
//  1. std::vector<std::string> f = corviso::parseFormats("lab,json");   // {"lab", "json"}
//        parseFormats("lab,midi") throws corviso::Error (ErrorKind::Input) with the message
//        "unknown format 'midi' (known: txt, lab, json, audacity, csv, svg, sheet, chordpro, musicxml, html)"; "" and
//        "lab,," too.
//  2. corviso::formatExtension("audacity") == ".audacity.txt": out/ + base name + extension, e.g.
//        out/a.lab, out/a.json, out/a.audacity.txt, out/a.csv, out/a.svg, out/a.sheet.txt, out/a.cho (ChordPro.h),
//        out/a.musicxml (MusicXml.h)
//  3. corviso::labText(r)       "0.000 2.100 A:min\n2.100 4.200 F:maj\n..." (Harte, the last segment ends
//                                at r.seconds; a song that starts later than 0 gets a leading N)
//     corviso::csvText(r)       "start,end,label\n0.000,2.100,Am\n..."
//     corviso::audacityText(r)  "0.000000\t30.000000\tA minor\n0.000000\t2.100000\tAm\n..." (region labels;
//                                the key line only when a key was detected)
//     corviso::jsonText(r)      {"program": "corviso", "version": ..., "segments": [...]} (see README)
//     corviso::svgText(r)       a chord timeline picture (SVG 1.1)
//  4. corviso::sheetText(r, {0, 0.5, 1.0, ...}, 4): the chord sheet of r's chords on those beats, four
//        bars of four beats per line: "   1  0:00 | C . . .  | %        | Am . F . | G . . .  |"
//     corviso::chordSheet(song, settings, r, reporter): the same with the song's beats (the beat file of -b,
//        the detected beats of -b 1..99, the accurate engine's own beats (r.beats), or else beats detected
//        here with the band energy detector and the song analysed again on those beats; what the detector and the MP3 decoder print goes to
//        reporter.write()). Throws corviso::Error as recognise() does.
//  5. corviso::formatText("csv", song, settings, r, reporter): the text of any format but "txt", its chords
//        moved and reduced by settings.transpose and settings.simplify (LeadSheet.h).
//  6. corviso::chordName({9, "Min", 0}, false) == "Am"; {10, "Maj7", 0} with flats: "Bb7" (Maj7 is the
//        dominant seventh); no chord: "N". corviso::keyName(r.key) == "A minor" ("" without a key).
// Chord roots use flats when the song's key is a flat key, as in the label file (transposed: when the key
// signature has flats). JSON lists the bars, meter, tempo and key regions where the engine found them.
#pragma once

#include <string>
#include <vector>

#include "Recognition.h"
#include "Reporter.h"
#include "Result.h"
#include "Settings.h"

namespace corviso {

// The format names in the order of the help text.
const std::vector<std::string>& formatNames();
std::vector<std::string> parseFormats(const std::string& list);
std::string formatExtension(const std::string& format);

std::string chordName(const Candidate& c, bool flats);
std::string keyName(const KeyInfo& key);

std::string labText(const Result& r);
std::string csvText(const Result& r);
std::string audacityText(const Result& r);
std::string jsonText(const Result& r);
std::string svgText(const Result& r);
std::string sheetText(const Result& r, const std::vector<double>& beats, int beatsPerBar, bool beatsPerBarGiven = false);
std::string chordSheet(const Song& song, const Settings& settings, const Result& r, Reporter& reporter);

// The chords and beats a sheet is laid out on (see Use 4): the run's own result and beats, or the song
// analysed again on beats detected for it.
struct SheetSource {
    Result chords;
    std::vector<double> beats;
};
SheetSource sheetSource(const Song& song, const Settings& settings, const Result& r, Reporter& reporter);

std::string formatText(const std::string& format, const Song& song, const Settings& settings, const Result& r,
                       Reporter& reporter);

}  // namespace corviso
