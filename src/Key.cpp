// The key type and key detection by matching a song profile with scale profiles.
#include "Key.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>

#include "Chordtype.h"
#include "PCP.h"
#include "PitchName.h"
#include "Sounddata.h"
#include "utilities.h"

namespace corviso {

namespace {

// Seconds taken from the beginning and from the end of a long song.
const int frontlength = 30;

// Scale profiles, index = semitones above the tonic.
const float dur[PCPLEN] = {1.0f, 0.0f, 0.6f, 0.0f, 0.7f, 0.6f, 0.0f, 0.9f, 0.0f, 0.6f, 0.0f, 0.6f};
const float moll[PCPLEN] = {1.0f, 0.0f, 0.6f, 0.8f, 0.0f, 0.5f, 0.0f, 0.9f, 0.6f, 0.0f, 0.7f, 0.3f};

}  // namespace

Key::Key() : root(-1), type() {}

Key::Key(int troot, std::string ttype) : root(troot), type(std::move(ttype)) {}

std::string Key::tostring() const {
    if (root < 0 || root >= PCPLEN) return std::to_string(root) + type;
    return pitchName(root, false) + type;
}

std::ostream& operator<<(std::ostream& os, const Key& key) { return os << key.tostring(); }

PCP songKeyProfile(const Sounddata& sd, int windowSize) {
    SampleReader in(sd);
    return songKeyProfile(in, windowSize);
}

PCP songKeyProfile(SampleReader& in, int windowSize) {
    const int s = in.samplerate();
    const long n = in.frames();

    PCP song;
    const long segment = static_cast<long>(s) * frontlength;
    if (n < segment * 2) {
        song = PCP(in.samples(0, n), n, windowSize, s, 2, 5000);
    } else {
        // Long songs: the first and the last 30 seconds, each scaled to a maximum of 1.
        PCP front(in.samples(0, segment), segment, windowSize, s, 2, 5000);
        PCP back(in.samples(n - segment, segment), segment, windowSize, s, 2, 5000);
        normalize(front.pcp, PCPLEN);
        normalize(back.pcp, PCPLEN);
        for (int i = 0; i < PCPLEN; ++i) {
            song.pcp[i] = front.pcp[i] + back.pcp[i];
            song.pcpCountPeaks[i] = front.pcpCountPeaks[i] + back.pcpCountPeaks[i];
        }
    }
    return song;
}

Key getkey(const Sounddata& sd, int windowSize) {
    const PCP song = songKeyProfile(sd, windowSize);
    std::cout << song.bargraph() << song.tostring();
    return matchkey(song);
}

Key matchkey(const PCP& song) { return matchkey(song, std::cout); }

Key matchkey(const PCP& song, std::ostream& log, double* score) {
    float durValues[PCPLEN], mollValues[PCPLEN];
    std::copy(dur, dur + PCPLEN, durValues);
    std::copy(moll, moll + PCPLEN, mollValues);
    normalize(durValues, PCPLEN);
    normalize(mollValues, PCPLEN);
    const std::vector<Chordtype> scales = {Chordtype(PCP(durValues), "dur"), Chordtype(PCP(mollValues), "moll")};

    const std::vector<ChordProb> best = guessChord(song, scales, 1.05f, 3);
    std::ostringstream lines;  // default stream formatting for the scores
    for (const ChordProb& cp : best) lines << cp.mChord << " " << cp.mProbability << "\n";
    log << lines.str() << std::flush;

    if (best.empty()) return Key();
    if (score) *score = best[0].mProbability;
    return Key(best[0].mChord.getroot(), best[0].mChord.getname());
}

}  // namespace corviso
