// The chord vocabulary of the toolkit: every chord quality with its name in this toolkit's labels, its
// Harte shorthand, its lead-sheet symbol and its tones, and one chord (root, quality, bass) read from and
// written as those three kinds of text. Both engines, the renderer, the evaluator and the plugins name
// chords through here.
//
// Use:
//  1. const corviso::ChordQuality& q = corviso::chordQualities()[2];
//        q.name "Maj7" (this toolkit's name of the dominant seventh), q.harte "7", q.symbol "7",
//        q.intervals {0, 4, 7, 10}, q.degrees {"1", "3", "5", "b7"}, q.mask() 0x491, q.standard true
//     The first four (Maj, Min, Maj7, Min7) are the default engine's types in its order; then MajMaj7
//     (major seventh), Maj6, Min6, Dim, Aug, Sus4, Sus2, HDim7 (half-diminished), Dim7.
//  2. corviso::qualityIndex("Min7") == 3, qualityIndex("min7") == -1 (names are case-sensitive),
//     corviso::harteQualityIndex("hdim7") == 11
//  3. corviso::ChordLabel c;
//     corviso::parseChordName("F#Min7/A", c) == true: c.root 6, c.quality 3, c.bass 9 (an inversion:
//        a bare note name after '/'); parseChordName("N", c): c.root -1 (no chord);
//     parseChordName("CMaj/AMin", c) == false (two alternative chords, not one), "CMaj9", "cmaj", "" too.
//  4. corviso::chordName(c, false) == "F#Min7/A"; chordName(c, true) == "GbMin7/A";
//     corviso::harteName(c, false) == "F#:min7/b3"; corviso::chordSymbol(c, false) == "F#m7/A";
//     the no-chord label gives "N" for all three.
//  5. c.pitchClasses() == {6, 9, 1, 4}: the chord tones, root first (the bass is one of them or added last).
//  6. corviso::simplifiedChord(c, corviso::ChordReduction::MajMin) == F#Min (quality 1, bass -1);
//     with ChordReduction::Sevenths F#Min7 stays; CHDim7 -> CMin7, CDim7 -> CMin, CSus4 -> CMaj.
//  7. corviso::transposedChord(c, -2) == EMin7/G; corviso::keySignatureFlats(0, true) == true (C minor:
//     three flats), keySignatureFlats(9, true) == false (A minor), keySignatureFlats(5, false) == true.
//
// Pitch classes: 0 = C, one semitone per step. Roots and bass notes are spelled with "#" or, with flats,
// "b" (PitchName.h). A quality index outside the table or a root outside 0..11 formats as "N".
#pragma once

#include <string>
#include <vector>

namespace corviso {

struct ChordQuality {
    const char* name;                  // in this toolkit's labels: "Maj", "Min", "Maj7", "MajMaj7", ...
    const char* harte;                 // Harte shorthand: "maj", "min", "7", "maj7", ...
    const char* symbol;                // lead-sheet suffix: "", "m", "7", "maj7", "m7b5", ...
    std::vector<int> intervals;        // semitones above the root, ascending, root (0) first
    std::vector<const char*> degrees;  // the Harte degree of each interval: "1", "b3", "#5", "bb7"
    bool standard;                     // one of the default engine's four types

    // Bit i set for each interval i.
    unsigned mask() const;
};

// The whole vocabulary, in a fixed order (see Use 1); an index into it names a quality.
const std::vector<ChordQuality>& chordQualities();
// The index of the quality with this toolkit's name, or -1.
int qualityIndex(const std::string& name);
// The index of the quality with this Harte shorthand, or -1.
int harteQualityIndex(const std::string& shorthand);
// The index of the quality whose tones are exactly these (bit i = semitone i above the root), or -1;
// standardOnly looks at the default engine's four types only.
int maskQualityIndex(unsigned mask, bool standardOnly = false);

// One chord: a quality on a root, optionally over another bass note; root -1 is "no chord".
struct ChordLabel {
    int root = -1;     // 0..11
    int quality = 0;   // index into chordQualities()
    int bass = -1;     // pitch class of the bass when it is not the root (an inversion), else -1

    bool isNoChord() const { return root < 0; }
    // The chord tones (root first, then ascending intervals), with a bass that is no chord tone last;
    // empty for no chord.
    std::vector<int> pitchClasses() const;
};

// Reads one chord as this toolkit writes it: a note name (A-G, then one optional '#' or 'b'), a quality
// name, and optionally '/' and the bass's note name; "N" is no chord. A bass equal to the root is
// dropped. False (out untouched) for anything else.
bool parseChordName(const std::string& text, ChordLabel& out);
// The alternatives of a label file's chord text, split at '/', where a bare note name after '/' stays with
// the chord before it as its bass: "CMaj/AMin" -> {"CMaj", "AMin"}, "CMaj/E/AMin" -> {"CMaj/E", "AMin"},
// "N" -> {"N"}; "" -> {""}.
std::vector<std::string> chordAlternatives(const std::string& text);
// Pitch class of a note name "C", "F#", "Bb" (one optional accidental, nothing after it), or -1.
int notePitchClass(const std::string& text);

// Keys. keyName(2, false, false) == "D major", keyName(10, true, true) == "Bb minor"; "" for a root
// outside 0..11. isKeyText: the key line of a label file, "-1" (no key) or a note name (its letter in
// either case) followed by "dur" or "moll": "Cdur", "F#moll", "amoll"; not "CMaj", "dur", "Hdur".
std::string keyName(int root, bool minor, bool flats);
bool isKeyText(const std::string& text);

// Smaller vocabularies a chord can be reduced to, as chord data sets compare them: MajMin keeps major and
// minor triads, Sevenths those and the dominant, minor and major sevenths; neither keeps an inversion's bass.
// A chord is read by its third (a major third, else a minor one; no third at all, as sus2/sus4, counts
// as major) and, for Sevenths, its seventh (b7 or 7; the diminished seventh bb7 is none).
enum class ChordReduction { MajMin, Sevenths };
ChordLabel simplifiedChord(const ChordLabel& c, ChordReduction to);
// The chord moved by semitones (any integer; root and bass mod 12); no chord stays no chord.
ChordLabel transposedChord(const ChordLabel& c, int semitones);
// Whether the key signature of this key holds flats (minor keys by their relative major): F, Bb, Eb, Ab,
// Db, Gb major; D, G, C, F, Bb, Eb minor. Unlike the label file's rule (flatkey of the root, any mode).
bool keySignatureFlats(int root, bool minor);

std::string chordName(const ChordLabel& c, bool flats);    // "CMaj", "BbMin7", "CMaj/E", "N"
std::string harteName(const ChordLabel& c, bool flats);    // "C:maj", "Bb:min7", "C:maj/3", "N"
std::string chordSymbol(const ChordLabel& c, bool flats);  // "C", "Bbm7", "C/E", "N"

}  // namespace corviso
