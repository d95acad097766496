// corviso_serve: the chord player in the browser. Parses the command line and runs the server
// (Server.h).
//
//   corviso_serve [--port 8750] [--listen 127.0.0.1] [--library DIR] [--jobs N] [--max-upload-mb 500]
//
// Exit status: 0 after Ctrl-C or SIGTERM, 1 for a command-line mistake (the reason and the usage on the
// error stream) or a library folder or port that cannot be used, as with the other corviso programs.
#include <getopt.h>

#include <iostream>
#include <string>
#include <thread>

#include "Server.h"
#include "utilities.h"

namespace {

// The stream is a parameter because requested help goes to standard output, while the usage shown
// after a mistake goes to standard error.
void usage(std::ostream& out) {
    out << "usage: corviso_serve [--port N] [--listen ADDRESS] [--library DIR] [--jobs N] [--max-upload-mb N]\n"
           "  --port N           TCP port (default 8750; 0 picks a free one)\n"
           "  --listen ADDRESS   address to listen on (default 127.0.0.1, this machine only)\n"
           "  --library DIR      where songs and their chords are kept (default ~/.local/share/corviso)\n"
           "  --jobs N           songs analysed at once (default: the number of processors)\n"
           "  --max-upload-mb N  largest song accepted, in MB (default 500)\n";
}

}  // namespace

// Fills the Options from the command line, then hands over to run(), whose status becomes the exit
// status. A bad value returns 1 at once, before the server starts. When an option is repeated, the
// last value counts.
int main(int argc, char** argv) {
    corviso::serve::Options o;
    // hardware_concurrency() may return 0 when the number is unknown; at least one job must
    // remain.
    o.jobs = std::max(1u, std::thread::hardware_concurrency());
    // The codes start at 1000 to stay clear of the character codes getopt_long returns itself,
    // such as '?' for an unknown option.
    enum { PORT = 1000, LISTEN, LIBRARY, JOBS, MAXUPLOAD, HELP };
    static const option longOptions[] = {{"port", required_argument, nullptr, PORT},
                                         {"listen", required_argument, nullptr, LISTEN},
                                         {"library", required_argument, nullptr, LIBRARY},
                                         {"jobs", required_argument, nullptr, JOBS},
                                         {"max-upload-mb", required_argument, nullptr, MAXUPLOAD},
                                         {"help", no_argument, nullptr, HELP},
                                         {nullptr, 0, nullptr, 0}};
    int c;
    long v = 0;
    // The empty string declares no short options, so "-p" ends in the default case.
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (c) {
            case PORT:
                if (!parseInteger(optarg, 0, 65535, &v)) {
                    std::cerr << "corviso_serve: --port needs a number from 0 to 65535, not '" << optarg << "'\n";
                    return 1;
                }
                o.port = static_cast<int>(v);
                break;
            case LISTEN:
                o.listen = optarg;
                // required_argument ensures that an argument is present, not that it has text:
                // "--listen=" arrives here as an empty string.
                if (o.listen.empty()) {
                    std::cerr << "corviso_serve: --listen needs an address\n";
                    return 1;
                }
                break;
            case LIBRARY:
                o.library = optarg;
                // An empty library in Options means the default folder, so an empty argument,
                // perhaps from an unset shell variable, is refused rather than silently taken as
                // that default.
                if (o.library.empty()) {
                    std::cerr << "corviso_serve: --library needs a folder\n";
                    return 1;
                }
                break;
            case JOBS:
                if (!parseInteger(optarg, 1, 64, &v)) {
                    std::cerr << "corviso_serve: --jobs needs a number from 1 to 64, not '" << optarg << "'\n";
                    return 1;
                }
                o.jobs = static_cast<unsigned>(v);
                break;
            case MAXUPLOAD:
                if (!parseInteger(optarg, 1, 1 << 20, &v)) {
                    std::cerr << "corviso_serve: --max-upload-mb needs a number from 1 to 1048576, not '" << optarg
                              << "'\n";
                    return 1;
                }
                // Megabytes to bytes: 500 becomes 524288000. The cast comes before the shift
                // because the largest accepted value, 1048576, gives 2^40, which does not fit into
                // 32 bits.
                o.maxUpload = static_cast<std::uint64_t>(v) << 20;
                break;
            case HELP:
                usage(std::cout);
                return 0;
            // getopt_long has already printed what was wrong with the option, so the usage is
            // enough here.
            default:
                usage(std::cerr);
                return 1;
        }
    }
    // optind now points at the first argument that belongs to no option; the program takes none of
    // these.
    if (optind < argc) {
        std::cerr << "corviso_serve: unexpected argument '" << argv[optind] << "'\n";
        usage(std::cerr);
        return 1;
    }
    return corviso::serve::run(o, std::cout, std::cerr);
}
