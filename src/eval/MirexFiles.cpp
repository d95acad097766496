// --mirex on files: reading both timelines of a pair, scoring them, and the table of scores.
#include "MirexFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <iomanip>

#include "ChordLab.h"
#include "Error.h"

namespace corviso {

namespace {

// Turns a pair of chord files into scores, and scores into a fixed-width text table.
// scoreChordFiles reads the reference first, because its latest end is needed when the recognised
// file is read, and then passes both timelines to mirexEvaluate. Exceptions from reading or
// scoring leave as MirexError with a text that names the file or files concerned. MirexTable works
// apart from this: it collects everything in one stream that begins with the head line, so rows
// and total appear in the order of the calls.
bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One song's chords as a timeline; throws MirexError when the file is missing, cannot be read as
// either format, or runs backwards.
std::vector<ChordInterval> readTimeline(const std::string& path, bool asEstimate, double refEnd) {
    if (!fileExists(path)) throw MirexError("File not found " + path);
    std::vector<ChordInterval> out;
    try {
        if (labelFileFormat(path) == LabelFileFormat::Lab) {
            out = readLabFile(path);
        } else {
            const std::vector<msec_val_pair> labels = readinLabelfile(path.c_str());
            for (size_t i = 1; i < labels.size(); ++i) {
                // Equal times pass and only a step back is refused, so 3 following 9 ends in "(3
                // after 9)". The check precedes txtTimeline, which therefore gets no descending
                // times.
                if (labels[i].sec < labels[i - 1].sec) {
                    std::ostringstream m;
                    m << "Cannot compare: " << path << " has labels out of time order (" << labels[i].sec
                      << " after " << labels[i - 1].sec << ").";
                    throw MirexError(m.str());
                }
            }
            out = txtTimeline(labels, path, asEstimate, refEnd);
        }
    } catch (const MirexError&) {
        // Its text is already complete; the broader handlers below must not get the chance to add
        // a second explanation.
        throw;
    } catch (const Error& e) {
        // The label reader's whole message (a bad line, a file that cannot be read), then what it means here.
        throw MirexError(std::string(e.what()) + "\nCannot score " + path +
                         ": it is neither a label file nor a Harte .lab file.");
    } catch (const std::exception& e) {
        // The .lab reader's message names the line.
        if (dynamic_cast<const LabFormatError*>(&e) && labelFileFormat(path) == LabelFileFormat::Lab)
            throw MirexError(std::string(e.what()) + "\nCannot score " + path + ".");
        std::string m;
        if (dynamic_cast<const LabFormatError*>(&e)) m = std::string(e.what()) + "\n";
        throw MirexError(m + "Cannot score " + path + ": it is neither a label file nor a Harte .lab file.");
    }
    // Only the reference must hold something, since scoreChordFiles takes ref.front(). An empty
    // estimate is allowed: mirexEvaluate turns it into one N over the whole span.
    if (!asEstimate && out.empty())
        throw MirexError("Cannot score against " + path + ": it holds no chord with a length.");
    return out;
}

// The order is fixed by row and total: the first seven columns are filled by MirexMeasure index,
// the last three from v[7] to v[9].
const char* const kColumns[10] = {"root",     "thirds",       "majmin", "majmin_inv", "sevenths",
                                  "sevenths_inv", "mirex", "overseg", "underseg", "seg"};

// Six characters hold a score such as 0.9167; a longer heading widens its column, so sevenths_inv
// gets 12.
int columnWidth(int i) { return std::max(6, static_cast<int>(std::string(kColumns[i]).size())); }

}  // namespace

MirexScores scoreChordFiles(const std::string& recognised, const std::string& reference) {
    const std::vector<ChordInterval> ref = readTimeline(reference, false, 0.0);
    double refEnd = ref.front().end;
    // The latest end is not necessarily that of the last interval, so all are searched.
    for (const auto& iv : ref) refEnd = std::max(refEnd, iv.end);
    const std::vector<ChordInterval> est = readTimeline(recognised, true, refEnd);
    try {
        return mirexEvaluate(ref, est);
    } catch (const std::exception& e) {
        // The messages of mirexEvaluate say only "the reference" or "the estimate" and carry no
        // full stop, so both paths and the stop are added here.
        throw MirexError("Cannot score " + recognised + " against " + reference + ": " + e.what() + ".");
    }
}

MirexTable::MirexTable(std::size_t nameWidth) : mWidth(nameWidth) {
    mOut << std::left << std::setw(static_cast<int>(mWidth)) << "song" << std::right;
    for (int i = 0; i < 10; ++i) mOut << "  " << std::setw(columnWidth(i)) << kColumns[i];
    mOut << "  seconds\n";
}

void MirexTable::line(const std::string& name, const double values[10], double seconds) {
    // A local stream keeps the fixed notation and precision out of mOut. setw pads but does not
    // cut, so a name longer than mWidth pushes its row to the right.
    std::ostringstream out;
    out << std::left << std::setw(static_cast<int>(mWidth)) << name << std::right << std::fixed
        << std::setprecision(4);
    for (int i = 0; i < 10; ++i) out << "  " << std::setw(columnWidth(i)) << values[i];
    out << "  " << std::setw(7) << std::setprecision(1) << seconds << "\n";
    mOut << out.str();
}

void MirexTable::row(const std::string& name, const MirexScores& s) {
    double v[10];
    for (int m = 0; m < kMirexMeasures; ++m) v[m] = s.score(static_cast<MirexMeasure>(m));
    v[7] = s.overseg;
    v[8] = s.underseg;
    v[9] = s.seg;
    line(name, v, s.span);
}

void MirexTable::total(const MirexTotals& totals, std::size_t pairs) {
    double v[10];
    for (int m = 0; m < kMirexMeasures; ++m) v[m] = totals.score(static_cast<MirexMeasure>(m));
    v[7] = totals.oversegScore();
    v[8] = totals.undersegScore();
    v[9] = totals.segScore();
    line("total", v, totals.span);
    mOut << totals.songs << " of " << pairs << " songs scored; totals weighted by the compared time\n";
}

}  // namespace corviso
