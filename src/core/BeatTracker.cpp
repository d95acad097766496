#include "BeatTracker.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "BeatTrackerJar.h"
#include "Error.h"

extern char** environ;

namespace corviso {

void runBeatTracker(const std::string& beatFile, const std::string& soundFile) {
    // A beat file left by an earlier run must not stand in for one the tracker failed to write.
    unlink(beatFile.c_str());
    std::string jar = beatTrackerJar();
    if (jar.empty()) jar = kBeatTrackerJar;  // not found: java reports it, and the beat file stays missing
    std::vector<std::string> command = {"java", "-jar", jar, "-b", "-o", beatFile, soundFile};
    std::vector<char*> args;
    for (auto& a : command) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::cout.flush();  // the tracker writes to the same standard output
    pid_t pid = 0;
    if (posix_spawnp(&pid, "java", nullptr, nullptr, args.data(), environ) != 0) {
        std::string joined;
        for (size_t i = 0; i < command.size(); ++i) joined += (i ? " " : "") + command[i];
        throw Error(ErrorKind::BeatTracker, "Corviso: Failed to execute beatcommand:\n" + joined);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace corviso
