// Small builders for chord sequence tests: chords by name, candidate lists, hand-filled sequences.
//
// Use:
//  1. Chord c = seqtest::chord("F#Min7");                       // root 6, type "Min7"
//  2. auto cps = seqtest::cands({{"CMaj", 90}, {"AMin", 80}});  // ranked candidates, best first
//  3. Chordsequence s = seqtest::sequence({cps, cps}, 100, Key(0, "dur"));   // items at 0, 100 ms
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Chordsequence.h"
#include "Chordtype.h"
#include "Key.h"
#include "PitchName.h"

namespace seqtest {

using namespace corviso;

// A chord from a label such as "CMaj", "BbMaj7" or "AMin"; the type is one of the built-ins
// when its name matches, otherwise a type with that name and an empty template.
inline Chord chord(const std::string& label) {
    const int root = PitchName2Index(label);
    const size_t typeStart = (label.size() > 1 && (label[1] == '#' || label[1] == 'b')) ? 2 : 1;
    const std::string type = label.substr(typeStart);
    for (const Chordtype& ct : standardChordtypes())
        if (ct.name == type) return Chord(ct, root);
    return Chord(Chordtype(PCP(), type), root);
}

inline std::vector<ChordProb> cands(const std::vector<std::pair<std::string, float>>& list) {
    std::vector<ChordProb> cps;
    for (const auto& c : list) cps.push_back(ChordProb(c.second, chord(c.first)));
    return cps;
}

// Items at 0, stepMs, 2 * stepMs, ... with the given candidate lists; block length stepMs.
inline Chordsequence sequence(const std::vector<std::vector<ChordProb>>& items, int stepMs = 100,
                              Key key = Key()) {
    Chordsequence s;
    s.setKey(key);
    s.setTime(stepMs);
    for (size_t i = 0; i < items.size(); ++i) s.add(ChordItem(static_cast<float>(i * stepMs), items[i]));
    return s;
}

// A sequence of single best chords ("CMaj", "GMaj", ...) at the given start times in ms.
inline Chordsequence bestChords(const std::vector<std::string>& labels, const std::vector<float>& startsMs,
                                int blockMs = 100, Key key = Key()) {
    Chordsequence s;
    s.setKey(key);
    s.setTime(blockMs);
    for (size_t i = 0; i < labels.size(); ++i) s.add(ChordItem(startsMs[i], chord(labels[i])));
    return s;
}

inline bool sameCandidates(const ChordItem& a, const ChordItem& b) {
    if (a.mStartMs != b.mStartMs || a.mCps.size() != b.mCps.size()) return false;
    for (size_t j = 0; j < a.mCps.size(); ++j) {
        const Chord& x = a.mCps[j].mChord;
        const Chord& y = b.mCps[j].mChord;
        if (a.mCps[j].mProbability != b.mCps[j].mProbability || x.getroot() != y.getroot() ||
            x.getname() != y.getname())
            return false;
    }
    return true;
}

}  // namespace seqtest
