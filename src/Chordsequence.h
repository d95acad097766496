// Chordsequence: the recognised chords of one song, block by block, and the files made from them.
//
// Use:
//  1. Chordsequence cs(track, key);      // match every block of a PCPTrack; key root -1 = all 48
//                                        // standard chords, else the key's eleven chords
//                                        // (mTime = 100, the track's block length in ms;
//                                        //  mKey = Key(0, "dur"))
//  2. cs.at(3).mStartMs == 300.0f; cs.at(3).mCps.size() == 8;   // ranked candidates, best first
//     cs.getBest(3).mChord.tostring() == "CMaj"; cs.getBest(3).mProbability == 91.5f
//  3. cs = cs.optimize();                // optional smoothing to fewer chord changes
//  4. savestring(cs.audacity_textspur(1, false), "out/song.txt");   // label file text
//     std::string sco = "out/song.sco"; cs.csound_sco(sco);          // CSound score, written directly
//     std::string acc = "out/song.acc"; cs.autocomp_txt(acc);        // accompaniment sheet
//
// A sequence can also be filled by hand: Chordsequence s; s.setKey(k); s.setTime(100);
// s.add(ChordItem(0.0f, candidates)); ...
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Chordtype.h"
#include "Key.h"
#include "PCP.h"

namespace corviso {

// One block of a recognised song: its start and its ranked chord candidates.
//   mStartMs = 1250.0f (ms from the start of the sound)
//   mCps     = {ChordProb(91.25, CMaj), ChordProb(80.125, AMin), ...} (best first, up to 8)
struct ChordItem {
    float mStartMs;
    std::vector<ChordProb> mCps;

    ChordItem(float startMs, const std::vector<ChordProb>& cps);
    // A single candidate c with score 1.0 (the result of smoothing).
    ChordItem(float startMs, Chord c);
};

// One chord of a CSound score: the start of its block in seconds, its root (0 = C) and type name.
struct ScoreChord {
    float start;       // e.g. 2.1f
    int root;          // e.g. 9
    std::string type;  // e.g. "Min"; "Maj" and "Maj7" play a major triad, every other type a minor one
};

// The CSound score text: wavetable header, then for every chord but the last a triad (three "i1" lines,
// start and length in seconds with two decimals) lasting until the next chord's start, then "e".
std::string csoundScoreText(const std::vector<ScoreChord>& chords);

class Chordsequence {
public:
    // No items, no key (root -1), block length 0 until someone sets it.
    Chordsequence();
    // Recognition: one item per track block, 8 candidates each (see guessChord).
    Chordsequence(const PCPTrack& pcptrack, Key key);
    // The same with other chord types (e.g. learned templates, see core/Templates.h); with a key
    // its Maj, Min and Maj7 chords take the types of these names.
    // A block without any candidate (no types given) prints "no chords recognized at time <ms>" and a
    // line end on standard output, or on log with the last form.
    Chordsequence(const PCPTrack& pcptrack, Key key, const std::vector<Chordtype>& types);
    Chordsequence(const PCPTrack& pcptrack, Key key, const std::vector<Chordtype>& types, std::ostream& log);

    void add(ChordItem c);
    void setKey(Key k);
    // Block length in milliseconds (used by the accompaniment sheet); 0 means unknown.
    void setTime(int ms);

    unsigned nofelements() const;
    // Range-checked copies; an index outside the lists throws std::out_of_range.
    ChordItem at(int i) const;
    ChordProb at(int i, int j) const;
    float timeAt(int i) const;
    ChordProb getBest(int i) const;
    Key getKey() const;
    int getTime() const;

    // Smoothing over windows of five blocks; the sequence itself is not changed. Its progress lines (chain
    // count, every changed block) go to standard output, or to log.
    Chordsequence optimize();
    Chordsequence optimize(std::ostream& log);

    // Label file text: "0\t<key or -1>" then one line per written block.
    std::string audacity_textspur(unsigned int num, bool showprobability) const;
    // CSound score playing the best chord of every block but the last as a triad.
    // Writers (through savestring) return 0, 1 when the file cannot be created, or WRITE_FAILED when
    // writing fails (the incomplete file removed); they print nothing (saveFailureText gives the message).
    int csound_sco(std::string& filename) const;
    // Tempo line and the best chords, four to a bar.
    int autocomp_txt(std::string& filename) const;

private:
    std::vector<ChordItem> mChords;
    int mTime;
    Key mKey;

    void checkItem(int i, const char* what) const;
};

}  // namespace corviso
