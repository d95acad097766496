// Harte .lab files and chord timelines made from label files.
#include "ChordLab.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ChordVocabulary.h"
#include "Harte.h"
#include "PitchName.h"

namespace corviso {

namespace {

// A time as a .lab file writes it: digits with an optional decimal point and exponent, no
// comma. Returns false for anything else.
bool parseTime(const std::string& field, double& value) {
    if (field.empty() || field.find(',') != std::string::npos) return false;
    const char* begin = field.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    if (end != begin + field.size()) return false;
    // strtod also reads "inf", "nan" and hexadecimal numbers; a time is digits.
    for (char c : field)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return false;
    return std::isfinite(value);
}

// Splits a line at runs of blanks and tabs into at most three fields (the third is the rest of
// the line, trailing white space removed).
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    const char* ws = " \t\r\n\f\v";
    std::size_t pos = line.find_first_not_of(ws);
    while (pos != std::string::npos && out.size() < 2) {
        const std::size_t end = line.find_first_of(ws, pos);
        out.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : line.find_first_not_of(ws, end);
    }
    if (pos != std::string::npos) {
        const std::size_t last = line.find_last_not_of(ws);
        out.push_back(line.substr(pos, last + 1 - pos));
    }
    return out;
}

bool isContent(const std::string& line) {
    return !line.empty() && line[0] != '#' && line.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

// The Harte label of a label text, "" when it names no chord.
std::string chordOfText(const std::string& text) {
    // Probabilities follow the chords after a blank (" %% 91,250/80,125").
    const std::string chords = text.substr(0, text.find_first_of(" \t\r"));
    if (chords.empty()) return "N";
    if (isHarteLabel(chords)) return chords;
    return harteFromName(chordAlternatives(chords)[0]);
}

std::string formatSeconds(double s) {
    std::ostringstream out;
    out << s;
    return out.str();
}

// This toolkit's name of a Harte chord where it has one, else the Harte text.
std::string labelName(const std::string& harte) {
    const HarteChord c = parseHarte(harte);
    if (c.isNoChord()) return "N";
    if (c.isUnknown()) return "*";
    // The default engine's four types only: the built-in comparison knows no other names.
    const int quality = maskQualityIndex(c.mask(), true);
    if (quality < 0) return harte;
    // The written root when it is a plain name (C, Db, F#), else its sharp name.
    const std::size_t rootEnd = harte.find_first_of(":/");
    std::string root = harte.substr(0, rootEnd);
    if (root.size() > 2) root = pitchName(c.root, false);
    return root + chordQualities()[quality].name;
}

}  // namespace

LabelFileFormat labelFileFormat(const std::string& path) {
    const std::string ext = ".lab";
    if (path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
        return LabelFileFormat::Lab;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!isContent(line)) continue;
        const std::vector<std::string> f = fields(line);
        double a = 0, b = 0;
        return f.size() == 3 && parseTime(f[0], a) && parseTime(f[1], b) ? LabelFileFormat::Lab : LabelFileFormat::Txt;
    }
    return LabelFileFormat::Txt;
}

std::vector<ChordInterval> readLabFile(const std::string& path) {
    std::ifstream in(path);
    if (!in.is_open()) throw LabFormatError("File not found " + path);
    std::vector<ChordInterval> out;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!isContent(line)) continue;
        const std::string where = path + " line " + std::to_string(number) + ": ";
        const std::vector<std::string> f = fields(line);
        ChordInterval iv;
        if (f.size() != 3 || !parseTime(f[0], iv.start) || !parseTime(f[1], iv.end)) {
            const bool comma = !f.empty() && (f[0].find(',') != std::string::npos ||
                                              (f.size() > 1 && f[1].find(',') != std::string::npos));
            throw LabFormatError(where + "expected 'start end label' with times in seconds (decimal point" +
                                 (comma ? ", not a comma" : "") + "): ." + line + ".");
        }
        if (iv.start < 0 || iv.end < iv.start)
            throw LabFormatError(where + "the interval " + f[0] + " to " + f[1] + " runs backwards or before 0");
        if (iv.end > kLongestLabSeconds)
            throw LabFormatError(where + "the time " + f[1] + " lies beyond 24 hours (" +
                                 formatSeconds(kLongestLabSeconds) + " s); it cannot be a time in the song");
        iv.line = number;
        iv.label = f[2];
        try {
            parseHarte(iv.label);
        } catch (const HarteError& e) {
            throw LabFormatError(where + e.what());
        }
        out.push_back(iv);
    }
    return out;
}

std::vector<ChordInterval> txtTimeline(const std::vector<msec_val_pair>& labels, const std::string& name,
                                       bool asEstimate, double refEnd) {
    std::vector<ChordInterval> out;
    std::size_t first = !labels.empty() && labels[0].sec == 0.0f && isKeyText(labels[0].val) ? 1 : 0;
    for (std::size_t i = first; i < labels.size(); ++i) {
        const bool last = i + 1 == labels.size();
        const double start = labels[i].sec;
        if (start > kLongestLabSeconds)
            throw LabFormatError(name + ": '" + labels[i].val + "' at " + formatSeconds(start) +
                                 " s lies beyond 24 hours (" + formatSeconds(kLongestLabSeconds) +
                                 " s); it cannot be a time in the song");
        const std::string harte = chordOfText(labels[i].val);
        if (last) {
            // The end of the file; an estimate's last chord lasts until the reference ends.
            if (asEstimate && !harte.empty() && refEnd > start) out.push_back({start, refEnd, harte});
            break;
        }
        if (harte.empty())
            throw LabFormatError(name + ": '" + labels[i].val + "' at " + formatSeconds(start) +
                                 " s is not a chord");
        const double end = labels[i + 1].sec;
        if (end > start) out.push_back({start, end, harte});
    }
    return out;
}

void checkTimeline(const std::vector<ChordInterval>& intervals, const std::string& path) {
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        const ChordInterval& iv = intervals[i];
        const std::string where = path + " line " + std::to_string(iv.line) + ": the interval " +
                                  formatSeconds(iv.start) + " to " + formatSeconds(iv.end);
        if (!(iv.end > iv.start)) throw LabFormatError(where + " has no length");
        if (i > 0 && iv.start < intervals[i - 1].end)
            throw LabFormatError(where + " overlaps the one before it (" + formatSeconds(intervals[i - 1].start) +
                                 " to " + formatSeconds(intervals[i - 1].end) + ")");
    }
}

std::vector<msec_val_pair> labToLabelList(const std::vector<ChordInterval>& intervals) {
    std::vector<msec_val_pair> out;
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        const ChordInterval& iv = intervals[i];
        if (i == 0 && iv.start > 0) out.emplace_back(0.0f, "N");
        out.emplace_back(static_cast<float>(iv.start), labelName(iv.label));
        const bool gap = i + 1 < intervals.size() && intervals[i + 1].start > iv.end;
        if (gap || i + 1 == intervals.size()) out.emplace_back(static_cast<float>(iv.end), "N");
    }
    return out;
}

}  // namespace corviso
