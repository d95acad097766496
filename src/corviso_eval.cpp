// corviso_eval: scores recognised chord label files against reference label files, one pair
// or every pair of equally named files in two directories. Label files (.txt) and Harte .lab
// files are both read; --mirex scores with mir_eval's measures. The comparison, its measures,
// totals and the --mirex table live in src/eval/; this program reads the command line, picks the
// pairs and prints.
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Batch.h"
#include "ChordLab.h"
#include "Comparison.h"
#include "Error.h"
#include "MirexFiles.h"
#include "utilities.h"

#ifndef CORVISO_VERSION
#define CORVISO_VERSION "unknown"
#endif

using namespace corviso;

namespace {

// A run ends early with this status; its message has been printed.
struct Stop {
    int status;
};

struct EvalSettings {
    std::string cmd = "<not yet set>";                             // the program path as typed, for usage()
    corviso::MatrixMode matrix = corviso::MatrixMode::Seconds;     // -m
    bool mirex = false;                                            // --mirex
    std::string first, second;                                     // recognised, reference (files or folders)
    std::string outdir;                                            // third operand with "/"
    bool useOutdir = false;
};

[[noreturn]] void usage(const EvalSettings& s) {
    std::cerr << s.cmd << " [-m (0-2)] (labelfile1 labelfile2 | labeldirectory1 labeldirectory2)" << std::endl;
    throw Stop{1};
}

void help(const std::string& cmd) {
    std::cout << "Usage: " << cmd << " [-m 0|1|2] [--mirex] FIRST SECOND [OUTDIR]\n"
                 "Scores recognised chord files (FIRST) against reference chord files (SECOND): one pair of\n"
                 "files, or every pair of equally named .txt files (and .lab files without a .txt) in two\n"
                 "directories. Label files and Harte .lab files are both read.\n"
                 "\n"
                 "  -m 0|1|2   confusion matrix of each report: 0 none, 1 seconds per cell, 2 segment counts\n"
                 "             (default 1)\n"
                 "  --mirex    score with mir_eval's measures (root, thirds, majmin, majmin_inv, sevenths,\n"
                 "             sevenths_inv, mirex, overseg, underseg, seg) instead; one table line per pair\n"
                 "             (default off)\n"
                 "  OUTDIR     directory mode: the reports ce_NAME and the totals gesamt.txt (with --mirex the\n"
                 "             table mirex.txt) go into OUTDIR, which is created when missing (default: none,\n"
                 "             everything on standard output)\n"
                 "  --help     print this text and exit\n"
                 "  --version  print the version and exit\n";
}

// Reads the command line into s; prints --help or --version and returns false when one was asked for.
bool parse(int argc, char** argv, EvalSettings& s) {
    s.cmd = argv[0] ? argv[0] : "corviso_eval";
    bool error = false;
    int mirex = 0;
    enum { HELP = 1000, VERSION };
    const struct option longOptions[] = {{"mirex", no_argument, &mirex, 1},
                                         {"help", no_argument, nullptr, HELP},
                                         {"version", no_argument, nullptr, VERSION},
                                         {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "m:", longOptions, nullptr)) != -1) {
        switch (c) {
        case 0:
            break;
        case HELP:
            help(s.cmd);
            return false;
        case VERSION:
            std::cout << "corviso_eval " << CORVISO_VERSION << std::endl;
            return false;
        case 'm': {
            long value = 0;
            if (!parseInteger(optarg, 0, 2, &value)) {
                std::cerr << "invalid argument for option m:" << optarg << "." << std::endl;
                usage(s);
            }
            s.matrix = static_cast<corviso::MatrixMode>(value);
            break;
        }
        default:
            error = true;
        }
    }
    s.mirex = mirex != 0;
    const int operands = argc - optind;
    if (operands > 3) std::cerr << "corviso_eval: extra argument '" << argv[optind + 3] << "'" << std::endl;
    if (error || operands < 2 || operands > 3) usage(s);

    s.first = argv[optind];
    s.second = argv[optind + 1];
    if (operands == 3) {
        s.outdir = std::string(argv[optind + 2]) + "/";
        s.useOutdir = true;
    }
    return true;
}

bool isDirectory(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    closedir(dir);
    return true;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool endsWith(const std::string& name, const char* ext) {
    const std::string e = ext;
    const std::string::size_type dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, e) == 0;
}

