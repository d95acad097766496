// The chord vocabulary: one table of qualities, and chords read and written as names, Harte labels and
// lead-sheet symbols.
#include "ChordVocabulary.h"

#include "PitchName.h"

namespace corviso {

namespace {

// Guards the table lookups below that use c.quality. The no-chord label fails on its root of -1,
// although its quality 0 is a valid index. The bass is not checked.
bool validIndex(const ChordLabel& c) {
    return c.root >= 0 && c.root < 12 && c.quality >= 0 && c.quality < static_cast<int>(chordQualities().size());
}

// In C++ % keeps the sign of a negative operand, hence the extra +12: -2 stays -2, then becomes
// 10.
int mod12(int v) { return ((v % 12) + 12) % 12; }

// Harte degree of a bass that is no chord tone, by semitones above the root.
const char* const kPlainDegrees[12] = {"1", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"};

// Root, the quality's text and, for an inversion, '/' and the bass: "CMaj/E", "C/E".
std::string spelled(const ChordLabel& c, bool flats, const char* quality) {
    std::string name = pitchName(c.root, flats) + quality;
    if (c.bass >= 0) name += "/" + pitchName(c.bass, flats);
    return name;
}

}  // namespace

unsigned ChordQuality::mask() const {
    unsigned m = 0;
    for (int i : intervals) m |= 1u << i;
    return m;
}

const std::vector<ChordQuality>& chordQualities() {
    // Built once on the first call, so the returned reference stays valid from then on. Row
    // numbers are stored in ChordLabel::quality, so moving a row changes what existing labels
    // mean. harteName pairs intervals with degrees by position, so both lists of a row need the
    // same length.
    static const std::vector<ChordQuality> table = {
        {"Maj", "maj", "", {0, 4, 7}, {"1", "3", "5"}, true},
        {"Min", "min", "m", {0, 3, 7}, {"1", "b3", "5"}, true},
        {"Maj7", "7", "7", {0, 4, 7, 10}, {"1", "3", "5", "b7"}, true},
        {"Min7", "min7", "m7", {0, 3, 7, 10}, {"1", "b3", "5", "b7"}, true},
        {"MajMaj7", "maj7", "maj7", {0, 4, 7, 11}, {"1", "3", "5", "7"}, false},
        {"Maj6", "maj6", "6", {0, 4, 7, 9}, {"1", "3", "5", "6"}, false},
        {"Min6", "min6", "m6", {0, 3, 7, 9}, {"1", "b3", "5", "6"}, false},
        {"Dim", "dim", "dim", {0, 3, 6}, {"1", "b3", "b5"}, false},
        {"Aug", "aug", "aug", {0, 4, 8}, {"1", "3", "#5"}, false},
        {"Sus4", "sus4", "sus4", {0, 5, 7}, {"1", "4", "5"}, false},
        {"Sus2", "sus2", "sus2", {0, 2, 7}, {"1", "2", "5"}, false},
        {"HDim7", "hdim7", "m7b5", {0, 3, 6, 10}, {"1", "b3", "b5", "b7"}, false},
        {"Dim7", "dim7", "dim7", {0, 3, 6, 9}, {"1", "b3", "b5", "bb7"}, false},
    };
    return table;
}

int qualityIndex(const std::string& name) {
    const std::vector<ChordQuality>& q = chordQualities();
    for (size_t i = 0; i < q.size(); ++i)
        if (name == q[i].name) return static_cast<int>(i);
    return -1;
}

int harteQualityIndex(const std::string& shorthand) {
    const std::vector<ChordQuality>& q = chordQualities();
    for (size_t i = 0; i < q.size(); ++i)
        if (shorthand == q[i].harte) return static_cast<int>(i);
    return -1;
}

// No two rows share a mask, so row order does not matter here. The caller must settle the root
// first: the notes C E G A are Maj6 (0, 4, 7, 9) on C but Min7 (0, 3, 7, 10) on A.
int maskQualityIndex(unsigned mask, bool standardOnly) {
    const std::vector<ChordQuality>& q = chordQualities();
    for (size_t i = 0; i < q.size(); ++i)
        if ((q[i].standard || !standardOnly) && q[i].mask() == mask) return static_cast<int>(i);
    return -1;
}

std::vector<int> ChordLabel::pitchClasses() const {
    std::vector<int> pcs;
    if (!validIndex(*this)) return pcs;
    // Starts true when there is no separate bass, so that nothing is appended below. CMaj with
    // bass 4 finds it among 0, 4, 7 and stays at three tones; with bass 10 it gives 0, 4, 7, 10.
    bool bassIsTone = bass < 0;
    for (int i : chordQualities()[quality].intervals) {
        pcs.push_back((root + i) % 12);
        if (pcs.back() == bass) bassIsTone = true;
    }
    if (!bassIsTone) pcs.push_back(mod12(bass));
    return pcs;
}

int notePitchClass(const std::string& text) {
    static const int naturals[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    if (text.empty() || text.size() > 2 || text[0] < 'A' || text[0] > 'G') return -1;
    int pc = naturals[text[0] - 'A'];
    if (text.size() == 2) {
        if (text[1] == '#') ++pc;
        else if (text[1] == 'b') --pc;
        else return -1;
    }
    // An accidental can step over the octave: "Cb" is 0 - 1 = -1, folded to 11, and "B#" is 12,
    // folded to 0.
    return mod12(pc);
}

std::vector<std::string> chordAlternatives(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = text.find('/', start);
        const std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // The first part opens an alternative even when it is a bare note, as no chord precedes
        // it. A trailing '/' leaves an empty last part, which is no note and becomes an
        // alternative of its own.
        if (!out.empty() && notePitchClass(part) >= 0)
            out.back() += "/" + part;
        else
            out.push_back(part);
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

bool parseChordName(const std::string& text, ChordLabel& out) {
    if (text == "N") {
        out = ChordLabel();
        return true;
    }
    if (text.empty()) return false;
    const size_t rootLength = text.size() >= 2 && (text[1] == '#' || text[1] == 'b') ? 2 : 1;
    const int root = notePitchClass(text.substr(0, rootLength));
    if (root < 0) return false;
    const size_t slash = text.find('/', rootLength);
    // The whole text up to '/' must equal a table name. A bare "C" leaves an empty quality,
    // matches no row and is refused.
    const int quality = qualityIndex(text.substr(rootLength, slash == std::string::npos ? std::string::npos
                                                                                        : slash - rootLength));
    if (quality < 0) return false;
    int bass = -1;
    if (slash != std::string::npos) {
        // Takes all that follows the first '/', so a second one fails: in "CMaj/E/G" the bass text
        // is "E/G".
        bass = notePitchClass(text.substr(slash + 1));
        if (bass < 0) return false;
        if (bass == root) bass = -1;
    }
    out.root = root;
    out.quality = quality;
    out.bass = bass;
    return true;
}

std::string keyName(int root, bool minor, bool flats) {
    if (root < 0 || root > 11) return "";
    return pitchName(root, flats) + (minor ? " minor" : " major");
}

bool isKeyText(const std::string& text) {
    if (text == "-1") return true;
    // The size tests come first because size() is unsigned: for a shorter text the subtraction
    // would wrap and compare would throw.
    const std::string::size_type mode = text.size() >= 4 && text.compare(text.size() - 4, 4, "moll") == 0 ? 4
                                        : text.size() >= 3 && text.compare(text.size() - 3, 3, "dur") == 0 ? 3
                                                                                                         : 0;
    if (mode == 0 || text.size() - mode < 1) return false;
    std::string note = text.substr(0, text.size() - mode);
    if (note[0] >= 'a' && note[0] <= 'g') note[0] = static_cast<char>(note[0] - 'a' + 'A');
    return notePitchClass(note) >= 0;
}

std::string chordName(const ChordLabel& c, bool flats) {
    return validIndex(c) ? spelled(c, flats, chordQualities()[c.quality].name) : "N";
}

std::string harteName(const ChordLabel& c, bool flats) {
    if (!validIndex(c)) return "N";
    const ChordQuality& q = chordQualities()[c.quality];
    std::string name = pitchName(c.root, flats) + ":" + q.harte;
    if (c.bass >= 0) {
        const int interval = mod12(c.bass - c.root);
        const char* degree = kPlainDegrees[interval];
        // The chord's own degree replaces the plain one where the two differ: eight semitones are
        // "#5" in Aug instead of "b6", and nine are "bb7" in Dim7 instead of "6".
        for (size_t i = 0; i < q.intervals.size(); ++i)
            if (q.intervals[i] == interval) degree = q.degrees[i];
        name += std::string("/") + degree;
    }
    return name;
}

std::string chordSymbol(const ChordLabel& c, bool flats) {
    return validIndex(c) ? spelled(c, flats, chordQualities()[c.quality].symbol) : "N";
}

ChordLabel simplifiedChord(const ChordLabel& c, ChordReduction to) {
    if (!validIndex(c)) return c;
    const unsigned m = chordQualities()[c.quality].mask();
    const bool minor = !(m & (1u << 4)) && (m & (1u << 3));
    const char* name = minor ? "Min" : "Maj";
    if (to == ChordReduction::Sevenths) {
        if (m & (1u << 10)) name = minor ? "Min7" : "Maj7";
        else if ((m & (1u << 11)) && !minor) name = "MajMaj7";
    }
    ChordLabel out;
    out.root = c.root;
    // The names assigned above must stay in the table, or this would store -1 and the chord would
    // format as "N".
    out.quality = qualityIndex(name);
    return out;
}

ChordLabel transposedChord(const ChordLabel& c, int semitones) {
    if (c.isNoChord()) return c;
    ChordLabel out = c;
    out.root = mod12(c.root + semitones);
    // Without the test, the -1 that means no bass would turn into a note: -1 + 2 = 1. FMaj/A moved
    // by -7 gives root 10 and bass 2.
    if (c.bass >= 0) out.bass = mod12(c.bass + semitones);
    return out;
}

bool keySignatureFlats(int root, bool minor) {
    if (root < 0 || root > 11) return false;
    // Major keys with flats: F Bb Eb Ab Db Gb (Gb rather than F#, as the label file spells it).
    const int major = minor ? (root + 3) % 12 : root;
    // A minor key is judged by the major key three semitones up: D minor is 2 + 3 = 5, F major,
    // hence flats; A minor is 9 + 3 = 12, folded to 0, C major, hence none.
    switch (major) {
        case 1: case 3: case 5: case 6: case 8: case 10: return true;
        default: return false;
    }
}

}  // namespace corviso
