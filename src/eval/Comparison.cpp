// The evaluator's comparison of two chord label lists, its measures and totals.
#include "Comparison.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>

#include "ChordLab.h"

namespace corviso {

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

std::string number(float value, int precision) {
    std::ostringstream out;
    out << std::setprecision(precision) << value;
    return out.str();
}

}  // namespace

std::string enharmonic(const std::string& pitch) {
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

bool compareStyle(const std::string& s1, const std::string& s2) { return s1.substr(0, 3) == s2.substr(0, 3); }

bool compareChords(const std::string& c1, const std::string& c2) {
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

std::string printcfmatrix(const CFM& confusionmatrix, const std::set<std::string>& keys, MatrixMode mode) {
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
            if (mode == MatrixMode::Counts)
                out << cell->count;
            else
                out << cell->sec;
        }
        out << "\n";
    }
    out << "\n" << std::string(45, '*') << "\n";
    return out.str();
}

LabelComparison compareLabelLists(const std::vector<msec_val_pair>& v1, const std::vector<msec_val_pair>& v2,
                                  MatrixMode mode) {
    LabelComparison result;
    if (v1.size() < 2 || v2.size() < 2) return result;

    CFM matrix;
    std::set<std::string> keys;
    std::size_t pos1 = 0, pos2 = 0;
    float t = 0.0f;
    float sum = 0.0f;
    float wildcard = 0.0f;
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
        const bool isWildcard = val1 == kWildcard || val2 == kWildcard;
        if (isWildcard) wildcard += len;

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
        if (!isWildcard && pos1 != 0) {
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

    if (mode != MatrixMode::None) report << printcfmatrix(matrix, keys, mode);
    report << "\n";

    result.compared = true;
    result.difference = sum;
    result.wildcardSeconds = wildcard;
    result.report = report.str();
    return result;
}

PairMeasures pairMeasures(const std::vector<msec_val_pair>& first, const std::vector<msec_val_pair>& second,
                          const LabelComparison& c) {
    PairMeasures m;
    if (!c.compared || first.empty() || second.empty()) return m;
    m.length = std::min(first.back().sec, second.back().sec) - c.wildcardSeconds;
    m.hit = m.length - c.difference;
    return m;
}

std::vector<msec_val_pair> readForComparison(const std::string& path) {
    if (labelFileFormat(path) == LabelFileFormat::Lab) {
        const std::vector<ChordInterval> intervals = readLabFile(path);
        // Overlapping or empty intervals have no one chord at a time to compare.
        checkTimeline(intervals, path);
        return labToLabelList(intervals);
    }
    return readinLabelfile(path.c_str());
}

std::string comparableProblem(const std::vector<msec_val_pair>& v, const std::string& path) {
    if (v.size() < 2) return "Cannot compare: " + path + " holds fewer than two labels.";
    // A list whose times run backwards cannot be walked as a timeline (its segments would have
    // negative lengths).
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i].sec < v[i - 1].sec) {
            std::ostringstream out;
            out << "Cannot compare: " << path << " has labels out of time order (" << v[i].sec << " after "
                << v[i - 1].sec << ").";
            return out.str();
        }
    }
    return "";
}

WriteResult writeReport(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) return WriteResult::CannotOpen;
    out << text;
    out.close();
    return out.fail() ? WriteResult::CannotWrite : WriteResult::Written;
}

std::string percentText(float part, float whole, int precision) {
    // A share of nothing is not a number worth printing, and nan or inf would spoil every later sum.
    if (whole == 0.0f) return "n/a";
    return number(part / whole * 100, precision);
}

void EvalTotals::add(const std::string& name, const PairMeasures& m) {
    mOk += m.hit;
    mLength += m.length;
    // A pair without compared time has no hit percentage; it stays out of the mean.
    if (m.length != 0.0f) {
        mOkPercent += m.hit / m.length * 100;
        ++mPairs;
    }
    mLines << number(m.length, 4) << "\t" << percentText(m.hit, m.length, 4) << "\t" << name << "\n";
}

std::string EvalTotals::text() const {
    std::ostringstream out;
    out << mLines.str();
    out << number(mLength, 4) << "\t" << percentText(mOk, mLength, 4) << "\tgesamt\n";
    out << number(mLength, 4) << "\t" << (mPairs == 0 ? "n/a" : number(mOkPercent / mPairs, 4))
        << "\tgesamtprozent/anzFiles\n";
    return out.str();
}

}  // namespace corviso
