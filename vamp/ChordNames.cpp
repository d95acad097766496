/*
 * Turns root, type and bass numbers into the text of a label, leaving spelling and notation to the
 * vocabulary functions. The triad reduction works on the same type indices, so its result can be
 * passed on as the type of a label.
 */
#include "ChordNames.h"

#include "ChordVocabulary.h"

using namespace corviso;

namespace corvisovamp {

std::string chordLabel(int root, int type, bool flats, bool harte, int bass) {
    corviso::ChordLabel c;
    c.root = root;
    c.quality = type;
    c.bass = bass;
    return harte ? corviso::harteName(c, flats) : corviso::chordSymbol(c, flats);
}

// Builds a bit mask of the first three intervals and looks up its quality: 0, 4, 7 gives 1 + 16 +
// 128 = 145. Types out of range, chords of three notes or fewer and masks without a match come
// back unchanged.
int triadType(int type) {
    const std::vector<corviso::ChordQuality>& q = corviso::chordQualities();
    if (type < 0 || type >= static_cast<int>(q.size()) || q[type].intervals.size() <= 3) return type;
    unsigned triad = 0;
    for (size_t i = 0; i < 3; ++i) triad |= 1u << q[type].intervals[i];
    const int found = corviso::maskQualityIndex(triad);
    return found < 0 ? type : found;
}

std::string keyLabel(int root, bool minor, bool flats) {
    const std::string name = corviso::keyName(root, minor, flats);
    return name.empty() ? "N" : name;
}

}  // namespace corvisovamp
