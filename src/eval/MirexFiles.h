// --mirex of corviso_eval on files: one pair of chord files scored, and the table of scores.
//
// Use:
//  1. MirexScores s = scoreChordFiles("out/a.txt", "ref/a.lab");
//        both files may be label files or Harte .lab files (see ChordLab.h); the reference gives the
//        span, a recognised label file's last chord lasts until the reference ends. A pair that cannot
//        be scored throws MirexError with the whole message, one or more lines without the last line
//        end, e.g. "File not found out/a.txt", "ref/a.lab line 3: not a Harte chord label: 'Cmaj'\n
//        Cannot score ref/a.lab.", "out/a.txt: 'Foo' at 2.5 s is not a chord\nCannot score out/a.txt:
//        it is neither a label file nor a Harte .lab file.", "Cannot score out/a.txt against
//        ref/a.lab: chord segments overlap in the reference.", "wrong format: .x 1,5.\nCannot score
//        out/a.txt: it is neither a label file nor a Harte .lab file.". Nothing is printed.
//  2. MirexTable table(4);                    // the widest song name, at least 4 ("song")
//     table.row("a.lab", s);                  // "a.lab   0.9167  ...  30.0"
//     table.total(totals, 2);                 // the "total" line and "1 of 2 songs scored; ..."
//     table.text() is the head line, the rows, the total and the count line.
#pragma once

#include <sstream>
#include <string>

#include "MirexScore.h"

namespace corviso {

MirexScores scoreChordFiles(const std::string& recognised, const std::string& reference);

class MirexTable {
public:
    explicit MirexTable(std::size_t nameWidth);
    void row(const std::string& name, const MirexScores& s);
    void total(const MirexTotals& totals, std::size_t pairs);
    std::string text() const { return mOut.str(); }

private:
    void line(const std::string& name, const double values[10], double seconds);
    std::size_t mWidth;
    std::ostringstream mOut;
};

}  // namespace corviso
