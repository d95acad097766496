// Helpers shared by the tests: running the real programs, temporary folders, files.
//
// Use:
//  1. TempDir dir;                        // a fresh folder, removed when dir goes out of scope
//  2. writeFile(dir.path + "/a.txt", "0\tCMaj\n");
//  3. RunResult r = runProgram({bin("corviso"), "-h"});   // argument list, no shell
//  4. EXPECT_EQ(r.status, 0); EXPECT_NE(r.out.find("..."), std::string::npos);
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Path of a program built by the project, e.g. bin("corviso") -> build/corviso.
inline std::string bin(const std::string& name) { return std::string(CORVISO_BUILD_DIR) + "/" + name; }
// The beat tracker jar the build puts beside the programs, e.g. build/beatroot-0.5.3.jar.
inline std::string builtJar() { return bin("beatroot-0.5.3.jar"); }
// Path of a file in the source tree, e.g. source("examples/demo.txt").
inline std::string source(const std::string& rel) { return std::string(CORVISO_SOURCE_DIR) + "/" + rel; }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Full path of an executable found on PATH, e.g. findOnPath("java"), or "" when there is none.
inline std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/corviso_test_XXXXXX";
        const char* p = mkdtemp(tmpl);
        path = p ? p : "/tmp";
    }
    ~TempDir() {
        if (path.rfind("/tmp/corviso_test_", 0) == 0) {
            pid_t pid = fork();
            if (pid == 0) {
                execlp("rm", "rm", "-rf", path.c_str(), (char*)nullptr);
                _exit(127);
            }
            if (pid > 0) waitpid(pid, nullptr, 0);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

struct RunResult {
    int status = -1;        // exit status, or 128 + signal number when killed by a signal
    bool signaled = false;  // true when the program died from a signal (crash, abort)
    std::string out;        // everything written to standard output
    std::string err;        // everything written to standard error
};

// Runs argv[0] with the arguments argv[1..] (no shell), optionally in another working
// directory, with stdinText on standard input, and an optional extra environment entry
// such as "PATH=/nonexistent". Output is captured through temporary files, so large
// outputs cannot block the child.
inline RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                            const std::string& stdinText = "", const std::string& envEntry = "") {
    RunResult r;
    char outName[] = "/tmp/corviso_out_XXXXXX";
    char errName[] = "/tmp/corviso_err_XXXXXX";
    char inName[] = "/tmp/corviso_in_XXXXXX";
    int outFd = mkstemp(outName), errFd = mkstemp(errName), inFd = mkstemp(inName);
    if (outFd < 0 || errFd < 0 || inFd < 0) return r;
    if (!stdinText.empty() && write(inFd, stdinText.data(), stdinText.size()) < 0) return r;
    lseek(inFd, 0, SEEK_SET);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (!envEntry.empty()) putenv(const_cast<char*>(envEntry.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.signaled = true;
        r.status = 128 + WTERMSIG(st);
    }
    close(outFd);
    close(errFd);
    close(inFd);
    r.out = readFile(outName);
    r.err = readFile(errName);
    unlink(outName);
    unlink(errName);
    unlink(inName);
    return r;
}

}  // namespace testsupport
