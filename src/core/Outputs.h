// The files a song's run writes: one list that the program, --skip-existing and the collection
// runs all read, so every new output kind is added in one place.
//
// Use:
//  1. corviso::Settings s;  s.outputs = corviso::kLabelOutput | corviso::kProfileOutput;
//     corviso::outputStem(s, "songs/a.wav")           // "tmp//a": the output prefix and the base name
//     corviso::plannedOutputs(s, "tmp//a")            // {{"label", "tmp//a.txt"}, {"profile", "tmp//a.pcp"}}
//  2. with s.beatDetector != 0 the list also holds {"beats", "tmp//a.beat.txt"}; a score ("score", ".sco")
//     only for the standard engine (the accurate engine writes none)
//  3. corviso::outputsExist(s, "tmp//a")              // true when every planned file exists (and the list
//                                                     // is not empty): the song need not be analysed again
// Nothing here touches the disk except outputsExist, which only looks.
#pragma once

#include <string>
#include <vector>

#include "Settings.h"

namespace corviso {

struct OutputFile {
    std::string kind;  // "label", "score", "profile", "beats"
    std::string path;  // e.g. "out/a.txt"
};

// outPrefix + outputBasename(input): names are built by plain concatenation, "out" + "a.wav" -> "outa".
std::string outputStem(const Settings& settings, const std::string& input);

// The files one song writes with these settings, in the order they are written.
std::vector<OutputFile> plannedOutputs(const Settings& settings, const std::string& stem);

bool outputsExist(const Settings& settings, const std::string& stem);

}  // namespace corviso
