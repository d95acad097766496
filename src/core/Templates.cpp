// The chord template file: one writer, one reader, and the analyzer's types with file templates.
#include "Templates.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>

#include "Settings.h"
#include "utilities.h"

namespace {

// A name with a blank would be split by readTemplates into a name and a stray value, and one
// starting with '#' would be skipped as a comment.
bool storableName(const std::string& name) {
    return !name.empty() && name[0] != '#' && name.find_first_of(" \t\r\n\f\v") == std::string::npos;
}

// A decimal number with a point, finite and not negative; false for anything else.
bool parseValue(const std::string& field, float& value) {
    // The character check keeps out forms strtof accepts, such as "inf", "nan" and "0x1p3"; the
    // end check below catches "1-2", where strtof stops after the 1.
    if (field.empty() || field.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtof(field.c_str(), &end);
    return end == field.c_str() + field.size() && errno != ERANGE && std::isfinite(value) && value >= 0.0f;
}

}  // namespace

std::string templatesText(const PCPM& templates, std::vector<std::string>* skipped) {
    std::ostringstream out;
    // The classic locale gives a decimal point and no digit grouping whatever global locale the
    // program has set; parseValue accepts no comma.
    out.imbue(std::locale::classic());
    out << "# corviso chord templates: type name, then 12 values for the semitones 0 (root) to 11\n";
    out.precision(9);
    for (const auto& entry : templates) {
        if (!storableName(entry.first)) {
            if (skipped) skipped->push_back(entry.first);
            continue;
        }
        out << entry.first;
        for (int i = 0; i < PCPLEN; ++i) out << ' ' << entry.second.pcp[i];
        out << '\n';
    }
    return out.str();
}

// Names left out are in skipped even when the save then throws, because the text is built before
// saveFile runs.
void saveTemplates(const PCPM& templates, const std::string& path, std::vector<std::string>* skipped) {
    // The one save of every writer: a temporary of this process, listed for removal on a signal, on disk
    // before it is renamed over path.
    const int status = saveFile(templatesText(templates, skipped), path, nullptr);
    if (status == 1) throw TemplateError("Unable to open file " + path);
    if (status != 0) throw TemplateError("Unable to write file " + path);
}

PCPM readTemplates(const std::string& path) {
    std::ifstream in(path);
    if (!in.is_open()) throw TemplateError("File not found " + path);
    PCPM result;
    std::string line;
    // Comment and blank lines count too, so the number in an error is the line's place in the
    // file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string name;
        if (!(fields >> name) || name[0] == '#') continue;
        const std::string where = path + " line " + std::to_string(number) + ": ";
        float values[PCPLEN];
        std::string field;
        int count = 0;
        bool bad = false;
        while (fields >> field) {
            // Counting goes on past the twelfth field while storing stops there, so a line with 13
            // numbers is refused without writing beyond values.
            if (count < PCPLEN && !parseValue(field, values[count])) bad = true;
            ++count;
        }
        if (bad || count != PCPLEN)
            throw TemplateError(where + "expected a chord type name and 12 numbers (not negative, decimal point)");
        if (result.count(name)) throw TemplateError(where + "type " + name + " given twice");
        result[name] = PCP(values);
    }
    // A file of comments and blank lines alone ends up here, as does an empty one.
    if (result.empty()) throw TemplateError(path + " holds no templates");
    return result;
}

// Starts from the standard types and overwrites matches in place, so their number and order do not
// depend on the file.
std::vector<Chordtype> chordtypesWith(const PCPM& templates, std::vector<std::string>* unused) {
    std::vector<Chordtype> types = standardChordtypes();
    for (const auto& entry : templates) {
        bool known = false;
        for (Chordtype& t : types) {
            if (t.name == entry.first) {
                t = Chordtype(entry.second, entry.first);
                known = true;
            }
        }
        if (!known && unused) unused->push_back(entry.first);
    }
    return types;
}

// Entries already in settings.templates under other names stay; one of the same name is
// overwritten.
std::vector<std::string> applyTemplates(const PCPM& learned, corviso::Settings& settings) {
    std::vector<std::string> ignored;
    for (const auto& entry : learned) {
        bool known = false;
        for (const Chordtype& t : standardChordtypes()) known = known || t.name == entry.first;
        if (!known) {
            ignored.push_back(entry.first);
            continue;
        }
        // The reference binds only while PCPLEN is the 12 of Settings::templates; changing one
        // alone stops the compile.
        std::array<float, PCPLEN>& values = settings.templates[entry.first];
        std::copy(entry.second.pcp, entry.second.pcp + PCPLEN, values.begin());
    }
    return ignored;
}
