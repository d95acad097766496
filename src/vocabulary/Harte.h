// Harte chord labels: the syntax of reference annotations and of the MIREX chord evaluation
// (C. Harte, M. Sandler, S. Abdallah, E. Gomez, "Symbolic representation of musical chords:
// a proposed syntax for text annotations", ISMIR 2005), read exactly as the mir_eval library
// (version 0.7, mir_eval.chord.encode) reads it, and this toolkit's chord names written in it.
//
// Use:
//  1. corviso::HarteChord c = corviso::parseHarte("Bb:min7/b7");
//        c.root == 10, c.bass == 10 (semitones above the root), c.mask() == 0x489
//        (bits 0, 3, 7, 10: semitones above the root). Throws corviso::HarteError with a
//        message such as "not a Harte chord label: 'H:maj'" for text outside the grammar or
//        a quality mir_eval has no notes for ("C:aug7", "C:maj11").
//  2. parseHarte("N"): root -1, bass -1, no semitones (isNoChord());
//     parseHarte("X"): root -1, bass -1, every semitone -1 (isUnknown()), as mir_eval encodes it.
//  3. parseHarte("C:9"): mask() == 0x491, the ninth lies above the octave and is dropped;
//     parseHarte("C:9", true): extended qualities reduced and upper degrees folded into the
//     octave (mir_eval's reduce_extended_chords), mask() == 0x495.
//  4. corviso::isHarteLabel("C:(1,5)") == true, isHarteLabel("CMaj") == false.
//  5. corviso::harteLabel(10, "Maj7", true) == "Bb:7" (this toolkit's Maj7 is the dominant
//     seventh); harteLabel(0, "Min", false) == "C:min", harteLabel(0, "HDim7", false) == "C:hdim7";
//     an unknown type name gives "".
//  6. corviso::harteFromName("F#Min7") == "F#:min7", harteFromName("CMaj/E") == "C:maj/3" (an
//     inversion), harteFromName("N") == "N", harteFromName("CMaj/AMin") == "" (not one chord; the
//     caller picks an alternative).
// The names and qualities of this toolkit's chords are those of ChordVocabulary.h.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

namespace corviso {

// A label outside the Harte grammar (or a quality without notes).
class HarteError : public std::runtime_error {
public:
    explicit HarteError(const std::string& what) : std::runtime_error(what) {}
};

struct HarteChord {
    int root = -1;                  // pitch class of the root, 0 = C; -1 for N and X
    int bass = -1;                  // bass in semitones above the root, 0..11; -1 for N and X
    std::array<int, 12> semitones{};  // 1 = sounding, 0 = not, index = semitones above the root;
                                      // all -1 for X (unknown), all 0 for N

    bool isNoChord() const { return root < 0 && semitones[0] == 0; }
    bool isUnknown() const { return semitones[0] < 0; }
    // Bit i set when semitone i above the root sounds (0 for N and X).
    unsigned mask() const;
};

// Parses one Harte label; see Use 1-3. reduceExtended folds extended qualities (9, 11, 13)
// and upper degrees into one octave.
HarteChord parseHarte(const std::string& label, bool reduceExtended = false);

// Whether parseHarte accepts the label.
bool isHarteLabel(const std::string& label);

// Harte label of a chord of this toolkit's vocabulary: root pitch class 0..11 (spelled with
// flats when flats is true) and a quality name of ChordVocabulary.h ("Maj", "Min", "Maj7" =
// dominant seventh, "Min7", "MajMaj7", ...). "" for any other type name or root.
std::string harteLabel(int root, const std::string& typeName, bool flats);

// Harte label of one chord name as this toolkit writes it ("CMaj", "BbMin7", "CMaj/E", "N"),
// keeping the root's spelling; "X" and "*" give "X". "" when the text is not one such chord.
std::string harteFromName(const std::string& name);

}  // namespace corviso
