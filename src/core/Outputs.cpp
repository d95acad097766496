/*
 * Turns a run's settings into the list of files it writes, produces the text of each one and
 * checks on disk whether they are there. plannedOutputs builds that list; outputsComplete and
 * outputsExist rebuild it from the same settings and stem, so other values would look at different
 * paths. outputText and outputComplete then choose by the kind stored in each entry.
 */
#include "Outputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "Formats.h"
#include "Recognition.h"
#include "Writers.h"

namespace corviso {

std::string outputStem(const Settings& settings, const std::string& input) {
    // The base name keeps its leading slash when the input has a directory: "tmp/" with
    // "songs/a.wav" gives "tmp//a", but with "a.wav" gives "tmp/a".
    return settings.outPrefix + outputBasename(input);
}

std::vector<OutputFile> plannedOutputs(const Settings& s, const std::string& stem) {
    std::vector<OutputFile> files;
    if (s.beatDetector != 0) files.push_back({"beats", stem + ".beat.txt"});
    if (s.outputs & kProfileOutput) files.push_back({"profile", stem + ".pcp"});
    const bool labelFile = std::find(s.formats.begin(), s.formats.end(), "txt") != s.formats.end();
    if ((s.outputs & kLabelOutput) && labelFile) files.push_back({"label", stem + ".txt"});
    // These formats are planned whatever the output bits say; "txt" was handled above because it
    // also needs kLabelOutput.
    for (const std::string& format : s.formats)
        if (format != "txt") files.push_back({format, stem + formatExtension(format)});
    if ((s.outputs & kScoreOutput) && s.engine == Engine::Standard) files.push_back({"score", stem + ".sco"});
    return files;
}

std::string outputText(const OutputFile& file, const Settings& s, const Result& r) {
    if (file.kind == "label") return labelText(r, s.chordsPerBlock, s.showProbability);
    if (file.kind == "profile") return profileText(r);
    if (file.kind == "score") return scoreText(r);
    return formatText(file.kind, r);
}

bool outputComplete(const OutputFile& file) {
    struct stat st;
    if (stat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    std::ifstream in(file.path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Iterating over the buffer leaves the stream's state alone, so this catches a file that could
    // not be opened.
    if (!in.good() && !in.eof()) return false;
    // Every output is text that ends with a line end; a NUL byte is a block of a file never written.
    if (text.empty() || text.back() != '\n' || text.find('\0') != std::string::npos) return false;
    if (file.kind == "json") return nlohmann::json::accept(text);
    if (file.kind == "svg") {
        const std::string::size_type end = text.find_last_not_of('\n');
        // The tag has six characters, so it starts at end - 5; the check on end keeps that from
        // wrapping below zero.
        return end != std::string::npos && end >= 5 && text.compare(end - 5, 6, "</svg>") == 0;
    }
    if (file.kind == "label") return text.compare(0, 2, "0\t") == 0;  // the key line comes first
    return true;
}

bool outputsComplete(const Settings& settings, const std::string& stem) {
    const std::vector<OutputFile> files = plannedOutputs(settings, stem);
    // An empty plan counts as not complete, otherwise the loop would pass with nothing checked.
    if (files.empty()) return false;
    for (const OutputFile& f : files)
        if (!outputComplete(f)) return false;
    return true;
}

bool outputsExist(const Settings& settings, const std::string& stem) {
    const std::vector<OutputFile> files = plannedOutputs(settings, stem);
    if (files.empty()) return false;
    for (const OutputFile& f : files) {
        struct stat st;
        // Presence is enough here: an empty or cut-off file also passes.
        if (stat(f.path.c_str(), &st) != 0) return false;
    }
    return true;
}

}  // namespace corviso
