// Chord sequence: recognition per block, smoothing, label file, CSound score, accompaniment sheet.
#include "Chordsequence.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "Labelfile.h"
#include "PitchName.h"
#include "utilities.h"

namespace corviso {

// ---------------------------------------------------------------- ChordItem

ChordItem::ChordItem(float startMs, const std::vector<ChordProb>& cps) : mStartMs(startMs), mCps(cps) {}

ChordItem::ChordItem(float startMs, Chord c) : mStartMs(startMs) { mCps.push_back(ChordProb(1.0f, c)); }

// ---------------------------------------------------------------- Chordsequence

Chordsequence::Chordsequence() : mTime(0), mKey() {}

Chordsequence::Chordsequence(const PCPTrack& pcptrack, Key key)
    : Chordsequence(pcptrack, key, standardChordtypes()) {}

Chordsequence::Chordsequence(const PCPTrack& pcptrack, Key key, const std::vector<Chordtype>& types)
    : Chordsequence(pcptrack, key, types, std::cout) {}

Chordsequence::Chordsequence(const PCPTrack& pcptrack, Key key, const std::vector<Chordtype>& types,
                             std::ostream& log)
    : mTime(pcptrack.getblockSizeMs()), mKey(key) {
    const bool useKey = key.root >= 0;
    std::vector<ChordProb> keychords;
    if (useKey) keychords = keyChords(key, types);

    const std::vector<PCPItem>& items = pcptrack.getPCPVec();
    mChords.reserve(items.size());
    for (const PCPItem& item : items) {
        std::vector<ChordProb> result;
        if (useKey)
            result = guessChord(item.mPCP, keychords, 1.0f, 8);
        else
            result = guessChord(item.mPCP, types, 1.0f, 8);
        if (result.empty()) log << "no chords recognized at time " << item.mStartMs << "\n";
        mChords.push_back(ChordItem(item.mStartMs, result));
    }
}

void Chordsequence::add(ChordItem c) { mChords.push_back(std::move(c)); }

void Chordsequence::setKey(Key k) { mKey = k; }

void Chordsequence::setTime(int ms) { mTime = ms; }

unsigned Chordsequence::nofelements() const { return static_cast<unsigned>(mChords.size()); }

void Chordsequence::checkItem(int i, const char* what) const {
    if (i < 0 || static_cast<size_t>(i) >= mChords.size())
        throw std::out_of_range(std::string("Chordsequence::") + what + ": item index " + std::to_string(i) +
                                " outside 0.." + std::to_string(static_cast<long>(mChords.size()) - 1));
}

ChordItem Chordsequence::at(int i) const {
    checkItem(i, "at");
    return mChords[i];
}

ChordProb Chordsequence::at(int i, int j) const {
    checkItem(i, "at");
    const std::vector<ChordProb>& cps = mChords[i].mCps;
    if (j < 0 || static_cast<size_t>(j) >= cps.size())
        throw std::out_of_range("Chordsequence::at: candidate index " + std::to_string(j) + " of item " +
                                std::to_string(i) + " outside 0.." + std::to_string(static_cast<long>(cps.size()) - 1));
    return cps[j];
}

float Chordsequence::timeAt(int i) const {
    checkItem(i, "timeAt");
    return mChords[i].mStartMs;
}

ChordProb Chordsequence::getBest(int i) const {
    checkItem(i, "getBest");
    if (mChords[i].mCps.empty())
        throw std::out_of_range("Chordsequence::getBest: item " + std::to_string(i) + " has no candidates");
    return mChords[i].mCps[0];
}

Key Chordsequence::getKey() const { return mKey; }

int Chordsequence::getTime() const { return mTime; }

// ---------------------------------------------------------------- smoothing

namespace {

const int kNeighbours = 2;                  // blocks on each side of the window's centre
const int kWindow = 2 * kNeighbours + 1;    // blocks per window
const int kNum = 5;                         // best candidates per block that take part
const double kChangePenalty = 0.9;          // factor per chord change inside a window
static_assert(kWindow == 5, "the chain loops of optimize are written out for five blocks");

// The precomputed view of one block that the chain loop reads: the first kNum candidates'
// scores and an integer per candidate that is equal exactly when the chords are equal
// (same root, same first three letters of the type name).
struct CandidateKeys {
    int count = 0;  // how many of the first kNum candidates exist
    float score[kNum] = {0, 0, 0, 0, 0};
    int chord[kNum] = {0, 0, 0, 0, 0};
};

}  // namespace

Chordsequence Chordsequence::optimize() { return optimize(std::cout); }

Chordsequence Chordsequence::optimize(std::ostream& log) {
    // All kNum^kWindow chains of candidate indices, lexicographic, first position most significant.
    std::vector<std::vector<int>> chains;
    for (int c = 0; c < kNum; ++c) chains.push_back(std::vector<int>(1, c));
    for (int len = 1; len < kWindow; ++len) {
        std::vector<std::vector<int>> longer;
        longer.reserve(chains.size() * kNum);
        for (const std::vector<int>& chain : chains)
            for (int c = 0; c < kNum; ++c) {
                longer.push_back(chain);
                longer.back().push_back(c);
            }
        chains.swap(longer);
    }
    const size_t N = mChords.size();
    log << "\n" << chains.size() << " " << N << "\n";

    Chordsequence result;
    result.mKey = mKey;
    result.mTime = mTime;
    // Too short for one window: the items stay as they are, candidates included.
    if (N < 4) {
        result.mChords = mChords;
        return result;
    }
    result.mChords.reserve(N);
    result.mChords.push_back(mChords[0]);
    result.mChords.push_back(mChords[1]);

    // Chord identities as small integers, so that no chord or string is touched in the loops.
    std::map<std::pair<int, std::string>, int> ids;
    std::vector<CandidateKeys> keys(N);
    for (size_t i = 0; i < N; ++i) {
        const std::vector<ChordProb>& cps = mChords[i].mCps;
        CandidateKeys& ck = keys[i];
        ck.count = static_cast<int>(std::min<size_t>(cps.size(), kNum));
        for (int j = 0; j < ck.count; ++j) {
            const Chord& chord = cps[j].mChord;
            std::pair<int, std::string> id(chord.getroot(), chord.getname().substr(0, 3));
            auto it = ids.emplace(id, static_cast<int>(ids.size())).first;
            ck.score[j] = cps[j].mProbability;
            ck.chord[j] = it->second;
        }
    }
    double penalty[kWindow];
    for (int c = 0; c < kWindow; ++c) penalty[c] = std::pow(kChangePenalty, c);

    for (size_t i = 0; i + 2 * kNeighbours < N; ++i) {
        const size_t centre = i + kNeighbours;
        const CandidateKeys* w = &keys[i];
        // Every block of the window needs its best candidate for the first chain.
        for (int e = 0; e < kWindow; ++e)
            if (w[e].count < 1) at(static_cast<int>(i + e), 0);  // throws out_of_range

        // The first chain, all best candidates; when it has no change no other chain can beat it.
        float prob = 1.0f;
        int changes = 0;
        for (int e = 0; e < kWindow; ++e) {
            prob *= w[e].score[0];
            if (e > 0 && w[e].chord[0] != w[e - 1].chord[0]) ++changes;
        }
        size_t best = 0;
        float bestScore = static_cast<float>(penalty[changes] * prob);
        if (changes > 0) {
            // The other chains reach candidates 1 to 4 of every block of the window.
            for (int e = 0; e < kWindow; ++e)
                if (w[e].count < kNum) at(static_cast<int>(i + e), w[e].count);  // throws out_of_range

            // All chains in their lexicographic order (k counts along); the products and change
            // counts of the first positions are shared by the chains that continue them. The
            // product is formed left to right as for a single chain, so every score is the same
            // float. Chain 0 cannot win again: its score equals bestScore.
            size_t k = 0;
            const CandidateKeys &w0 = w[0], &w1 = w[1], &w2 = w[2], &w3 = w[3], &w4 = w[4];
            for (int a = 0; a < kNum; ++a) {
                const float p0 = 1.0f * w0.score[a];
                for (int b = 0; b < kNum; ++b) {
                    const float p1 = p0 * w1.score[b];
                    const int n1 = w1.chord[b] != w0.chord[a];
                    for (int c = 0; c < kNum; ++c) {
                        const float p2 = p1 * w2.score[c];
                        const int n2 = n1 + (w2.chord[c] != w1.chord[b]);
                        for (int d = 0; d < kNum; ++d) {
                            const float p3 = p2 * w3.score[d];
                            const int n3 = n2 + (w3.chord[d] != w2.chord[c]);
                            for (int e = 0; e < kNum; ++e, ++k) {
                                const float p4 = p3 * w4.score[e];
                                const int n4 = n3 + (w4.chord[e] != w3.chord[d]);
                                const float score = static_cast<float>(penalty[n4] * p4);
                                if (score > bestScore) {
                                    best = k;
                                    bestScore = score;
                                }
                            }
                        }
                    }
                }
            }
        }

        const int j = chains[best][kNeighbours];
        const ChordItem& item = mChords[centre];
        const Chord& chosen = item.mCps[j].mChord;
        if (j != 0)
            log << item.mStartMs << " changed from " << item.mCps[0].mChord << " to " << chosen << "(" << j
                      << ".) bestindex= " << best << "\n";
        result.mChords.push_back(ChordItem(item.mStartMs, chosen));
    }

    result.mChords.push_back(mChords[N - 2]);
    result.mChords.push_back(mChords[N - 1]);
    return result;
}

// ---------------------------------------------------------------- writers

std::string Chordsequence::audacity_textspur(unsigned int num, bool showprobability) const {
    const bool flats = mKey.root >= 0 && flatkey(mKey.root);
    std::vector<LabelLine> lines;
    Chord previous;  // equals no real chord: its type name is empty
    for (size_t i = 0; i < mChords.size(); ++i) {
        const ChordProb best = getBest(static_cast<int>(i));
        if (!(best.mChord != previous) && num == 1) continue;

        const std::vector<ChordProb>& cps = mChords[i].mCps;
        const size_t written = num == 0 ? cps.size() : std::min<size_t>(cps.size(), num);
        LabelLine line;
        line.start = mChords[i].mStartMs / 1000.0f;
        for (size_t j = 0; j < written; ++j) {
            line.chords.push_back(cps[j].mChord.fullname(flats));
            line.scores.push_back(cps[j].mProbability);
        }
        lines.push_back(line);
        previous = best.mChord;
    }
    return labelFileText(mKey.root >= 0 ? mKey.tostring() : std::string("-1"), lines, showprobability);
}

std::string csoundScoreText(const std::vector<ScoreChord>& chords) {
    std::ostringstream out;
    out << "; Wavetables for piano\n"
        << "f 7 0 32768 10 1\n"
        << "f 8 0 256 1 \"src/scripts/fwavblnk.aiff\" 0 0 0\n"
        << "\n"
        << ";ins\tstart\tlen\tamp\tfreq\n";

    static const int majorTriad[3] = {0, 4, 7};
    static const int minorTriad[3] = {0, 3, 7};
    float start = 0.0f;
    for (size_t i = 0; i + 1 < chords.size(); ++i) {
        const ScoreChord& chord = chords[i];
        const int root = chord.root;
        const float length = chords[i + 1].start - chord.start;
        const std::string& type = chord.type;
        const std::string name = pitchName(root, false) + type;
        const int* triad = (type == "Maj" || type == "Maj7") ? majorTriad : minorTriad;
        for (int n = 1; n <= 3; ++n) {
            const int pitch = root + triad[n - 1];
            const int pitchClass = pitch % 12;
            const int octave = pitch > 11 ? 9 : 8;
            out << "i1\t" << fixedDecimals(start, 2) << "\t" << fixedDecimals(length, 2) << "\t" << static_cast<int>(3600 / n) << "\t" << octave << "."
                << (pitchClass <= 9 ? "0" : "") << pitchClass << "\t;" << name << "\n";
        }
        start += length;
    }
    out << "\n"
        << "e\n";
    return out.str();
}

int Chordsequence::csound_sco(std::string& filename) const {
    std::vector<ScoreChord> chords;
    for (size_t i = 0; i < mChords.size(); ++i) {
        const float start = mChords[i].mStartMs / 1000.0f;
        if (i + 1 == mChords.size() && mChords[i].mCps.empty()) {
            chords.push_back(ScoreChord{start, 0, ""});  // the last block only ends the one before it
            continue;
        }
        const Chord chord = getBest(static_cast<int>(i)).mChord;
        chords.push_back(ScoreChord{start, chord.getroot(), chord.getname()});
    }
    return savestring(csoundScoreText(chords), filename);
}

int Chordsequence::autocomp_txt(std::string& filename) const {
    std::ostringstream out;

    // Tempo from the block length; sequences on beat-synchronous blocks carry no fixed length,
    // so their mean block distance stands in, and 0 when even that is unknown.
    int bpm = 0;
    if (mTime > 0) {
        bpm = 60000 / mTime;
    } else if (mChords.size() >= 2) {
        const double meanMs = (static_cast<double>(mChords.back().mStartMs) - mChords.front().mStartMs) /
                              static_cast<double>(mChords.size() - 1);
        if (meanMs >= 1.0) bpm = static_cast<int>(60000.0 / meanMs);
    }
    out << "BPM:" << bpm << "\n\n";

    for (size_t i = 0; i < mChords.size(); ++i) {
        if (i % 4 == 0 && i != 0) out << "| \n";
        out << at(static_cast<int>(i), 0).mChord << " ";
    }
    out << "| ";
    return savestring(out.str(), filename);
}

}  // namespace corviso
