// Chord vocabulary and chord matching.
//
// A Chordtype is a named 12-bin template relative to root 0; a Chord places it on a root; a
// ChordProb pairs a chord with a score or prior weight. guessChord matches a pitch class
// profile against candidate chords by template matching with the L1 distance (after
// Fujishima, "Realtime chord recognition of musical sound", ICMC 1999) and returns the best.
//
// Use:
//  1. std::vector<Chordtype> types = standardChordtypes();  // "Maj", "Min", "Maj7", "Min7"
//  2. std::vector<ChordProb> best = guessChord(profile, types, 1.0f, 8);
//     best[0].mChord.tostring() == "CMaj", best[0].mProbability == 100.0 (perfect fit)
//  3. With a key: std::vector<ChordProb> cands = keyChords(Key(0, "dur"));  // 11 chords,
//     weights 1.0 / 0.99 / 0.98;  best = guessChord(profile, cands, 1.0f, 8);
//  4. Chord c(types[0], 10);  c.fullname(true) == "BbMaj", c.tostring() == "A#Maj"
//     c == Chord(types[2], 10) (Maj and Maj7 on one root count as the same chord)
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Key.h"
#include "PCP.h"

namespace corviso {

class Chordtype {
public:
    std::string name;  // e.g. "Maj"; key detection uses "dur" and "moll"

    // Empty name, all-zero template.
    Chordtype();
    // 0/1 template: 1.0 at the listed intervals (semitones above the root), counts 1.0. The
    // template is stored relative to root 0 whatever root is given.
    Chordtype(const int* intervals, int intervallength, std::string nname, int root);
    // Copies the template (both arrays) and the name.
    Chordtype(const PCP& npcp, const std::string& nname);

    // The template placed on root: value (root + i) mod 12 is template value i. Root 0 returns
    // the stored profile with its counts; other roots carry counts of 1.0.
    PCP getpcp(int root) const;
    // Name, line break, the template table.
    std::string tostring() const;

private:
    PCP pcp;  // template relative to root 0, e.g. pcp.pcp[7] == 0.39 (fifth) for "Maj"
};

class Chord {
public:
    // Default chord type (empty name), root 0.
    Chord();
    Chord(const Chordtype& ct, int root);

    int getroot() const;                      // e.g. 0
    Chordtype getchordtype() const;           // a copy of the type
    const Chordtype& chordtype() const;       // the type, without copying
    std::string getname() const;              // type name only, e.g. "Maj7"
    std::string tostring() const;             // sharp root name + type name, e.g. "C#Min7"
    std::string fullname(bool flats) const;   // e.g. "BbMaj" (flats) or "A#Maj"
    // Pitch classes (ascending) with non-zero weight in the template placed on the root.
    std::vector<int> getcontainedpitchnums() const;
    // Same root and same first three letters of the type name: CMaj == CMaj7.
    bool operator==(const Chord& c) const;
    bool operator!=(const Chord& c) const;

private:
    int root;      // e.g. 0 (C)
    Chordtype ct;  // full copy of the chord type
};

std::ostream& operator<<(std::ostream& os, const Chord& chord);

struct ChordProb {
    float mProbability;  // match score (e.g. 91.5) or prior weight (1.0, 0.99, 0.98)
    Chord mChord;

    ChordProb();
    ChordProb(float probability, const Chord& chord);
};

// The built-in chord types in the order "Maj", "Min", "Maj7", "Min7".
std::vector<Chordtype> standardChordtypes();

// The eleven chords of a key with their prior weights; a "moll" key gives the list of its
// relative major.
std::vector<ChordProb> keyChords(Key key);
// The same with the types Maj, Min and Maj7 taken from types by name (built-in where missing),
// e.g. learned templates.
std::vector<ChordProb> keyChords(Key key, const std::vector<Chordtype>& types);

// Best num candidates for the profile pcp, best first, each with its score (100 for a
// perfect fit, times the candidate's weight, times boostroot when the chord's root is the
// strongest pitch class of the profile). Ties keep the input order.
// Chord types are expanded type by type, roots 0 to 11 within each type.
std::vector<ChordProb> guessChord(const PCP& pcp, const std::vector<Chordtype>& chordtypes, float boostroot,
                                  unsigned num);
// Chords are matched with weight 1.0.
std::vector<ChordProb> guessChord(const PCP& pcp, const std::vector<Chord>& chords, float boostroot,
                                  unsigned num);
// Chords with prior weights in mProbability.
std::vector<ChordProb> guessChord(const PCP& pcp, const std::vector<ChordProb>& chords, float boostroot,
                                  unsigned num);

// ---------------------------------------------------------------------------
// Template learning: mean chord templates from a song and its chord labels.
//
// Use:
//  1. PCPTrack track(sd, 1, 100, true, 2048);     // profiles of 100 ms blocks of a song
//  2. PCPM t = learn(track, "songs/a.txt");      // prints "Maj 37", "Min 12", ... (type, blocks used)
//  3. t["Maj"].pcp[0] == 1.0f                     // root on index 0, largest value 1
//  4. total["Maj"].addPCP(t["Maj"], 0);          // sum over songs, normalise the sum once at the end
// gettype("F#Min7") == "Min7": the chord type part of a label.
//
// A block is used when it lies wholly within one chord label (0.1 ms tolerance at
// both ends); it is normalised before it is added, so every block weighs the same.
// ---------------------------------------------------------------------------

// Learned templates by chord type name, e.g. "Maj" -> profile with the root on index 0.
typedef std::map<std::string, PCP> PCPM;

// The chord type part of a label: "CMaj" -> "Maj", "BbMaj" -> "Maj", "C" -> "".
std::string gettype(std::string s);

// Sums the normalised, root-rotated block profiles of `pt` per chord type of the labels
// in `labelfile`, prints "<type> <blocks>" per type and returns the normalised templates. The label
// reader's corviso::Error passes through unprinted: kind Input ("File not found songs/a.txt") for a file
// that cannot be opened, LabelFormat ("wrong format: .x 1,5.") for a bad line.
PCPM learn(PCPTrack pt, std::string labelfile);
// The same with the "<type> <blocks>" lines on log.
PCPM learn(PCPTrack pt, std::string labelfile, std::ostream& log);

}  // namespace corviso