// NAME.txt <-> NAME.lab.
std::string otherExtension(const std::string& name) {
    const std::string stem = name.substr(0, name.size() - 4);
    return stem + (endsWith(name, ".txt") ? ".lab" : ".txt");
}

// The label files (NAME.txt, NAME.lab; not ".txt" itself) of a directory in name order, through the
// one folder scan of the library.
bool listLabelFiles(const std::string& dir, std::vector<std::string>& names) {
    corviso::ScanOptions options;
    options.extensions = {".txt", ".lab"};
    const corviso::FolderScan scan = corviso::scanFolder(dir, options);
    if (!scan.failures.empty()) return false;
    for (const corviso::ScanEntry& entry : scan.entries)
        if (endsWith(entry.name, ".txt") || endsWith(entry.name, ".lab")) names.push_back(entry.name);
    return true;
}

// The reference files of a directory, alphabetically: every NAME.txt, and NAME.lab where there is
// no NAME.txt. Returns false when the directory cannot be read.
bool referenceNames(const std::string& dir, std::vector<std::string>& names) {
    std::vector<std::string> all;
    if (!listLabelFiles(dir, all)) return false;
    for (const std::string& name : all) {
        if (endsWith(name, ".lab") && std::binary_search(all.begin(), all.end(), otherExtension(name))) continue;
        names.push_back(name);
    }
    return true;
}

// The recognised file for a reference name: the same name, or the same song with the other
// extension when only that one exists.
std::string recognisedFile(const std::string& dir, const std::string& name) {
    const std::string same = dir + "/" + name, other = dir + "/" + otherExtension(name);
    return !fileExists(same) && fileExists(other) ? other : same;
}

void message(const std::string& m) { std::cout << m << std::endl; }

[[noreturn]] void bailout(const std::string& m) {
    std::cerr << m << std::endl;
    throw Stop{1};
}

// Writes a report file, or ends the run naming it.
void writeOrStop(const std::string& path, const std::string& text, const std::string& shownName) {
    switch (corviso::writeReport(path, text)) {
    case corviso::WriteResult::Written:
        return;
    case corviso::WriteResult::CannotOpen:
        bailout("Unable to open outputfile " + shownName);
    case corviso::WriteResult::CannotWrite:
        bailout("Unable to write outputfile " + shownName);
    }
}

// A file's labels for the comparison; one that cannot be opened is named on the error stream and gives
// an empty list (the pair is then not comparable). A bad line ends the run in main().
std::vector<msec_val_pair> labelsOf(const std::string& path) {
    try {
        return corviso::readForComparison(path);
    } catch (const corviso::Error& e) {
        if (e.kind() != corviso::ErrorKind::Input) throw;
        std::cerr << e.what() << std::endl;
        return {};
    }
}

int singlePair(const EvalSettings& s) {
    const std::vector<msec_val_pair> v1 = labelsOf(s.first);
    const std::vector<msec_val_pair> v2 = labelsOf(s.second);
    const std::string why1 = v1.size() < 2 ? corviso::comparableProblem(v1, s.first) : "";
    const std::string why2 = v2.size() < 2 ? corviso::comparableProblem(v2, s.second) : "";
    if (!why1.empty() || !why2.empty()) {
        for (const std::string& why : {why1, why2})
            if (!why.empty()) std::cerr << why << std::endl;
        return 1;
    }
    const std::string order1 = corviso::comparableProblem(v1, s.first);
    const std::string order2 = corviso::comparableProblem(v2, s.second);
    if (!order1.empty() || !order2.empty()) {
        for (const std::string& why : {order1, order2})
            if (!why.empty()) std::cerr << why << std::endl;
        return 1;
    }

    const corviso::LabelComparison c = corviso::compareLabelLists(v1, v2, s.matrix);
    std::cout << c.report;
    const corviso::PairMeasures m = corviso::pairMeasures(v1, v2, c);
    std::cout << "difference absolute: " << c.difference << std::endl;
    const std::string unit = m.length == 0.0f ? "" : "%";
    std::cout << "difference relative: " << corviso::percentText(c.difference, m.length, 6) << unit << std::endl;
    std::cout << "hits relative: " << corviso::percentText(m.hit, m.length, 6) << unit << std::endl;
    return 0;
}

