// A stored analysis read back for the writers, and the chords a user corrected laid over it.
//
// Use:
//  1. corviso::Result r = corviso::serve::resultFromJson(text);   // the text jsonText(r) wrote
//        r.seconds 240.0, r.engine Accurate, r.key {root 9, minor true}, r.beats {0.48, 0.98, ...},
//        r.segments[0] {0.0, 2.1, {{9, "Min", 91.3}}}: each segment keeps its best chord only.
//        Throws std::runtime_error("stored result unreadable: ...") for text that is not such a file.
//  2. std::string error = corviso::serve::applyEdits(r, edits);   // edits: the JSON the page sends,
//        {"segments": [{"start": 0, "end": 2.1, "chord": "AMin"}, {"start": 2.1, ...}, ...]}
//        "" and r.segments replaced by them; else the reason, e.g. "segment 3: unknown chord 'Hmaj'",
//        "segment 2 starts before segment 1 ends", and r untouched. Chords are this toolkit's names
//        (ChordVocabulary.h: "F#Min7", "CMaj/E", "N"); times in seconds within [0, duration].
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Result.h"

namespace corviso {
namespace serve {

Result resultFromJson(const std::string& text);
std::string applyEdits(Result& r, const nlohmann::json& edits);

}  // namespace serve
}  // namespace corviso
