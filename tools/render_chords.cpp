// render_chords: renders a chord label file as a WAV file of synthetic tones (test fixtures, demos).
//
//   render_chords LABELFILE OUT.wav [-r RATE] [-c CHANNELS] [-t CENTS]
//
// e.g. render_chords examples/demo.txt demo.wav -r 22050 -c 2
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "render.h"
#include "utilities.h"

using namespace corviso;

namespace {

void usage() {
    std::cerr << "usage: render_chords LABELFILE OUT.wav [-r RATE] [-c CHANNELS] [-t CENTS]\n"
                 "  LABELFILE  lines \"time<TAB>label\" (seconds, comma or point; labels like CMaj,\n"
                 "             F#Min7, BbMaj7, AMin, CDim, CMaj/E, N for silence); the last line's time\n"
                 "             ends the song\n"
                 "  -r RATE      sample rate in Hz (default 44100)\n"
                 "  -c CHANNELS  number of channels, all with the same signal (default 1)\n"
                 "  -t CENTS     detune everything by CENTS (default 0)\n";
}

// Writes *out only on success, so a rejected argument leaves the option's default standing. lo and
// hi have to fit in an int, or the narrowing from long below would change the value.
bool parseInt(const char* s, long lo, long hi, int* out) {
    long v = 0;
    if (!parseInteger(s, lo, hi, &v)) return false;
    *out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    render::Options opt;
    // An int rather than a char, because getopt signals the end with -1, which an unsigned char
    // type could never equal.
    int c;
    // Silences getopt's own message, so a bad option is reported once, by the default case below.
    opterr = 0;
    // glibc's getopt moves file names behind the options, so both orders work there. For
    // "examples/demo.txt demo.wav -r 22050 -c 2", argc is 7 and optind ends at 5, which leaves the
    // two names.
    while ((c = getopt(argc, argv, "r:c:t:h")) != -1) {
        switch (c) {
            case 'r':
                if (!parseInt(optarg, 1000, 384000, &opt.samplerate)) {
                    std::cerr << "render_chords: bad sample rate \"" << optarg << "\" (1000 to 384000)\n";
                    usage();
                    return 1;
                }
                break;
            case 'c':
                if (!parseInt(optarg, 1, 16, &opt.channels)) {
                    std::cerr << "render_chords: bad channel count \"" << optarg << "\" (1 to 16)\n";
                    usage();
                    return 1;
                }
                break;
            case 't': {
                char* end = nullptr;
                double v = std::strtod(optarg, &end);
                // Rejects text without a number (end has not moved), trailing characters as in
                // "50c", and nan, which the range test alone would let through because comparisons
                // with it are false. The limit of 1200 cents is one octave either way.
                if (end == optarg || *end != '\0' || !std::isfinite(v) || std::fabs(v) > 1200.0) {
                    std::cerr << "render_chords: bad tuning \"" << optarg << "\" (cents, -1200 to 1200)\n";
                    usage();
                    return 1;
                }
                opt.tuningCents = v;
                break;
            }
            case 'h':
                usage();
                return 0;
            // getopt returns '?' both for an unknown letter and for a missing value, and optopt
            // holds the letter in either case.
            default:
                std::cerr << "render_chords: unknown option or missing value: -" << char(optopt) << "\n";
                usage();
                return 1;
        }
    }
    if (argc - optind != 2) {
        std::cerr << "render_chords: expected a label file and an output file\n";
        usage();
        return 1;
    }
    std::string error;
    if (!render::renderLabelFile(argv[optind], argv[optind + 1], opt, &error)) {
        std::cerr << "render_chords: " << argv[optind] << ": " << error << "\n";
        return 1;
    }
    return 0;
}
