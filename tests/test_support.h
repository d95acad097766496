// Helpers shared by the tests: running the real programs, temporary folders, files.
//
// Use:
//  1. TempDir dir;                        // a fresh folder in $TMPDIR (else /tmp), removed when dir goes out of scope
//  2. writeFile(dir.path + "/a.txt", "0\tCMaj\n");
//  3. RunResult r = runProgram({bin("corviso"), "-h"});   // argument list, no shell
//  4. EXPECT_EQ(r.status, 0); EXPECT_NE(r.out.find("..."), std::string::npos);
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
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

// A fresh folder "corviso_test_XXXXXX" in $TMPDIR (or /tmp when it is unset or empty); a folder that
// cannot be made throws std::runtime_error naming it. The destructor removes that folder and what the test
// put in it (folders the test made read-only included), never anything else: not when the test replaced
// path, nor a folder it did not make.
struct TempDir {
    std::string path;
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp");
        if (pattern.back() != '/') pattern += "/";
        pattern += "corviso_test_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) throw std::runtime_error("TempDir: cannot make " + pattern + ": " + std::strerror(errno));
        path = made = name.data();
    }
    ~TempDir() {
        if (made.empty() || path != made) return;
        struct stat st;
        if (lstat(made.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        // Folders the test made read-only are opened up first, then everything is removed, deepest first,
        // without following symbolic links out of the folder.
        nftw(made.c_str(), [](const char* p, const struct stat* s, int type, struct FTW*) {
            if (type == FTW_D) chmod(p, (s->st_mode & 07777) | S_IRWXU);
            return 0;
        }, 16, FTW_PHYS);
        nftw(made.c_str(), [](const char* p, const struct stat*, int type, struct FTW*) {
            if (type == FTW_DP) rmdir(p);
            else unlink(p);
            return 0;
        }, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

private:
    std::string made;  // the folder this object made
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
