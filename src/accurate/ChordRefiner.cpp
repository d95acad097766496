#include "ChordRefiner.h"

#include <algorithm>
#include <cmath>

#include "ChordHMM.h"

namespace corviso {

namespace {

// The qualities each decoded type may become on its root, by the decoded type (Maj, Min, Maj7, Min7).
const char* const kMajorFamily[] = {"MajMaj7", "Maj6", "Aug"};
const char* const kMinorFamily[] = {"Min6", "Dim", "HDim7", "Dim7"};
// The suspended qualities, which have no third: on a decoded major chord's root, and where the decoded chord's
// third is missing from any decoded type, on any root whose chord holds the decoded root.
const char* const kSuspended[] = {"Sus4", "Sus2"};
// A decoded chord's third counts as missing below this share of the treble chroma's largest pitch class.
constexpr float kAbsentThird = 0.03f;

#include "InversionModel.inc"

// The class of a chord tone for the bass decision, by its interval above the root: 0 third, 1 fifth (also the
// flat fifth), 2 seventh (also the diminished seventh and the sixth); -1 none.
int toneClass(int interval) {
    switch (interval) {
        case 3: case 4: return 0;
        case 6: case 7: return 1;
        case 9: case 10: case 11: return 2;
        default: return -1;
    }
}

// p of the fitted bass decision that the tone pc (a chord tone, not the root) is the segment's bass; the
// features as eval/fit_inversion.py computes them.
double bassProbability(const SegmentChroma& seg, int root, int pc, int cls) {
    double tb = 0.0, tf = 0.0, tt = 0.0;
    for (int i = 0; i < 12; ++i) {
        tb += seg.bass[i];
        tf += seg.firstBeatBass[i];
        tt += seg.treble[i];
    }
    const std::array<float, 12>& first = seg.firstBeatBass;
    tb = std::max(tb, 1e-9);
    tf = std::max(tf, 1e-9);
    tt = std::max(tt, 1e-9);
    const double b = seg.bass[pc] / tb, b0 = seg.bass[root] / tb;
    const double f = first[pc] / tf, f0 = first[root] / tf;
    const double x[9] = {b, b0, std::log((b + 0.01) / (b0 + 0.01)), f, f0, std::log((f + 0.01) / (f0 + 0.01)),
                         seg.treble[pc] / tt, std::log(std::max(seg.seconds, 0.02)), 1.0};
    double z = 0.0;
    for (int i = 0; i < 9; ++i) z += kInversionWeights[cls][i] * x[i];
    return 1.0 / (1.0 + std::exp(-z));
}

// Pearson correlation of the chroma (turned to the root) with the quality's binary tone template.
double templateCorrelation(const std::array<float, 12>& chroma, int root, unsigned mask) {
    double mean = 0.0;
    for (float v : chroma) mean += v;
    mean /= 12.0;
    int tones = 0;
    for (int i = 0; i < 12; ++i) tones += (mask >> i) & 1u;
    const double templateMean = tones / 12.0;
    double num = 0.0, da = 0.0, db = 0.0;
    for (int i = 0; i < 12; ++i) {
        // Rotated so that i counts semitones above the root: root 9 with i = 3 reads pitch class
        // 0.
        const double a = chroma[(root + i) % 12] - mean;
        const double b = ((mask >> i) & 1u) - templateMean;
        num += a * b;
        da += a * a;
        db += b * b;
    }
    // A constant or all-zero chroma has no variance; returning 0 avoids dividing by zero, and no
    // candidate then beats the decoded quality.
    if (da <= 0.0 || db <= 0.0) return 0.0;
    return num / std::sqrt(da * db);
}

bool suspendedChord(int quality) {
    for (const char* name : kSuspended)
        if (quality == corviso::qualityIndex(name)) return true;
    return false;
}

}  // namespace

ChordRefinerSettings::ChordRefinerSettings() {
    margin.fill(-1.0);
    margin[corviso::qualityIndex("HDim7")] = 0.1;
    margin[corviso::qualityIndex("Dim7")] = 0.0;
}

corviso::ChordLabel refineChord(int c, const std::array<float, 12>& treble, const std::array<float, 12>& bass,
                                const ChordRefinerSettings& s) {
    SegmentChroma seg;
    seg.treble = treble;
    seg.bass = bass;
    seg.firstBeatBass = bass;
    return refineChord(c, seg, s);
}

corviso::ChordLabel refineChord(int c, const SegmentChroma& seg, const ChordRefinerSettings& s) {
    const std::array<float, 12>& treble = seg.treble;
    const std::array<float, 12>& bass = seg.bass;
    corviso::ChordLabel chord = chordLabelOf(c);
    if (chord.isNoChord() || !s.enabled) return chord;
    const std::vector<corviso::ChordQuality>& qualities = corviso::chordQualities();
    const bool minor = (qualities[chord.quality].mask() & (1u << 3)) != 0;
    double best = templateCorrelation(treble, chord.root, qualities[chord.quality].mask());
    auto consider = [&](const char* name) {
        const int q = corviso::qualityIndex(name);
        if (q < 0 || q >= static_cast<int>(s.margin.size()) || !(s.margin[q] >= 0.0)) return;
        const double v = templateCorrelation(treble, chord.root, qualities[q].mask()) - s.margin[q];
        if (v > best) {
            best = v;
            chord.quality = q;
        }
    };
    if (minor)
        for (const char* name : kMinorFamily) consider(name);
    else
        for (const char* name : kMajorFamily) consider(name);
    // A suspended chord has no third, so the decoder, whose chords all have one, may hear it on any of its tones
    // (D E A as E:min7 or E:7, C F G as F:maj). A decoded major chord may become the suspended chords on its
    // root; and when the decoded chord's third is missing from the treble chroma (below kAbsentThird of its
    // largest pitch class), each suspended chord that holds the decoded root is a candidate on its own root,
    // whatever the decoded type. Two readings of the same tones (Dsus2 = Asus4) tie, and the one whose root
    // sounds more in the bass chroma is taken.
    const int decodedRoot = chord.root;
    float loudest = 0.0f;
    for (float v : treble) loudest = std::max(loudest, v);
    const float third = treble[(decodedRoot + (minor ? 3 : 4)) % 12];
    const bool noThird = loudest > 0.0f && third < kAbsentThird * loudest;
    for (const char* name : kSuspended) {
        const int q = corviso::qualityIndex(name);
        if (q < 0 || q >= static_cast<int>(s.margin.size())) continue;
        // Without the third, the least of the quality's margin and missingThirdMargin (each < 0: none).
        double margin = s.margin[q];
        if (noThird && s.missingThirdMargin >= 0.0 && !(margin >= 0.0 && margin <= s.missingThirdMargin))
            margin = s.missingThirdMargin;
        if (!(margin >= 0.0)) continue;
        const unsigned mask = qualities[q].mask();
        for (int root = 0; root < 12; ++root) {
            if (!((mask >> ((decodedRoot - root + 12) % 12)) & 1u)) continue;
            if (!noThird && (root != decodedRoot || minor)) continue;
            const double v = templateCorrelation(treble, root, mask) - margin;
            const bool tie = std::fabs(v - best) <= 1e-9;
            if (v > best + 1e-9 || (tie && suspendedChord(chord.quality) && bass[root] > bass[chord.root])) {
                best = v;
                chord.root = root;
                chord.quality = q;
            }
        }
    }

    if (s.inversionProbability > 0.0) {
        bool finite = true;
        for (int i = 0; i < 12; ++i) finite = finite && std::isfinite(bass[i]) && std::isfinite(seg.firstBeatBass[i]) &&
                                             std::isfinite(treble[i]);
        double best = s.inversionProbability;
        for (int interval : qualities[chord.quality].intervals) {
            const int cls = toneClass(interval);
            if (interval == 0 || cls < 0 || !finite) continue;
            const int pc = (chord.root + interval) % 12;
            const double p = bassProbability(seg, chord.root, pc, cls);
            if (p > best) {
                best = p;
                chord.bass = pc;
            }
        }
    } else if (s.inversionRatio > 0.0) {
        double total = 0.0;
        for (float v : bass) total += v;
        const float rootBass = bass[chord.root];
        int pick = -1;
        for (int interval : qualities[chord.quality].intervals) {
            if (interval == 0) continue;
            const int pc = (chord.root + interval) % 12;
            if (pick < 0 || bass[pc] > bass[pick]) pick = pc;
        }
        if (pick >= 0 && total > 0.0 && bass[pick] >= s.inversionRatio * rootBass &&
            bass[pick] >= s.inversionShare * total)
            chord.bass = pick;
    }
    return chord;
}

}  // namespace corviso
