// The evaluator's comparison of two chord label lists over time, and the measures and totals
// corviso_eval prints from it. No process-wide state: every comparison returns what it found.
//
// Use:
//  1. std::vector<msec_val_pair> a = readForComparison("rec/song.txt"), b = readForComparison("ref/song.lab");
//        a label file, or a Harte .lab file turned into a label list (see ChordLab.h); a label file
//        that cannot be opened or holds a bad line throws the reader's corviso::Error (kind Input,
//        "File not found rec/song.txt", or LabelFormat, "wrong format: .x 1,5."; nothing printed), a
//        bad .lab line throws LabFormatError naming the file and line.
//  2. std::string why = comparableProblem(a, "rec/song.txt");
//        "" when the list can be compared; else the reason, e.g.
//        "Cannot compare: rec/song.txt holds fewer than two labels." or
//        "Cannot compare: rec/song.txt has labels out of time order (3 after 9).".
//  3. LabelComparison c = compareLabelLists(a, b, MatrixMode::Seconds);
//        c.compared == false when a list holds fewer than two labels (c.difference == -1, no report);
//        else c.difference (e.g. 12.5f) is the number of seconds in which the chords differ,
//        c.wildcardSeconds (e.g. 3.0f) the seconds in which either label was the wildcard "*", and
//        c.report the per-pair report (segment rows, then the confusion matrix unless MatrixMode::None).
//        Writing the report is the caller's: writeReport(path, c.report) gives WriteResult::CannotOpen
//        or WriteResult::CannotWrite when the file cannot be created or written completely.
//  4. PairMeasures m = pairMeasures(a, b, c);
//        m.length = min(a.back().sec, b.back().sec) - c.wildcardSeconds (e.g. 120.0f), m.hit = length - d.
//  5. EvalTotals t; t.add("a.txt", m); ...; t.text() gives the totals lines
//        "120\t75\ta.txt", ..., "200\t81\tgesamt", "200\t82.5\tgesamtprozent/anzFiles".
//        A pair of length 0 shows "n/a" as its percentage and stays out of the mean; with nothing
//        compared the totals' percentages are "n/a" as well.
//
// Chord labels compare equal when they share an alternative ("/"-separated) whose pitch names agree
// up to flats and sharps (Db = C#) and whose type names agree in their first three letters
// (Maj = Maj7); "*" equals everything. Case matters; N equals N only.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Labelfile.h"

namespace corviso {

// One cell of the confusion matrix.
struct cfm_content {
    int count = 0;      // segments in which the row label met the column label, e.g. 3
    float sec = 0.0f;   // their total length in seconds, e.g. 12.25f
};
typedef std::map<std::string, cfm_content> CFL;  // one row: column label -> cell
typedef std::map<std::string, CFL> CFM;          // row label -> row

// What the report's confusion matrix shows (the values of the -m option).
enum class MatrixMode { None = 0, Seconds = 1, Counts = 2 };

struct LabelComparison {
    bool compared = false;         // false: a list held fewer than two labels
    float difference = -1.0f;      // seconds in which the chords differ; -1 when not compared
    float wildcardSeconds = 0.0f;  // seconds in which either label was "*"
    std::string report;            // the per-pair report text, "" when not compared
};

struct PairMeasures {
    float length = 0.0f;  // compared seconds without the wildcard time
    float hit = 0.0f;     // length - difference
};

// Sharp name of a flat pitch name ("Db" -> "C#", "Cb" -> "B"); other texts unchanged.
std::string enharmonic(const std::string& pitch);
// Every flat pitch name inside s replaced by its sharp name ("DbMaj/BbMin" -> "C#Maj/A#Min").
std::string enharmonicChange(std::string s);
// Whether two chord type names agree in their first three characters ("Maj" and "Maj7").
bool compareStyle(const std::string& s1, const std::string& s2);
// Whether two chord labels name the same chord (see above).
bool compareChords(const std::string& c1, const std::string& c2);
// Text of the confusion matrix; Seconds prints seconds per cell, Counts segment counts.
std::string printcfmatrix(const CFM& confusionmatrix, const std::set<std::string>& keys, MatrixMode mode);
// Compares first (rows) with second (columns).
LabelComparison compareLabelLists(const std::vector<msec_val_pair>& first, const std::vector<msec_val_pair>& second,
                                  MatrixMode mode);
// The pair's length and hit time from a comparison that compared.
PairMeasures pairMeasures(const std::vector<msec_val_pair>& first, const std::vector<msec_val_pair>& second,
                          const LabelComparison& c);

// Either kind of chord file as a label list for the comparison (step 1 above).
std::vector<msec_val_pair> readForComparison(const std::string& path);
// Why a list cannot be compared, or "" (step 2 above).
std::string comparableProblem(const std::vector<msec_val_pair>& list, const std::string& path);
enum class WriteResult { Written, CannotOpen, CannotWrite };
// Creates or replaces path with text.
WriteResult writeReport(const std::string& path, const std::string& text);

// part / whole * 100 in the default notation with the given significant digits, "n/a" when whole is 0.
std::string percentText(float part, float whole, int precision);

// The totals of a directory run: one line per compared pair, then the two summary lines.
class EvalTotals {
public:
    void add(const std::string& name, const PairMeasures& m);
    std::string text() const;

private:
    std::ostringstream mLines;
    float mOk = 0.0f, mOkPercent = 0.0f, mLength = 0.0f;
    int mPairs = 0;  // pairs with compared time (the mean's divisor)
};

}  // namespace corviso
