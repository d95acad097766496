/*
 * Probes paths in a fixed order and returns the first readable one. The program's own location is
 * looked up only when the working folder holds no jar.
 */
#include "BeatTrackerJar.h"

#include <unistd.h>

#include <vector>

namespace corviso {

const char* const kBeatTrackerJar = "lib-src/beatroot/beatroot-0.5.3.jar";

namespace {

const char* const kJarName = "beatroot-0.5.3.jar";

bool isFile(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The running program's file, "" when /proc is not there.
std::string runningProgram() {
    std::vector<char> buf(4096);
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "";
    return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

std::string beatTrackerJar(const std::string& programFile) {
    if (isFile(kBeatTrackerJar)) return kBeatTrackerJar;
    const std::string program = programFile.empty() ? runningProgram() : programFile;
    const std::string::size_type slash = program.rfind('/');
    if (slash == std::string::npos) return "";
    // "/opt/cv/bin/corviso" gives "/opt/cv/bin/", so the second candidate starts
    // "/opt/cv/bin/../share/corviso/".
    const std::string dir = program.substr(0, slash + 1);  // with its trailing "/"
    for (const std::string& candidate : {dir + kJarName, dir + "../share/corviso/" + kJarName})
        if (isFile(candidate)) return candidate;
    return "";
}

}  // namespace corviso
