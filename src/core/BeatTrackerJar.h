// Where the Java beat tracker that `corviso -b 1` starts is found.
//
// Use:
//  1. std::string jar = corviso::beatTrackerJar();
//       "lib-src/beatroot/beatroot-0.5.3.jar"             when that file exists below the working folder
//                                                          (returned as it stands, relative);
//       "/home/me/corviso/build/beatroot-0.5.3.jar"       else when the jar lies beside the running program
//                                                          (the build tree);
//       "/usr/local/bin/../share/corviso/beatroot-0.5.3.jar"  else for an installed program;
//       ""                                                 when none of them exists. Nothing is thrown.
//  2. if (jar.empty()) jar = corviso::kBeatTrackerJar;      // the caller decides what a missing jar means
//  3. corviso::beatTrackerJar("/opt/cv/bin/corviso")        looks beside that program file instead of
//                                                          the running one (/proc/self/exe)
#pragma once

#include <string>

namespace corviso {

// The jar's path relative to the project folder, as the analyzer has always passed it to java.
extern const char* const kBeatTrackerJar;  // "lib-src/beatroot/beatroot-0.5.3.jar"

// The first existing jar of: kBeatTrackerJar (relative to the working folder), DIR/beatroot-0.5.3.jar
// and DIR/../share/corviso/beatroot-0.5.3.jar, where DIR is the folder of programFile (default: the
// running program). Returns "" when there is none, or when the running program cannot be located
// and the working folder holds no jar.
std::string beatTrackerJar(const std::string& programFile = "");

}  // namespace corviso
