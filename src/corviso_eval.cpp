// corviso_eval: scores recognised chord label files against reference label files, one pair
// or every pair of equally named files in two directories. Label files (.txt) and Harte .lab
// files are both read, told apart by their content; --mirex scores with mir_eval's measures.
#include "corviso_eval.h"

#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "ChordLab.h"
#include "MirexScore.h"
#include "utilities.h"

float countMatchAll = 0.0f;
int matrixoutput = 1;

namespace {

// Flat pitch names and their sharp names, in the order in which they are replaced.
const char* const kFlats[7][2] = {{"Db", "C#"}, {"Eb", "D#"}, {"Fb", "E"}, {"Gb", "F#"},
                                  {"Ab", "G#"}, {"Bb", "A#"}, {"Cb", "B"}};

const std::string kWildcard = "*";

// The alternatives of a label, cut at "/": "CMaj/AMin" -> CMaj, AMin; "CMaj/" -> CMaj, "";
// a "/" at the start of the remaining text ends the cutting: "C//D" -> C, /D.
std::vector<std::string> alternatives(const std::string& label) {
    std::vector<std::string> result;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = label.find('/', start);
        if (slash != std::string::npos && slash != start) {
            result.push_back(label.substr(start, slash - start));
            start = slash + 1;
        } else {
            result.push_back(label.substr(start));
            return result;
        }
    }
}

// Splits a chord label into pitch name ("C", "F#", "Bb") and type part ("Maj7").
void splitChord(const std::string& chord, std::string& pitch, std::string& type) {
    std::string::size_type len = 1;
    if (chord.size() >= 2 && (chord[1] == 'b' || chord[1] == '#')) len = 2;
    if (chord.empty()) len = 0;
    pitch = chord.substr(0, len);
    type = chord.substr(len);
}

}  // namespace

std::string enharmonic(std::string pitch) {
    for (const auto& pair : kFlats)
        if (pitch == pair[0]) return pair[1];
    return pitch;
}

std::string enharmonicChange(std::string s) {
    for (const auto& pair : kFlats) {
        const std::string flat = pair[0], sharp = pair[1];
        // A replacement never forms a new occurrence of the same flat name before its own
        // position, so the search goes on from there.
        std::string::size_type pos = 0;
        while ((pos = s.find(flat, pos)) != std::string::npos) s.replace(pos, flat.size(), sharp);
    }
    return s;
}

bool compareStyle(std::string s1, std::string s2) { return s1.substr(0, 3) == s2.substr(0, 3); }

bool compareChords(std::string c1, std::string c2) {
    if (c1 == kWildcard || c2 == kWildcard) return true;
    const std::vector<std::string> alts1 = alternatives(c1), alts2 = alternatives(c2);
    std::string pitch1, type1, pitch2, type2;
    for (const auto& a : alts1) {
        splitChord(a, pitch1, type1);
        for (const auto& b : alts2) {
            splitChord(b, pitch2, type2);
            if (enharmonic(pitch1) == enharmonic(pitch2) && compareStyle(type1, type2)) return true;
        }
    }
    return false;
}

std::string printcfmatrix(const CFM& confusionmatrix, const std::set<std::string>& keys, int type) {
    std::ostringstream out;
    out << "\n**********  CONFUSION MATRIX *************\n\n";
    out << "rows=arg1 columns = arg2\n\n";
    for (const auto& key : keys) out << "\t|" << key;
    out << "\n";
    out << std::string(8 * keys.size() + 4, '-') << "\n";
    out << std::fixed << std::setprecision(2);
    const cfm_content never;
    for (const auto& row : keys) {
        out << row;
        const auto r = confusionmatrix.find(row);
        for (const auto& col : keys) {
            const cfm_content* cell = &never;
            if (r != confusionmatrix.end()) {
                const auto c = r->second.find(col);
                if (c != r->second.end()) cell = &c->second;
            }
            out << "\t";
            if (type == 2)
                out << cell->count;
            else
                out << cell->sec;
        }
        out << "\n";
    }
    out << "\n" << std::string(45, '*') << "\n";
    return out.str();
}

