// Chord types, chords, the chords of a key, and template matching of profiles against chords.
#include "Chordtype.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <utility>

#include "ChordVocabulary.h"
#include "Labelfile.h"
#include "PitchName.h"
#include "utilities.h"

namespace corviso {

namespace {

// Built-in templates, index = semitones above the root.
const float pcp_maj[PCPLEN] = {1.0f, 0.0f, 0.05f, 0.05f, 0.24f, 0.15f, 0.01f, 0.39f, 0.02f, 0.16f, 0.0f, 0.02f};
const float pcp_min[PCPLEN] = {1.0f, 0.0f, 0.05f, 0.30f, 0.03f, 0.14f, 0.04f, 0.26f, 0.25f, 0.0f, 0.0f, 0.02f};
const float pcp_maj7[PCPLEN] = {1.0f, 0.0f, 0.05f, 0.05f, 0.24f, 0.15f, 0.01f, 0.39f, 0.02f, 0.16f, 0.46f, 0.02f};
const float pcp_min7[PCPLEN] = {1.0f, 0.0f, 0.05f, 0.30f, 0.03f, 0.14f, 0.04f, 0.26f, 0.25f, 0.0f, 0.46f, 0.02f};

// The name of a built-in type: the chord vocabulary's quality of that index (Maj, Min, Maj7, Min7).
const char* builtinName(int quality) { return corviso::chordQualities()[quality].name; }

// The built-in chord types, built on first use so that no other static initialiser can see
// them unconstructed.
const Chordtype& maj() {
    static const Chordtype t(PCP(pcp_maj), builtinName(0));
    return t;
}
const Chordtype& maj7() {
    static const Chordtype t(PCP(pcp_maj7), builtinName(2));
    return t;
}
const Chordtype& min() {
    static const Chordtype t(PCP(pcp_min), builtinName(1));
    return t;
}
const Chordtype& min7() {
    static const Chordtype t(PCP(pcp_min7), builtinName(3));
    return t;
}

int pitchClass(int n) { return ((n % PCPLEN) + PCPLEN) % PCPLEN; }

// One candidate as the matcher sees it: the type (not copied), its root and its prior weight.
struct Candidate {
    const Chordtype* type;
    int root;
    float weight;
};

// The matcher: scores every candidate and keeps the best num, best first; equal scores keep
// the input order.
std::vector<ChordProb> match(const PCP& profile, const std::vector<Candidate>& candidates, float boostroot,
                             unsigned num) {
    const float maxdistance = 12.0f;

    // Profile weighted by its peak counts, scaled to a maximum of 1.
    float f[PCPLEN];
    for (int i = 0; i < PCPLEN; ++i) f[i] = (profile.pcpCountPeaks[i] + 1) * profile.pcp[i];
    normalize(f, PCPLEN);

    int strongest = 0;
    for (int i = 1; i < PCPLEN; ++i)
        if (f[i] > f[strongest]) strongest = i;

    const bool debug = UTILITIES_DEBUGLEVEL >= 15;
    std::vector<float> scores(candidates.size());
    std::vector<size_t> order;  // indexes into candidates, sorted by score, highest first
    order.reserve(std::min<size_t>(candidates.size(), static_cast<size_t>(num) + 1));
    for (size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        if (debug) debugm(pitchName(c.root, false) + c.type->name, 15);
        PCP t = c.type->getpcp(c.root);
        float dist = distance(f, t.pcp, PCPLEN);
        float score = (maxdistance - dist) * 100 / maxdistance;
        score = score * c.weight;
        if (c.root == strongest && boostroot != 1.0f) score = score * boostroot;
        scores[k] = score;

        // Insert before the first entry with a strictly lower score; append only while there
        // is room.
        size_t pos = 0;
        while (pos < order.size() && !(scores[order[pos]] < score)) ++pos;
        if (pos < order.size())
            order.insert(order.begin() + pos, k);
        else if (order.size() < num)
            order.push_back(k);
        // Entries pushed beyond num can never come back into the first num places.
        if (order.size() > num) order.resize(num);
    }

    std::vector<ChordProb> result;
    result.reserve(order.size());
    for (size_t k : order) result.emplace_back(scores[k], Chord(*candidates[k].type, candidates[k].root));
    return result;
}

}  // namespace

// ---- Chordtype ----

Chordtype::Chordtype() : name(), pcp() {}

Chordtype::Chordtype(const int* intervals, int intervallength, std::string nname, int /*root*/)
    : name(std::move(nname)), pcp() {
    float values[PCPLEN] = {0};
    for (int i = 0; i < intervallength; ++i) values[pitchClass(intervals[i])] = 1.0f;
    pcp = PCP(values);
}

Chordtype::Chordtype(const PCP& npcp, const std::string& nname) : name(nname), pcp(npcp) {}

PCP Chordtype::getpcp(int root) const {
    if (root == 0) return pcp;
    const int r = pitchClass(root);
    float values[PCPLEN];
    for (int i = 0; i < PCPLEN; ++i) values[(r + i) % PCPLEN] = pcp.pcp[i];
    return PCP(values);
}

std::string Chordtype::tostring() const { return name + "\n" + pcp.tostring(); }

// ---- Chord ----

Chord::Chord() : root(0), ct() {}

Chord::Chord(const Chordtype& t, int r) : root(r), ct(t) {}

int Chord::getroot() const { return root; }

Chordtype Chord::getchordtype() const { return ct; }

const Chordtype& Chord::chordtype() const { return ct; }

std::string Chord::getname() const { return ct.name; }

std::string Chord::tostring() const { return fullname(false); }

std::string Chord::fullname(bool flats) const {
    return pitchName(root, flats) + ct.name;
}

std::vector<int> Chord::getcontainedpitchnums() const {
    const PCP p = ct.getpcp(root);
    std::vector<int> nums;
    for (int i = 0; i < PCPLEN; ++i)
        if (p.pcp[i] != 0) nums.push_back(i);
    return nums;
}

bool Chord::operator==(const Chord& c) const {
    if (root != c.root) return false;
    return ct.name.compare(0, 3, c.ct.name, 0, 3) == 0;
}

bool Chord::operator!=(const Chord& c) const { return !(*this == c); }

std::ostream& operator<<(std::ostream& os, const Chord& chord) { return os << chord.tostring(); }

// ---- ChordProb ----

ChordProb::ChordProb() : mProbability(0), mChord() {}

ChordProb::ChordProb(float probability, const Chord& chord) : mProbability(probability), mChord(chord) {}

// ---- vocabulary ----

std::vector<Chordtype> standardChordtypes() { return {maj(), min(), maj7(), min7()}; }

std::vector<ChordProb> keyChords(Key key) { return keyChords(key, standardChordtypes()); }

std::vector<ChordProb> keyChords(Key key, const std::vector<Chordtype>& types) {
    // The type of the given list with the built-in type's name, else the built-in type.
    const auto pick = [&types](const Chordtype& builtin) -> const Chordtype& {
        for (const Chordtype& t : types)
            if (t.name == builtin.name) return t;
        return builtin;
    };
    const Chordtype &tMaj = pick(maj()), &tMin = pick(min()), &tMaj7 = pick(maj7());
    int r = key.root;
    if (key.type == "moll") r = key.root + 3;  // relative major
    struct Entry {
        const Chordtype& type;
        int step;
        float weight;
    };
    const Entry entries[] = {
        {tMin, 2, 1.0f},  {tMin, 4, 1.0f},  {tMin, 9, 1.0f}, {tMaj, 0, 1.0f},
        {tMaj, 4, 1.0f},  {tMaj, 7, 1.0f},  {tMaj7, 7, 1.0f}, {tMaj, 2, 1.0f},
        {tMaj, 9, 0.98f}, {tMaj, 5, 1.0f},  {tMaj, 10, 0.99f},
    };
    std::vector<ChordProb> result;
    result.reserve(11);
    for (const Entry& e : entries) result.emplace_back(e.weight, Chord(e.type, pitchClass(r + e.step)));
    return result;
}

// ---- matching ----

std::vector<ChordProb> guessChord(const PCP& pcp, const std::vector<Chordtype>& chordtypes, float boostroot,
                                  unsigned num) {
    std::vector<Candidate> candidates;
    candidates.reserve(chordtypes.size() * PCPLEN);
    for (const Chordtype& t : chordtypes)
        for (int root = 0; root < PCPLEN; ++root) candidates.push_back({&t, root, 1.0f});
    return match(pcp, candidates, boostroot, num);
}

std::vector<ChordProb> guessChord(const PCP& pcp, const std::vector<Chord>& chords, float boostroot,
                                  unsigned num) {
    std::vector<Candidate> candidates;
    candidates.reserve(chords.size());
    for (const Chord& c : chords) candidates.push_back({&c.chordtype(), c.getroot(), 1.0f});
    return match(pcp, candidates, boostroot, num);
}

std::vector<ChordProb> guessChord(const PCP& pcp, const std::vector<ChordProb>& chords, float boostroot,
                                  unsigned num) {
    std::vector<Candidate> candidates;
    candidates.reserve(chords.size());
    for (const ChordProb& c : chords)
        candidates.push_back({&c.mChord.chordtype(), c.mChord.getroot(), c.mProbability});
    return match(pcp, candidates, boostroot, num);
}

// ---------------------------------------------------------------------------
// Template learning
// ---------------------------------------------------------------------------

std::string gettype(std::string s) {
    if (s.size() < 2) return "";
    if (s[1] == 'b' || s[1] == '#') return s.substr(2);
    return s.substr(1);
}

PCPM learn(PCPTrack pt, std::string labelfile) { return learn(std::move(pt), std::move(labelfile), std::cout); }

PCPM learn(PCPTrack pt, std::string labelfile, std::ostream& log) {
    PCPM templates;
    std::map<std::string, int> counts;
    const std::vector<msec_val_pair> labels = readinLabelfile(labelfile.c_str());
    const long blocks = static_cast<long>(pt.size());
    const long labelCount = static_cast<long>(labels.size());

    long j = 0;
    for (long i = 0; i + 1 < labelCount && j + 1 < blocks; ++i) {
        const std::string& text = labels[i].val;
        const int root = PitchName2Index(text);
        // No-chord marks (N, X, -1), alternatives and probabilities are not learned;
        // the longest chord label of the vocabulary (C#Min7) has six characters.
        if (root == -1 || text.size() > 6) continue;
        const std::string type = gettype(text);
        const float t = labels[i].sec * 1000.0f;
        const float tNext = labels[i + 1].sec * 1000.0f;

        // Blocks that begin before the label belong to the chord before it.
        while (j + 1 < blocks && t - pt.startTime(j) > 0.1) ++j;
        // Use every block that ends before the next label begins.
        while (j + 1 < blocks && tNext - pt.startTime(j + 1) > -0.1) {
            PCP block = pt.at(j);
            normalize(block.pcp, PCPLEN);
            templates[type].addPCP(block, root);
            ++counts[type];
            ++j;
        }
    }

    for (auto& entry : templates) {
        normalize(entry.second.pcp, PCPLEN);
        log << entry.first << " " << counts[entry.first] << std::endl;
    }
    return templates;
}

}  // namespace corviso
