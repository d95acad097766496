// The external beat tracker (`-b 1`): a Java program that writes a song's beat times to a file.
//
// Use:
//  1. corviso::runBeatTracker("out/a.beat.txt", "songs/a.wav");
//        // removes an old out/a.beat.txt, runs java -jar lib-src/beatroot/beatroot-0.5.3.jar -b -o
//        // out/a.beat.txt songs/a.wav (argument list, no shell) and waits for it; the jar is the one
//        // beatTrackerJar() finds (BeatTrackerJar.h), the path above when there is none
//
// The tracker's exit status is not consulted: a beat file it did not write is reported by the reader.
// A tracker that cannot be started throws corviso::Error(ErrorKind::BeatTracker, "Corviso: Failed to execute
// beatcommand:\n<the command>").
#pragma once

#include <string>

namespace corviso {

void runBeatTracker(const std::string& beatFile, const std::string& soundFile);

}  // namespace corviso
