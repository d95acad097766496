// chords_of: the chord segments of a sound file, one line each: start and end in seconds, label.
//
// Use:
//  1. chords_of song.wav                 the default recogniser
//       0.000	2.000	CMaj
//       2.000	4.000	AMin
//       ...
//  2. chords_of --accurate -k song.wav   the accurate engine, chords of the detected key; the key
//                                        comes first as "key	C major"
//  3. exit status 0; 1 with a usage line for wrong arguments; 2 with the reason on the error stream
//     when the song cannot be recognised (missing or unreadable file, ...)
//
// It calls the installed library (find_package(corviso) or pkg-config corviso) the way any program
// would: settings in, corviso::recognise, one result out, its segments printed.
#include <corviso/corviso.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

using namespace corviso;

int main(int argc, char** argv) {
    corviso::Settings settings;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--accurate") {
            settings.engine = corviso::Engine::Accurate;
        } else if (arg == "-k") {
            settings.detectKey = true;
        } else if (path.empty() && !arg.empty() && arg[0] != '-') {
            path = arg;
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty()) {
        std::cerr << "usage: chords_of [--accurate] [-k] SOUNDFILE" << std::endl;
        return 1;
    }
    try {
        corviso::SilentReporter quiet;  // no progress lines
        const corviso::Result result = corviso::recognise(corviso::Song(path), settings, quiet);
        if (settings.detectKey) std::printf("key\t%s\n", result.key.text.c_str());
        for (const corviso::Segment& segment : result.segments) {
            const std::string label = segment.candidates.empty() ? "N" : segment.candidates[0].name(true);
            std::printf("%.3f\t%.3f\t%s\n", segment.start, segment.end, label.c_str());
        }
    } catch (const std::exception& e) {  // corviso::Error, or std::bad_alloc
        std::cerr << "chords_of: " << path << ": " << e.what() << std::endl;
        return 2;
    }
    return 0;
}