float corviso_eval(std::vector<msec_val_pair>& v1, std::vector<msec_val_pair>& v2, const char* outputfile) {
    if (v1.size() < 2 || v2.size() < 2) return -1;

    CFM matrix;
    std::set<std::string> keys;
    std::size_t pos1 = 0, pos2 = 0;
    float t = 0.0f;
    float sum = 0.0f;
    countMatchAll = 0.0f;
    float stretchStart = 0.0f;
    bool open = false;

    std::ostringstream report;
    report << "v1.size(): " << v1.size() << "\n";
    report << "v2.size(): " << v2.size() << "\n";
    report << "pos1\tpos2\ttime\tval1\tval2\tlen\tdiff\tstart\tsum\n";

    while (pos1 + 1 < v1.size() && pos2 + 1 < v2.size()) {
        const float next1 = v1[pos1 + 1].sec, next2 = v2[pos2 + 1].sec;
        const std::string& val1 = v1[pos1].val;
        const std::string& val2 = v2[pos2].val;
        const float end = next2 > next1 ? next1 : next2;
        const float len = end - t;
        const bool wildcard = val1 == kWildcard || val2 == kWildcard;
        if (wildcard) countMatchAll += len;

        const bool equal = compareChords(val1, val2);
        if (equal && open) {
            sum += t - stretchStart;
            open = false;
        } else if (!equal && !open) {
            open = true;
            stretchStart = t;
        }

        // The fixed notation switched on for the length stays for the following rows' times;
        // the first row's time is written in the default notation.
        report << pos1 << "\t" << pos2 << "\t" << std::setprecision(3) << t << "\t" << val1 << "\t" << val2 << "\t"
               << std::fixed << std::setprecision(2) << len << "\t" << (open ? 1 : 0) << "\t" << stretchStart << "\t"
               << sum << "\n";

        // The first label of the first list (the key line of an analyzer file) stays out.
        if (!wildcard && pos1 != 0) {
            const std::string row = enharmonicChange(val1), col = enharmonicChange(val2);
            cfm_content& cell = matrix[row][col];
            cell.count += 1;
            cell.sec += len;
            keys.insert(row);
            keys.insert(col);
        }

        if (std::fabs(next1 - next2) < 0.001f) {
            ++pos1;
            ++pos2;
            t = v2[pos2].sec;
        } else if (next2 > next1) {
            ++pos1;
            t = v1[pos1].sec;
        } else {
            ++pos2;
            t = v2[pos2].sec;
        }
    }
    if (open) sum += t - stretchStart;

    if (matrixoutput != 0) report << printcfmatrix(matrix, keys, matrixoutput);
    report << "\n";

    if (outputfile) {
        std::ofstream out(outputfile, std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            std::cerr << "Unable to open outputfile " << outputfile << std::endl;
            std::exit(1);
        }
        out << report.str();
        out.close();
        if (out.fail()) {
            std::cerr << "Unable to write outputfile " << outputfile << std::endl;
            std::exit(1);
        }
    } else {
        std::cout << report.str();
    }
    return sum;
}

#ifndef CORVISO_EVAL_NO_MAIN

namespace {

const char* cmd = "<not yet set>";

void usage() {
    std::cerr << cmd << " [-m (0-2)] (labelfile1 labelfile2 | labeldirectory1 labeldirectory2)" << std::endl;
    std::exit(1);
}

int filtertxt(const struct dirent* d) {
    const std::string name = d->d_name;
    const std::string::size_type dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, ".txt") == 0 ? 1 : 0;
}

// Harte .lab references, named like filtertxt's.
int filterlab(const struct dirent* d) {
    const std::string name = d->d_name;
    const std::string::size_type dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, ".lab") == 0 ? 1 : 0;
}

int filterLabelFiles(const struct dirent* d) { return filtertxt(d) || filterlab(d); }

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// NAME.txt <-> NAME.lab.
std::string otherExtension(const std::string& name) {
    const std::string stem = name.substr(0, name.size() - 4);
    return stem + (name.compare(name.size() - 4, 4, ".txt") == 0 ? ".lab" : ".txt");
}

