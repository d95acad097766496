/*
 * Checks a chord candidate against the chord vocabulary and spells its name, joining root and type
 * directly when the type, such as a learned template's, is not in it.
 */
#include "Result.h"

#include "PitchName.h"

namespace corviso {

bool Candidate::vocabularyChord(ChordLabel& out) const {
    const int quality = qualityIndex(type);
    if (root < 0 || root > 11 || quality < 0) return false;
    out.root = root;
    out.quality = quality;
    out.bass = bass == root ? -1 : bass;
    return true;
}

std::string Candidate::name(bool flats) const {
    if (root < 0) return "N";
    ChordLabel c;
    if (vocabularyChord(c)) return chordName(c, flats);
    return pitchName(root, flats) + type;
}

}  // namespace corviso
