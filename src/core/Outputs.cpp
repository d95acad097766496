#include "Outputs.h"

#include <sys/stat.h>

#include "Recognition.h"

namespace corviso {

std::string outputStem(const Settings& settings, const std::string& input) {
    return settings.outPrefix + outputBasename(input);
}

std::vector<OutputFile> plannedOutputs(const Settings& s, const std::string& stem) {
    std::vector<OutputFile> files;
    if (s.beatDetector != 0) files.push_back({"beats", stem + ".beat.txt"});
    if (s.outputs & kProfileOutput) files.push_back({"profile", stem + ".pcp"});
    if (s.outputs & kLabelOutput) files.push_back({"label", stem + ".txt"});
    if ((s.outputs & kScoreOutput) && s.engine == Engine::Standard) files.push_back({"score", stem + ".sco"});
    return files;
}

bool outputsExist(const Settings& settings, const std::string& stem) {
    const std::vector<OutputFile> files = plannedOutputs(settings, stem);
    if (files.empty()) return false;
    for (const OutputFile& f : files) {
        struct stat st;
        if (stat(f.path.c_str(), &st) != 0) return false;
    }
    return true;
}

}  // namespace corviso