// The reference files of a directory, alphabetically: every NAME.txt, and NAME.lab where there is
// no NAME.txt. Returns false when the directory cannot be read.
bool referenceNames(const std::string& dir, std::vector<std::string>& names) {
    struct dirent** entries = nullptr;
    const int n = scandir(dir.c_str(), &entries, filterLabelFiles, alphasort);
    if (n < 0) return false;
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) {
        all.push_back(entries[i]->d_name);
        free(entries[i]);
    }
    free(entries);
    for (const std::string& name : all) {
        const bool lab = name.compare(name.size() - 4, 4, ".lab") == 0;
        if (lab && std::binary_search(all.begin(), all.end(), otherExtension(name))) continue;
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

// A label list for the specified comparison from either kind of file: a .lab file's intervals
// become start-time labels (see ChordLab.h); a missing file gives the reader's message and an
// empty list. Unreadable .lab lines throw corviso::LabFormatError.
std::vector<msec_val_pair> readForComparison(const std::string& path) {
    if (corviso::labelFileFormat(path) == corviso::LabelFileFormat::Lab)
        return corviso::labToLabelList(corviso::readLabFile(path));
    return readinLabelfile(path.c_str());
}

void message(const std::string& m) { std::cout << m << std::endl; }

void bailout(const std::string& m) {
    std::cerr << m << std::endl;
    std::exit(1);
}

// A number in the default notation with the given significant digits.
std::string number(float value, int precision) {
    std::ostringstream out;
    out << std::setprecision(precision) << value;
    return out.str();
}

// part / whole * 100, or "n/a" when whole is 0 (no compared time, no compared pair): a share
// of nothing is not a number worth printing, and nan or inf would spoil every later sum.
std::string percent(float part, float whole, int precision) {
    if (whole == 0.0f) return "n/a";
    return number(part / whole * 100, precision);
}

// A list whose times run backwards cannot be walked as a timeline (its segments would have
// negative lengths); names the first offending label on the error stream.
bool outOfOrder(const std::vector<msec_val_pair>& v, const std::string& file) {
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i].sec < v[i - 1].sec) {
            std::cerr << "Cannot compare: " << file << " has labels out of time order (" << v[i].sec << " after "
                      << v[i - 1].sec << ")." << std::endl;
            return true;
        }
    }
    return false;
}

bool isDirectory(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    closedir(dir);
    return true;
}

int singlePair(const char* first, const char* second) {
    std::vector<msec_val_pair> v1 = readForComparison(first);
    std::vector<msec_val_pair> v2 = readForComparison(second);
    bool tooShort = false;
    for (const auto* p : {&v1, &v2}) {
        if (p->size() < 2) {
            std::cerr << "Cannot compare: " << (p == &v1 ? first : second) << " holds fewer than two labels."
                      << std::endl;
            tooShort = true;
        }
    }
    if (tooShort) return 1;
    if (outOfOrder(v1, first) | outOfOrder(v2, second)) return 1;

    const float d = corviso_eval(v1, v2, nullptr);
    const float length = std::min(v1.back().sec, v2.back().sec) - countMatchAll;
    std::cout << "difference absolute: " << d << std::endl;
    const std::string unit = length == 0.0f ? "" : "%";
    std::cout << "difference relative: " << percent(d, length, 6) << unit << std::endl;
    std::cout << "hits relative: " << percent(length - d, length, 6) << unit << std::endl;
    return 0;
}

