#include "ChordNames.h"

#include "Harte.h"

namespace corvisovamp {

namespace {

const char* const kSharp[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const kFlat[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
const char* const kMusician[4] = {"", "m", "7", "m7"};
const char* const kTypeNames[4] = {"Maj", "Min", "Maj7", "Min7"};  // the engines' type names

}  // namespace

std::string chordLabel(int root, int type, bool flats, bool harte) {
    if (root < 0 || root > 11 || type < 0 || type > 3) return "N";
    if (harte) return corviso::harteLabel(root, kTypeNames[type], flats);
    return std::string(flats ? kFlat[root] : kSharp[root]) + kMusician[type];
}

int triadType(int type) { return type == 2 ? 0 : type == 3 ? 1 : type; }

std::string keyLabel(int root, bool minor, bool flats) {
    if (root < 0 || root > 11) return "N";
    return std::string(flats ? kFlat[root] : kSharp[root]) + (minor ? " minor" : " major");
}

}  // namespace corvisovamp
