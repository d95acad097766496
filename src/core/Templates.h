// Chord templates in a file: what corviso_train learns, for corviso --templates to use.
//
// File format (text, one chord type per line):
//     # corviso chord templates: type name, then 12 values for the semitones 0 (root) to 11
//     Maj 1 0.0213 0.0371 0.0455 0.612 0.0804 0.0262 0.731 0.0398 0.0441 0.0322 0.0596
//     Min7 1 0.0301 0.0412 0.577 0.0352 0.0711 0.0297 0.694 0.0503 0.0391 0.488 0.0349
// Fields are separated by blanks or tabs; lines starting with '#' and blank lines are ignored.
// The name is the chord type as it follows the root in a chord label ("Maj" in "CMaj"); values are
// decimal numbers (point, not comma), finite and not negative, root first, the largest usually 1.
//
// Use:
//  1. std::string text = templatesText(learned);   // learned: PCPM from learn(); types in name
//        order, values with 9 significant digits (a float reads back to the same float). Types
//        whose names cannot stand in the file (empty, or holding a blank, tab, CR, or '#' at the
//        start) are left out and listed in *skipped.
//  2. saveTemplates(learned, "maj.tpl");  // saveFile (utilities.h): a temporary beside it renamed over it, so a failed run
//        leaves no half-written file; throws TemplateError("Unable to open file maj.tpl") or ("Unable to write file maj.tpl").
//  3. PCPM t = readTemplates("maj.tpl");  // throws TemplateError naming the file and line, e.g.
//        "maj.tpl line 3: expected a chord type name and 12 numbers", "... type Maj given twice",
//        "File not found maj.tpl", "maj.tpl holds no templates".
//  4. std::vector<Chordtype> types = chordtypesWith(t, &unused);
//        the built-in "Maj", "Min", "Maj7", "Min7" in that order, each replaced by the file's
//        template of the same name; names the analyzer has no type for go to *unused.
//        Chordsequence cs(track, key, types) then matches with them.
//  5. std::vector<std::string> ignored = applyTemplates(t, settings);   // settings.templates["Maj"] = the
//        file's Maj, ...; ignored: the file's other names ("Sus4")
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "Chordtype.h"
#include "Settings.h"

namespace corviso {

struct Settings;

class TemplateError : public std::runtime_error {
public:
    explicit TemplateError(const std::string& what) : std::runtime_error(what) {}
};

std::string templatesText(const PCPM& templates, std::vector<std::string>* skipped = nullptr);
void saveTemplates(const PCPM& templates, const std::string& path, std::vector<std::string>* skipped = nullptr);
PCPM readTemplates(const std::string& path);
std::vector<Chordtype> chordtypesWith(const PCPM& templates, std::vector<std::string>* unused = nullptr);

// The file's templates of the analyzer's own types into settings.templates (--templates, the Python
// module's templates=); returns the names of the other types, left out, in name order.
std::vector<std::string> applyTemplates(const PCPM& learned, Settings& settings);

}  // namespace corviso
