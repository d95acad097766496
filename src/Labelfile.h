// Label files: one time-stamped text per line, "time<separator>text".
//
// The one reader of label files for the analyzer, the trainer and the evaluator, and the one writer of
// recognised label files (labelFileText). Use:
//  1. std::vector<msec_val_pair> labels = readinLabelfile("songs/a.txt");
//        a file that cannot be opened throws corviso::Error of kind Input, what() "File not found
//        songs/a.txt"; a line that does not start with a number throws kind LabelFormat, what()
//        "wrong format: .<line>.", path() the file. Nothing is printed: the caller shows the message.
//  2. labels[i].sec  (e.g. 1.25f)   start time of the label, in seconds
//     labels[i].val  (e.g. "CMaj")  the label text, exactly as after the separator
//  3. readTimeFile("beats/a.txt") == {0.0f, 0.52f, 1.04f}: only the times, checked (see below).
//  4. A non-empty list always starts at time 0: when the file's first label is later, a label
//     (0, "") is put in front of it. Times are kept in file order, never sorted or checked.
//
// Line rules: a line ends at '\n' (a '\r' before it stays in the text); lines shorter than two
// characters and lines starting with '#' are ignored; the separator is the first blank or tab;
// the time may use a decimal comma (the first comma of the line is read as a point when it lies
// before the separator, or when there is no separator). Examples, \t being a tab:
//     "1,5\tCMaj" -> (1.5, "CMaj")      "1.5\t2.0\tCMaj" -> (1.5, "2.0\tCMaj")
//     "1.5\t0,9"  -> (1.5, "0,9")       "42"            -> (42, "42")
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "Error.h"

namespace corviso {

class msec_val_pair {
public:
    float sec = 0.0f;  // start time in seconds (despite the record's name)
    std::string val;   // label text

    msec_val_pair() = default;
    msec_val_pair(float s, const std::string& v) : sec(s), val(v) {}
};

// One line of a recognised label file: start in seconds, chord names best first, and their scores.
struct LabelLine {
    double start = 0.0;                // e.g. 2.1
    std::vector<std::string> chords;   // e.g. {"FMaj", "AMin"}
    std::vector<double> scores;        // e.g. {91.25, 80.125}, as many as chords
};

// The label file the recognisers write: "0<TAB>keyText" ("-1" when no key is known), then per line
// "start<TAB>chord1/chord2" and, with showScores, " %% score1/score2"; times and scores with three
// decimals and a decimal comma. E.g. keyText "Cdur", {0.0, {"CMaj"}, {91.25}}, true ->
// "0\tCdur\n0,000\tCMaj %% 91,250\n".
std::string labelFileText(const std::string& keyText, const std::vector<LabelLine>& lines, bool showScores);

// Reads a whole label file; see the rules above.
std::vector<msec_val_pair> readinLabelfile(const char* filename);

// The same rules applied to an open stream (readinLabelfile uses it after opening the file).
std::vector<msec_val_pair> readinLabelstream(std::istream& in);

// The one reader of time and beat files (block starts for the analyzer, both engines and the trainer):
// the start times of the lines, in seconds and file order, read by the rules above, e.g. "0\t1\n0,5\t1\n"
// -> {0, 0.5}. Failures throw corviso::Error (Error.h) with the whole message and path() NAME, printing
// nothing: a file that cannot be opened, kind Input, "File not found NAME"; kind LabelFormat for no time
// ("beatfile NAME contains no timelabels"), a negative time or one before its predecessor ("beatfile
// NAME: time 1 s comes after 3 s; times must not decrease") or a bad line ("wrong format: .<line>.").
// Equal times are kept (they make an empty block).
std::vector<float> readTimeFile(const std::string& path);
// The same for text already in memory; name stands for the file in the messages.
std::vector<float> readTimeStream(std::istream& in, const std::string& name);

// The short name the programs print after a reader's message: "IO Error" for kind Input (a file that
// cannot be opened), "label format error" for the others.
const char* labelReaderFailureName(ErrorKind kind);

}  // namespace corviso