int directoryMode(const std::string& first, const std::string& second, const std::string& outdir, bool useOutdir) {
    std::vector<std::string> names;
    if (!referenceNames(second, names)) usage();

    float ok_gesamt = 0.0f, ok_rel_gesamt = 0.0f, length_gesamt = 0.0f;
    int nofiles = 0;
    std::ostringstream totals;
    totals << std::setprecision(4);

    for (const std::string& name : names) {
        const std::string secondFile = second + "/" + name;
        const std::string firstFile = recognisedFile(first, name);
        message(secondFile);
        std::vector<msec_val_pair> v1 = readForComparison(firstFile);
        std::vector<msec_val_pair> v2 = readForComparison(secondFile);
        if (v1.size() >= 2 && v2.size() >= 2 && !outOfOrder(v1, firstFile) && !outOfOrder(v2, secondFile)) {
            const std::string report = outdir + "ce_" + name;
            const float d = corviso_eval(v1, v2, useOutdir ? report.c_str() : nullptr);
            const float length = std::min(v1.back().sec, v2.back().sec) - countMatchAll;
            const float hit = length - d;
            ok_gesamt += hit;
            length_gesamt += length;
            // A pair without compared time has no hit percentage; it stays out of the mean.
            if (length != 0.0f) {
                ok_rel_gesamt += hit / length * 100;
                ++nofiles;
            }
            totals << length << "\t" << percent(hit, length, 4) << "\t" << name << "\n";
            message("\tOK");
        } else {
            message("skipping file " + name);
        }
    }

    totals << length_gesamt << "\t" << percent(ok_gesamt, length_gesamt, 4) << "\tgesamt\n";
    totals << length_gesamt << "\t" << (nofiles == 0 ? "n/a" : number(ok_rel_gesamt / nofiles, 4))
           << "\tgesamtprozent/anzFiles\n";

    if (useOutdir) {
        std::ofstream out(outdir + "gesamt.txt", std::ios::out | std::ios::trunc);
        if (!out.is_open()) bailout("Unable to open outputfile gesamt.txt");
        out << totals.str();
        out.close();
        if (out.fail()) bailout("Unable to write outputfile gesamt.txt");
    } else {
        std::cout << totals.str();
    }
    return 0;
}

// One song's chords as a timeline for --mirex; false (with a message) when the file is missing,
// cannot be read as either format, or runs backwards.
bool readTimeline(const std::string& path, bool asEstimate, double refEnd, std::vector<corviso::ChordInterval>& out) {
    if (!fileExists(path)) {
        std::cerr << "File not found " << path << std::endl;
        return false;
    }
    try {
        if (corviso::labelFileFormat(path) == corviso::LabelFileFormat::Lab) {
            out = corviso::readLabFile(path);
        } else {
            const std::vector<msec_val_pair> labels = readinLabelfile(path.c_str());
            if (outOfOrder(labels, path)) return false;
            out = corviso::txtTimeline(labels, path, asEstimate, refEnd);
        }
    } catch (const std::exception& e) {
        // The label reader has printed the line already; the .lab reader's message names it.
        if (dynamic_cast<const corviso::LabFormatError*>(&e)) std::cerr << e.what() << std::endl;
        std::cerr << "Cannot score " << path << ": it is neither a label file nor a Harte .lab file." << std::endl;
        return false;
    }
    if (!asEstimate && out.empty()) {
        std::cerr << "Cannot score against " << path << ": it holds no chord with a length." << std::endl;
        return false;
    }
    return true;
}

// Scores one pair with mir_eval's measures; false (with a message) when it cannot be scored.
bool mirexPair(const std::string& recognised, const std::string& reference, corviso::MirexScores& scores) {
    std::vector<corviso::ChordInterval> ref, est;
    if (!readTimeline(reference, false, 0.0, ref)) return false;
    double refEnd = ref.front().end;
    for (const auto& iv : ref) refEnd = std::max(refEnd, iv.end);
    if (!readTimeline(recognised, true, refEnd, est)) return false;
    try {
        scores = corviso::mirexEvaluate(ref, est);
    } catch (const std::exception& e) {
        std::cerr << "Cannot score " << recognised << " against " << reference << ": " << e.what() << "." << std::endl;
        return false;
    }
    return true;
}

const char* const kMirexColumns[10] = {"root",     "thirds",       "majmin", "majmin_inv", "sevenths",
                                       "sevenths_inv", "mirex", "overseg", "underseg", "seg"};

int columnWidth(int i) { return std::max(6, static_cast<int>(std::string(kMirexColumns[i]).size())); }

// The table's head line.
std::string mirexHead(std::size_t nameWidth) {
    std::ostringstream out;
    out << std::left << std::setw(static_cast<int>(nameWidth)) << "song" << std::right;
    for (int i = 0; i < 10; ++i) out << "  " << std::setw(columnWidth(i)) << kMirexColumns[i];
    out << "  seconds\n";
    return out.str();
}

