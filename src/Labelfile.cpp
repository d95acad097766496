// Reader of label files (time, separator, text per line).
#include "Labelfile.h"

#include "Error.h"
#include "utilities.h"

#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace corviso {

namespace {

// The lines of a label stream, in file order, by the rules of Labelfile.h.
std::vector<msec_val_pair> readLabelLines(std::istream& in) {
    std::vector<msec_val_pair> labels;
    std::string line;
    // One number parser for all lines; the classic locale keeps "." the decimal point
    // whatever locale a program has set.
    std::istringstream number;
    number.imbue(std::locale::classic());

    while (std::getline(in, line)) {
        const std::string::size_type sep = line.find_first_of(" \t");
        const std::string::size_type comma = line.find(',');
        // A decimal comma in the time: only the first comma, and only when it belongs to the
        // time field, so commas inside label texts (probabilities such as 0,873) stay.
        if (comma != std::string::npos && (sep == std::string::npos || comma < sep)) line[comma] = '.';

        if (line.size() < 2 || line[0] == '#') continue;

        number.clear();
        number.str(line);
        float sec = 0.0f;
        if (!(number >> sec)) throw Error(ErrorKind::LabelFormat, "wrong format: ." + line + ".");
        labels.emplace_back(sec, sep == std::string::npos ? line : line.substr(sep + 1));
    }
    return labels;
}

}  // namespace

std::vector<msec_val_pair> readinLabelstream(std::istream& in) {
    std::vector<msec_val_pair> labels = readLabelLines(in);
    if (!labels.empty() && labels.front().sec != 0.0f) labels.insert(labels.begin(), msec_val_pair(0.0f, ""));
    return labels;
}

std::vector<msec_val_pair> readinLabelfile(const char* filename) {
    const std::string name = filename ? filename : "";
    std::ifstream in(name);
    if (!in.is_open()) throw Error(ErrorKind::Input, "File not found " + name, name);
    try {
        return readinLabelstream(in);
    } catch (const Error& e) {
        throw Error(e.kind(), e.what(), name);
    }
}

std::vector<float> readTimeStream(std::istream& in, const std::string& name) {
    std::vector<float> times;
    try {
        for (const msec_val_pair& label : readLabelLines(in)) times.push_back(label.sec);
    } catch (const Error& e) {
        throw Error(e.kind(), e.what(), name);
    }
    if (times.empty()) throw Error(ErrorKind::LabelFormat, "beatfile " + name + " contains no timelabels", name);
    // Blocks must follow one another from the start of the song; a time before its predecessor
    // would make a block of negative length.
    for (size_t i = 0; i < times.size(); ++i) {
        const float before = i == 0 ? 0.0f : times[i - 1];
        if (times[i] < before) {
            std::ostringstream why;
            why.imbue(std::locale::classic());
            why << "beatfile " << name << ": time " << times[i] << " s comes after " << before
                << " s; times must not decrease";
            throw Error(ErrorKind::LabelFormat, why.str(), name);
        }
    }
    return times;
}

std::vector<float> readTimeFile(const std::string& path) {
    std::ifstream in(path.c_str());
    if (!in) throw Error(ErrorKind::Input, "File not found " + path, path);
    return readTimeStream(in, path);
}

const char* labelReaderFailureName(ErrorKind kind) {
    return kind == ErrorKind::Input ? "IO Error" : "label format error";
}

std::string labelFileText(const std::string& keyText, const std::vector<LabelLine>& lines, bool showScores) {
    std::ostringstream out;
    out << "0\t" << keyText << "\n";
    for (const LabelLine& line : lines) {
        out << fixedDecimals(line.start, 3) << "\t";
        for (size_t j = 0; j < line.chords.size(); ++j) out << (j ? "/" : "") << line.chords[j];
        if (showScores) {
            out << " %% ";
            for (size_t j = 0; j < line.scores.size(); ++j) out << (j ? "/" : "") << fixedDecimals(line.scores[j], 3);
        }
        out << "\n";
    }
    return decimalComma(out.str());
}

}  // namespace corviso
