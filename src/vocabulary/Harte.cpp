// Harte chord labels: parsing into root, bass and semitones, and this toolkit's names in Harte.
#include "Harte.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "ChordVocabulary.h"

namespace corviso {

namespace {

using Bits = std::array<int, 12>;

// Semitones of each quality shorthand mir_eval knows, index = semitones above the root.
const std::map<std::string, Bits>& qualities() {
    // The ninths, elevenths and thirteenths carry the same notes as their seventh chords ("9"
    // equals "7"); their upper notes come in only through reduceQuality. The empty shorthand
    // serves labels with just a degree list, and parseHarte adds the root to it.
    static const std::map<std::string, Bits> q = {
        {"maj", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}},     {"min", {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"aug", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},     {"dim", {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"sus4", {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}},    {"sus2", {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"7", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},       {"maj7", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1}},
        {"min7", {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}},    {"minmaj7", {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"maj6", {1, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0}},    {"min6", {1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0}},
        {"dim7", {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}},    {"hdim7", {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0}},
        {"maj9", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1}},    {"min9", {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}},
        {"9", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},       {"min11", {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}},
        {"11", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},      {"maj13", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1}},
        {"min13", {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}},   {"13", {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}},
        {"1", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},       {"5", {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    return q;
}

// Shorthands the grammar allows but that have no notes ("C:aug7" parses, then fails).
bool grammarOnlyQuality(const std::string& q) { return q == "aug7" || q == "maj11"; }

// Extended qualities: the simpler quality and the degrees they add when reduced.
bool reduceQuality(std::string& quality, std::set<std::string>& degrees) {
    static const std::map<std::string, std::pair<std::string, std::vector<std::string>>> redux = {
        {"minmaj7", {"min", {"7"}}},        {"maj9", {"maj7", {"9"}}},
        {"min9", {"min7", {"9"}}},          {"9", {"7", {"9"}}},
        {"11", {"7", {"9", "11"}}},         {"13", {"7", {"9", "11", "13"}}},
        {"min11", {"min7", {"9", "11"}}},   {"maj13", {"maj7", {"9", "11", "13"}}},
        {"min13", {"min7", {"9", "11", "13"}}},
    };
    const auto it = redux.find(quality);
    if (it == redux.end()) return false;
    quality = it->second.first;
    // The set merges these with degrees already in the label, so "C:9(9)" still holds a single
    // "9".
    degrees.insert(it->second.second.begin(), it->second.second.end());
    return true;
}

int mod12(int v) { return ((v % 12) + 12) % 12; }

[[noreturn]] void fail(const std::string& label) { throw HarteError("not a Harte chord label: '" + label + "'"); }

// A degree as the grammar writes it: only flats or only sharps, then 1..13.
bool validDegree(const std::string& d) {
    std::size_t i = 0;
    if (i < d.size() && (d[i] == 'b' || d[i] == '#')) {
        const char m = d[i];
        while (i < d.size() && d[i] == m) ++i;
    }
    // The rest must match a listed number exactly, so mixed signs ("b#3" leaves "#3"), a lone "b",
    // "03" and "14" are all refused.
    const std::string n = d.substr(i);
    static const std::set<std::string> numbers = {"1", "2", "3",  "4",  "5",  "6", "7",
                                                  "8", "9", "10", "11", "12", "13"};
    return numbers.count(n) == 1;
}

// Semitones above the root of a valid degree, not folded: "b3" 3, "9" 14, "b1" -1.
int degreeSemitone(const std::string& d) {
    // Call this only after validDegree: std::stoi throws on text without a number, and that is no
    // HarteError, so isHarteLabel would not catch it. "bb7" is 11 - 2 = 9.
    static const int base[14] = {0, 0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17, 19, 21};
    int offset = 0;
    std::size_t i = 0;
    while (i < d.size() && (d[i] == 'b' || d[i] == '#')) offset += d[i++] == '#' ? 1 : -1;
    return base[std::stoi(d.substr(i))] + offset;
}

}  // namespace

unsigned HarteChord::mask() const {
    unsigned m = 0;
    for (int i = 0; i < 12; ++i)
        if (semitones[i] > 0) m |= 1u << i;
    return m;
}

HarteChord parseHarte(const std::string& label, bool reduceExtended) {
    HarteChord c;
    if (label == "N") return c;
    if (label == "X") {
        c.semitones.fill(-1);
        return c;
    }

    // Root: a letter A-G, then only flats or only sharps.
    if (label.empty() || label[0] < 'A' || label[0] > 'G') fail(label);
    // pos marks how far the label has been read. Each part moves it on, and text that no part
    // takes is caught by the check after the bass.
    std::size_t pos = 1;
    // Only the letter goes to notePitchClass, which accepts one accidental at most, while the loop
    // below takes a run of them: "Fbb" is 5 - 2 = 3. "C#b" stops at the 'b' and fails later.
    int root = notePitchClass(label.substr(0, 1));
    if (pos < label.size() && (label[pos] == 'b' || label[pos] == '#')) {
        const char m = label[pos];
        while (pos < label.size() && label[pos] == m) {
            root += m == '#' ? 1 : -1;
            ++pos;
        }
    }

    // Without a colon the chord is major; "C:(1,5)" has only the listed notes.
    std::string quality = "maj";
    std::set<std::string> degrees;
    if (pos < label.size() && label[pos] == ':') {
        ++pos;
        const std::size_t end = label.find_first_of("(/", pos);
        quality = label.substr(pos, (end == std::string::npos ? label.size() : end) - pos);
        pos = end == std::string::npos ? label.size() : end;
        // An empty quality passes for now because a degree list may follow. "aug7" and "maj11"
        // pass so that they get their own message further down.
        if (!quality.empty() && !qualities().count(quality) && !grammarOnlyQuality(quality)) fail(label);
        if (pos < label.size() && label[pos] == '(') {
            const std::size_t close = label.find(')', pos);
            if (close == std::string::npos) fail(label);
            const std::string list = label.substr(pos + 1, close - pos - 1);
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = list.find(',', start);
                std::string d = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                // The '*' of an omitted note is removed only for the check; d keeps it for the
                // summing loop. An empty item, as in "C:()" or after a trailing comma, is no valid
                // degree and fails.
                const std::string plain = !d.empty() && d[0] == '*' ? d.substr(1) : d;
                if (!validDegree(plain)) fail(label);
                degrees.insert(d);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            pos = close + 1;
        } else if (quality.empty()) {
            fail(label);  // "C:" or "C:/3": a colon needs a shorthand or a degree list
        }
    }
    int bass = 0;
    if (pos < label.size() && label[pos] == '/') {
        const std::string b = label.substr(pos + 1);
        if (!validDegree(b)) fail(label);
        bass = mod12(degreeSemitone(b));
        pos = label.size();
    }
    if (pos != label.size()) fail(label);
    // Must come before qualities().at(quality), which has no entry for these two and would throw
    // std::out_of_range, an error isHarteLabel does not catch.
    if (grammarOnlyQuality(quality)) throw HarteError("chord quality without notes: '" + label + "'");

    if (reduceExtended) reduceQuality(quality, degrees);
    Bits bits = qualities().at(quality);
    // Set before the degrees are summed, so "*1" can take the root away: "C:maj(*1)/3" keeps only
    // semitones 4 and 7, mask 0x90.
    bits[0] = 1;
    for (const std::string& d : degrees) {
        const bool omit = d[0] == '*';
        const int s = degreeSemitone(omit ? d.substr(1) : d);
        // Degrees above the octave count only when reduced; below it (b1) they wrap.
        if (s < 12 || reduceExtended) bits[mod12(s)] += omit ? -1 : 1;
    }
    // The sums can leave the range 0..1: "C:maj(3)" counts semitone 4 twice, and "C:maj(*b7)"
    // takes semitone 10 to -1.
    for (int& b : bits) b = b > 0 ? 1 : 0;
    // Done after the clamp, so the bass sounds even when the chord lacks it or a degree omits it:
    // "C:maj/2" turns 0x91 into 0x95. Without a '/' this is semitone 0, which undoes a "*1".
    bits[bass] = 1;

    c.root = mod12(root);
    c.bass = bass;
    c.semitones = bits;
    return c;
}

bool isHarteLabel(const std::string& label) {
    try {
        parseHarte(label);
        return true;
    } catch (const HarteError&) {
        return false;
    }
}

std::string harteLabel(int root, const std::string& typeName, bool flats) {
    ChordLabel c;
    c.root = root;
    c.quality = qualityIndex(typeName);
    // harteName would answer "N" for a bad root or quality, which reads as a real no-chord label,
    // so both are caught here first.
    if (c.quality < 0 || root < 0 || root > 11) return "";
    return harteName(c, flats);
}

std::string harteFromName(const std::string& name) {
    if (name == "X" || name == "*") return "X";
    ChordLabel c;
    if (!parseChordName(name, c)) return "";
    // Keep the name's own spelling of the root and the bass.
    const std::string harte = harteName(c, false);
    const std::string::size_type colon = harte.find(':');
    // Only the no-chord label comes back without a colon.
    if (colon == std::string::npos) return harte;
    // Same rule as in parseChordName, so the cut falls between root and quality. "BbMaj/D" formats
    // as "A#:maj/3", then "Bb" takes the place of "A#"; the bass is a degree and needs no
    // respelling.
    const std::string::size_type rootLength = name.size() >= 2 && (name[1] == '#' || name[1] == 'b') ? 2 : 1;
    return name.substr(0, rootLength) + harte.substr(colon);
}

}  // namespace corviso