int directoryMode(const EvalSettings& s) {
    std::vector<std::string> names;
    if (!referenceNames(s.second, names)) usage(s);

    corviso::EvalTotals totals;
    for (const std::string& name : names) {
        const std::string secondFile = s.second + "/" + name;
        const std::string firstFile = recognisedFile(s.first, name);
        message(secondFile);
        const std::vector<msec_val_pair> v1 = labelsOf(firstFile);
        const std::vector<msec_val_pair> v2 = labelsOf(secondFile);
        bool comparable = v1.size() >= 2 && v2.size() >= 2;
        if (comparable) {
            // Times running backwards: the pair is named on the error stream and skipped.
            for (const std::string& why :
                 {corviso::comparableProblem(v1, firstFile), corviso::comparableProblem(v2, secondFile)}) {
                if (!why.empty()) {
                    std::cerr << why << std::endl;
                    comparable = false;
                    break;
                }
            }
        }
        if (!comparable) {
            message("skipping file " + name);
            continue;
        }
        const corviso::LabelComparison c = corviso::compareLabelLists(v1, v2, s.matrix);
        if (s.useOutdir)
            writeOrStop(s.outdir + "ce_" + name, c.report, s.outdir + "ce_" + name);
        else
            std::cout << c.report;
        totals.add(name, corviso::pairMeasures(v1, v2, c));
        message("\tOK");
    }

    if (s.useOutdir)
        writeOrStop(s.outdir + "gesamt.txt", totals.text(), "gesamt.txt");
    else
        std::cout << totals.text();
    return 0;
}

// --mirex: one line per scored pair, then the duration-weighted totals; reference = SECOND.
int mirexMode(const EvalSettings& s) {
    std::vector<std::pair<std::string, std::string>> pairs;  // name, recognised path
    const bool directories = isDirectory(s.first);
    if (directories) {
        std::vector<std::string> names;
        if (!referenceNames(s.second, names)) usage(s);
        for (const auto& name : names) pairs.emplace_back(name, recognisedFile(s.first, name));
    } else {
        const std::string::size_type slash = s.second.rfind('/');
        pairs.emplace_back(slash == std::string::npos ? s.second : s.second.substr(slash + 1), s.first);
    }
    std::size_t width = 4;
    for (const auto& p : pairs) width = std::max(width, p.first.size());

    corviso::MirexTable table(width);
    corviso::MirexTotals totals;
    int failed = 0;
    for (const auto& p : pairs) {
        const std::string reference = directories ? s.second + "/" + p.first : s.second;
        try {
            const corviso::MirexScores scores = corviso::scoreChordFiles(p.second, reference);
            totals.add(scores);
            table.row(p.first, scores);
        } catch (const corviso::MirexError& e) {
            std::cerr << e.what() << std::endl;
            ++failed;
        }
    }
    table.total(totals, pairs.size());

    std::cout << table.text();
    if (s.useOutdir) {
        const std::string path = s.outdir + "mirex.txt";
        if (corviso::writeReport(path, table.text()) != corviso::WriteResult::Written)
            bailout("Unable to write outputfile " + path);
    }
    if (pairs.empty()) std::cerr << "No reference files (.txt or .lab) in " << s.second << "." << std::endl;
    return failed > 0 || totals.songs == 0 ? 1 : 0;
}

int run(int argc, char** argv) {
    EvalSettings s;
    if (!parse(argc, argv, s)) return 0;
    if (s.useOutdir && !isDirectory(s.outdir) && mkdir(s.outdir.c_str(), 0777) != 0) {
        std::cerr << "Failed to create output direcotry " << s.outdir << ". Using stdout instead." << std::endl;
        s.useOutdir = false;
    }
    if (s.mirex) return mirexMode(s);
    if (isDirectory(s.first)) return directoryMode(s);
    return singlePair(s);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Stop& stop) {
        return stop.status;
    } catch (const corviso::Error& e) {
        // The label reader's message, then what stopped the run.
        std::cerr << e.what() << std::endl << corviso::labelReaderFailureName(e.kind()) << std::endl;
        return 1;
    } catch (const std::exception& e) {
        // A .lab reader's message names the file and line.
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
