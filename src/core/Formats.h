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
//     corviso::sheetText(r): the same on r.beats (the beat file of -b, the detected beats of -b 1..99, the
//        accurate engine's own beats, or the beats recognise() detected because a format needs them), with
//        the chords of r.beatSegments when recognise() analysed the song again on those beats
//  5. corviso::formatText("csv", r): the text of any format of the table, a pure function of r: the
//        chords moved and reduced by r.settings.transpose and r.settings.simplify (LeadSheet.h), the label
//        file ("txt") as recognised.
//     corviso::findFormat("sheet")->needsBeats == true: recognise() puts the song's beats into the Result
//        when a listed format needs them (corviso::findBeats adds them later); needsProfiles: it keeps
//        the block profiles (the SVG's chroma).
//  6. corviso::chordName({9, "Min", 0}, false) == "Am"; {10, "Maj7", 0} with flats: "Bb7" (Maj7 is the
//        dominant seventh); no chord: "N". corviso::keyName(r.key) == "A minor" ("" without a key).
// A new format is one more row of the table in Formats.cpp: its name, extension and writer.
// Chord roots use flats when the song's key is a flat key, as in the label file (transposed: when the key
// signature has flats). JSON lists the bars, meter, tempo and key regions where the engine found them.
#pragma once

#include <string>
#include <vector>

#include "Result.h"
#include "Settings.h"

namespace corviso {

// One chord file format of --format.
struct OutputFormat {
    std::string name;                       // "lab": the name on the command line
    std::string extension;                  // ".lab": appended to the output prefix and base name
    std::string (*write)(const Result& r);  // the whole file's text from the Result alone
    bool needsBeats = false;                // the writer reads r.beats (recognise() finds them)
    bool needsProfiles = false;             // the writer reads r.profiles (recognise() keeps them)
    std::string description;                // what the file is for, e.g. "Harte labels for mir_eval"
};

// Every format, in the order of the help text; "txt" (the label file of -v 1) first.
const std::vector<OutputFormat>& outputFormats();
// The format of that name, or nullptr.
const OutputFormat* findFormat(const std::string& name);
// Whether any format of the settings needs the song's beats, or the block profiles.
bool formatsNeedBeats(const Settings& s);
bool formatsNeedProfiles(const Settings& s);

// The format names in the order of the help text.
const std::vector<std::string>& formatNames();
std::vector<std::string> parseFormats(const std::string& list);
std::string formatExtension(const std::string& format);

std::string chordName(const Candidate& c, bool flats);
std::string keyName(const KeyInfo& key);
// Text for XML and SVG: & < > " as entities ("R&B" -> "R&amp;B").
std::string xmlEscape(const std::string& s);

std::string labText(const Result& r);
std::string csvText(const Result& r);
std::string audacityText(const Result& r);
std::string jsonText(const Result& r);
std::string svgText(const Result& r);
std::string sheetText(const Result& r, const std::vector<double>& beats, int beatsPerBar, bool beatsPerBarGiven = false);
std::string sheetText(const Result& r);

// The text of the named format; throws corviso::Error (ErrorKind::Input) for a name not in the table.
std::string formatText(const std::string& format, const Result& r);

}  // namespace corviso
