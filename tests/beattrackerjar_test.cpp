// Where the analyzer finds the beat tracker jar: below the working folder first (the path passed
// as it stands), then beside the program (the build tree), then in PREFIX/share/corviso/ for an
// installed program; "" when there is none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BeatTrackerJar.h"
#include "test_support.h"

using namespace corviso;

using namespace testsupport;

namespace {

void makeDirs(const std::string& base, const std::string& rel) {
    std::string path = base;
    std::string::size_type from = 0;
    while (from <= rel.size()) {
        const std::string::size_type slash = rel.find('/', from);
        path += "/" + rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        mkdir(path.c_str(), 0755);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
}

// Runs the lookup with `cwd` as the working folder and puts the old one back.
std::string lookupIn(const std::string& cwd, const std::string& program) {
    char old[4096];
    if (!getcwd(old, sizeof old) || chdir(cwd.c_str()) != 0) return "chdir failed";
    const std::string found = corviso::beatTrackerJar(program);
    if (chdir(old) != 0) return "chdir back failed";
    return found;
}

}  // namespace

TEST(BeatTrackerJar, TakesTheFirstJarOfWorkingFolderProgramFolderAndInstalledShare) {
    struct Case {
        const char* name;
        std::vector<std::string> jars;  // jar files to make, relative to the case's folder
        std::string program;            // program file, relative to the case's folder
        std::string expected;           // "" none, "@..." relative to the case's folder, else as it stands
    } cases[] = {
        {"working folder wins", {"cwd/lib-src/beatroot/beatroot-0.5.3.jar", "build/beatroot-0.5.3.jar"},
         "build/corviso", "lib-src/beatroot/beatroot-0.5.3.jar"},
        {"beside the program", {"build/beatroot-0.5.3.jar"}, "build/corviso", "@build/beatroot-0.5.3.jar"},
        {"installed", {"usr/share/corviso/beatroot-0.5.3.jar"}, "usr/bin/corviso",
         "@usr/bin/../share/corviso/beatroot-0.5.3.jar"},
        {"beside wins over installed", {"usr/bin/beatroot-0.5.3.jar", "usr/share/corviso/beatroot-0.5.3.jar"},
         "usr/bin/corviso", "@usr/bin/beatroot-0.5.3.jar"},
        {"jar in the wrong folder", {"cwd/beatroot-0.5.3.jar", "usr/share/beatroot-0.5.3.jar"}, "usr/bin/corviso",
         ""},
        {"none", {}, "usr/bin/corviso", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeDirs(dir.path, "cwd");
        for (const auto& file : c.jars) {
            makeDirs(dir.path, file.substr(0, file.rfind('/')));
            writeFile(dir.path + "/" + file, "PK");
        }
        makeDirs(dir.path, c.program.substr(0, c.program.rfind('/')));
        writeFile(dir.path + "/" + c.program, "");
        const std::string expected = c.expected.rfind('@', 0) == 0 ? dir.path + "/" + c.expected.substr(1) : c.expected;
        EXPECT_EQ(lookupIn(dir.path + "/cwd", dir.path + "/" + c.program), expected);
    }
}

TEST(BeatTrackerJar, AProgramWithoutFolderOnlyLooksBelowTheWorkingFolder) {
    TempDir dir;
    EXPECT_EQ(lookupIn(dir.path, "corviso"), "");
    makeDirs(dir.path, "lib-src/beatroot");
    writeFile(dir.path + "/lib-src/beatroot/beatroot-0.5.3.jar", "PK");
    EXPECT_EQ(lookupIn(dir.path, "corviso"), corviso::kBeatTrackerJar);
}
