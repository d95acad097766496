// chords_of: the chord segments of a sound file, one line each: start and end in seconds, label.
//
// Use:
//  1. chords_of song.wav
//       0.000	2.100	AMin
//       2.100	4.000	FMaj
//       ...
//  2. exit status 0; 1 with a usage line for wrong arguments; 2 with the reason on the error stream
//     when the file cannot be read
//
// It calls the installed library (find_package(corviso) or pkg-config corviso) and shows how a
// program uses it: load the song, recognise, walk the segments.
#include <corviso/corviso.h>

#include <cstdio>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: chords_of SOUNDFILE" << std::endl;
        return 1;
    }
    try {
        const Sounddata song(argv[1]);
        const AccurateResult result = accurateRecognise(song, AccurateSettings());
        for (size_t i = 0; i < result.segments.size(); ++i) {
            const AccurateSegment& segment = result.segments[i];
            const double end = i + 1 < result.segments.size() ? result.segments[i + 1].start : result.seconds;
            const int chord = segment.candidates.empty() ? kNoChord : segment.candidates[0].chord;
            std::printf("%.3f\t%.3f\t%s\n", segment.start, end, chordIndexName(chord, true).c_str());
        }
    } catch (const std::exception& e) {
        std::cerr << "chords_of: " << argv[1] << ": " << e.what() << std::endl;
        return 2;
    }
    return 0;
}
