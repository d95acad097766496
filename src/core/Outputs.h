// The files a song's run writes: one list that the program, --skip-existing and the collection
// runs all read, so every new output kind is added in one place.
//
// Use:
//  1. corviso::Settings s;  s.outputs = corviso::kLabelOutput | corviso::kProfileOutput;
//     corviso::outputStem(s, "songs/a.wav")           // "tmp//a": the output prefix and the base name
//     corviso::plannedOutputs(s, "tmp//a")            // {{"label", "tmp//a.txt"}, {"profile", "tmp//a.pcp"}}
//     with s.formats = {"lab", "json"} (--format lab,json): {{"lab", "tmp//a.lab"}, {"json", "tmp//a.json"}}, no
//     label file ("txt" not listed); kinds of the other formats are their names (Formats.h)
//  2. with s.beatDetector != 0 the list also holds {"beats", "tmp//a.beat.txt"}; a score ("score", ".sco")
//     only for the standard engine (the accurate engine writes none)
//  3. corviso::outputsExist(s, "tmp//a")              // true when every planned file exists (and the list
//                                                     // is not empty)
//  4. corviso::outputText(files[1], s, result)       // the text of one planned output: the label
//     file, the profile dump, the score or a --format file (not "beats": recognise() writes that one itself)
//  5. corviso::outputsComplete(s, "tmp//a")           // true when every planned file is complete: not empty,
//     ending with a line end, no NUL bytes, JSON that parses, an SVG that ends with </svg>, a label file
//     that starts with its key line: the song need not be analysed again (--skip-existing)
// Nothing here touches the disk except outputsExist and outputComplete, which only look.
#pragma once

#include <string>
#include <vector>

#include "Recognition.h"
#include "Result.h"
#include "Settings.h"

namespace corviso {

struct OutputFile {
    std::string kind;  // "label", "score", "profile", "beats", or a --format name ("lab", "json", ...)
    std::string path;  // e.g. "out/a.txt"
};

// outPrefix + outputBasename(input): names are built by plain concatenation, "out" + "a.wav" -> "outa".
std::string outputStem(const Settings& settings, const std::string& input);

// The files one song writes with these settings, in the order they are written.
std::vector<OutputFile> plannedOutputs(const Settings& settings, const std::string& stem);

std::string outputText(const OutputFile& file, const Settings& settings, const Result& r);

bool outputsExist(const Settings& settings, const std::string& stem);
bool outputComplete(const OutputFile& file);
bool outputsComplete(const Settings& settings, const std::string& stem);

}  // namespace corviso
