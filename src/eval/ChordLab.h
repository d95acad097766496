// Chord timelines for scoring: Harte .lab files, and label files turned into timed Harte chords.
//
// A Harte .lab file (what mir_eval and the MIREX chord evaluation read) holds one chord per line,
// "start end label", separated by blanks or tabs, times in seconds with a decimal point; lines
// starting with '#' and blank lines are skipped. A label file of this toolkit holds start times
// only (see Labelfile.h). Which of the two a file is follows from its content (labelFileFormat).
//
// Use:
//  1. labelFileFormat("ref/a.lab") == LabelFileFormat::Lab: a file whose name ends in ".lab" always
//     (so that a .lab file with decimal commas or a line without a label is refused with its line
//     instead of being read as a label file), any other file when the first line that is not a
//     comment holds at least three fields and its first two are decimal numbers without a comma
//     ("0.000 2.500 C:maj"); any other file (also a missing one) is LabelFileFormat::Txt.
//  2. std::vector<ChordInterval> ref = readLabFile("ref/a.lab");
//        ref[0].start == 0.0, ref[0].end == 2.5, ref[0].label == "C:maj", ref[0].line == 1. A line
//        without two times and a label, a time that is negative, not finite or beyond kLongestLabSeconds
//        (24 hours: 1e308 is a typing slip, not a song), an end before its start, or a label outside
//        the Harte grammar throws LabFormatError, e.g.
//        "ref/a.lab line 3: not a Harte chord label: 'Cmaj'"; a missing file throws
//        "File not found ref/a.lab".
//  3. std::vector<ChordInterval> est = txtTimeline(readinLabelfile("rec/a.txt"), "rec/a.txt", true, 30.0);
//        every label lasts until the next one begins; the key line at the top ("-1", "Cdur",
//        "F#moll") is not a chord; chord names become Harte ("CMaj" -> "C:maj", "CMaj7" ->
//        "C:7", "N" -> "N", "*" -> "X", "" -> "N"); of alternatives and probabilities
//        ("CMaj/AMin %% 91,2/80,1") the first chord counts; Harte labels are taken as they are.
//        The last label has no end: in a reference (asEstimate false) it only ends the file; in
//        an estimate that is a chord it lasts until refEnd (the analyzer writes no end time).
//        A text that is no chord throws LabFormatError ("rec/a.txt: 'Foo' at 2.5 s is not a chord"), and
//        so does a time past kLongestLabSeconds ("ref/a.txt: 'N' at 1e+30 s lies beyond 24 hours ...").
//  4. checkTimeline(ref, "ref/a.lab") throws LabFormatError when an interval has no length or begins
//     before the one above it ends: "ref/a.lab line 4: the interval 3 to 8 overlaps the one before it
//     (0 to 5)", "ref/a.lab line 2: the interval 2.5 to 2.5 has no length". A timeline of
//     intervals that follow one another (gaps allowed) passes.
//  5. std::vector<msec_val_pair> list = labToLabelList(ref);
//        the intervals as a label list for the built-in comparison: one label per start
//        (chords of the default engine's four types in its names, "C:maj" -> "CMaj", "C:7" -> "CMaj7",
//        X -> "*", other chords as written), "N" over gaps, and "N" at the last end.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "Labelfile.h"

namespace corviso {

struct ChordInterval {
    double start = 0.0;  // seconds, e.g. 1.5
    double end = 0.0;    // seconds, e.g. 3.25
    std::string label;   // Harte label, e.g. "A:min/b3"
    int line = 0;        // line of the .lab file it was read from, 0 when it comes from elsewhere
};

// The latest time a .lab file may hold, in seconds (24 hours).
constexpr double kLongestLabSeconds = 86400.0;

enum class LabelFileFormat { Txt, Lab };

class LabFormatError : public std::runtime_error {
public:
    explicit LabFormatError(const std::string& what) : std::runtime_error(what) {}
};

LabelFileFormat labelFileFormat(const std::string& path);
std::vector<ChordInterval> readLabFile(const std::string& path);
std::vector<ChordInterval> txtTimeline(const std::vector<msec_val_pair>& labels, const std::string& name,
                                       bool asEstimate, double refEnd);
void checkTimeline(const std::vector<ChordInterval>& intervals, const std::string& path);
std::vector<msec_val_pair> labToLabelList(const std::vector<ChordInterval>& intervals);

}  // namespace corviso