// One table line: name, the seven measures, overseg, underseg, seg, then the seconds scored.
std::string mirexRow(const std::string& name, const double values[10], double seconds, std::size_t nameWidth) {
    std::ostringstream out;
    out << std::left << std::setw(static_cast<int>(nameWidth)) << name << std::right << std::fixed
        << std::setprecision(4);
    for (int i = 0; i < 10; ++i) out << "  " << std::setw(columnWidth(i)) << values[i];
    out << "  " << std::setw(7) << std::setprecision(1) << seconds << "\n";
    return out.str();
}

// --mirex: one line per scored pair, then the duration-weighted totals; reference = SECOND.
int mirexMode(const std::string& first, const std::string& second, const std::string& outdir, bool useOutdir) {
    std::vector<std::pair<std::string, std::string>> pairs;  // name, recognised path
    std::vector<std::string> names;
    const bool directories = isDirectory(first);
    if (directories) {
        if (!referenceNames(second, names)) usage();
        for (const auto& name : names) pairs.emplace_back(name, recognisedFile(first, name));
    } else {
        const std::string::size_type slash = second.rfind('/');
        pairs.emplace_back(slash == std::string::npos ? second : second.substr(slash + 1), first);
    }
    std::size_t width = 4;
    for (const auto& p : pairs) width = std::max(width, p.first.size());

    std::ostringstream table;
    table << mirexHead(width);

    corviso::MirexTotals totals;
    int failed = 0;
    for (const auto& p : pairs) {
        const std::string reference = directories ? second + "/" + p.first : second;
        corviso::MirexScores s;
        if (!mirexPair(p.second, reference, s)) {
            ++failed;
            continue;
        }
        totals.add(s);
        double v[10];
        for (int m = 0; m < corviso::kMirexMeasures; ++m) v[m] = s.score(static_cast<corviso::MirexMeasure>(m));
        v[7] = s.overseg;
        v[8] = s.underseg;
        v[9] = s.seg;
        table << mirexRow(p.first, v, s.span, width);
    }
    double v[10];
    for (int m = 0; m < corviso::kMirexMeasures; ++m) v[m] = totals.score(static_cast<corviso::MirexMeasure>(m));
    v[7] = totals.oversegScore();
    v[8] = totals.undersegScore();
    v[9] = totals.segScore();
    table << mirexRow("total", v, totals.span, width);
    table << totals.songs << " of " << pairs.size() << " songs scored; totals weighted by the compared time\n";

    std::cout << table.str();
    if (useOutdir) {
        std::ofstream out(outdir + "mirex.txt", std::ios::out | std::ios::trunc);
        out << table.str();
        out.close();
        if (out.fail()) bailout("Unable to write outputfile " + outdir + "mirex.txt");
    }
    if (pairs.empty()) std::cerr << "No reference files (.txt or .lab) in " << second << "." << std::endl;
    return failed > 0 || totals.songs == 0 ? 1 : 0;
}

int run(int argc, char** argv) {
    cmd = argv[0] ? argv[0] : "corviso_eval";
    bool error = false;
    int mirex = 0;
    const struct option longOptions[] = {{"mirex", no_argument, &mirex, 1}, {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "m:", longOptions, nullptr)) != -1) {
        switch (c) {
        case 0:
            break;
        case 'm': {
            long value = 0;
            if (!parseInteger(optarg, 0, 2, &value)) {
                std::cerr << "invalid argument for option m:" << optarg << "." << std::endl;
                usage();
            }
            matrixoutput = static_cast<int>(value);
            break;
        }
        default:
            error = true;
        }
    }
    const int operands = argc - optind;
    if (error || operands < 2 || operands > 3) usage();

    const std::string first = argv[optind], second = argv[optind + 1];
    std::string outdir;
    bool useOutdir = false;
    if (operands == 3) {
        outdir = std::string(argv[optind + 2]) + "/";
        useOutdir = true;
        if (!isDirectory(outdir) && mkdir(outdir.c_str(), 0777) != 0) {
            std::cerr << "Failed to create output direcotry " << outdir << ". Using stdout instead." << std::endl;
            useOutdir = false;
        }
    }

    if (mirex) return mirexMode(first, second, outdir, useOutdir);
    if (isDirectory(first)) return directoryMode(first, second, outdir, useOutdir);
    return singlePair(first.c_str(), second.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // The reader has already said which line is wrong; end with a failure status.
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

#endif
