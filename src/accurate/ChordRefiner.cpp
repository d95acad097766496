/*
 * Refines a decoded chord index into a fuller chord label in two passes over the segment's mean
 * chroma. The first compares tone templates with the treble and may change the quality; the second
 * looks for an inversion in the bass among the tones of the quality just settled, so their order
 * matters. With the default margins only two minor-family candidates are open, so major-family
 * chords keep their quality.
 */
#include "ChordRefiner.h"

#include <cmath>

#include "ChordHMM.h"

namespace corviso {

namespace {

// The qualities each decoded type may become, by the decoded type (Maj, Min, Maj7, Min7).
const char* const kMajorFamily[] = {"MajMaj7", "Maj6", "Sus4", "Sus2", "Aug"};
const char* const kMinorFamily[] = {"Min6", "Dim", "HDim7", "Dim7"};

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

}  // namespace

ChordRefinerSettings::ChordRefinerSettings() {
    margin.fill(-1.0);
    margin[corviso::qualityIndex("HDim7")] = 0.1;
    margin[corviso::qualityIndex("Dim7")] = 0.0;
}

corviso::ChordLabel refineChord(int c, const std::array<float, 12>& treble, const std::array<float, 12>& bass,
                                const ChordRefinerSettings& s) {
    corviso::ChordLabel chord = chordLabelOf(c);
    if (chord.isNoChord() || !s.enabled) return chord;
    const std::vector<corviso::ChordQuality>& qualities = corviso::chordQualities();
    const bool minor = (qualities[chord.quality].mask() & (1u << 3)) != 0;
    double best = templateCorrelation(treble, chord.root, qualities[chord.quality].mask());
    auto consider = [&](const char* name) {
        const int q = corviso::qualityIndex(name);
        // The negated comparison also rejects a NaN margin.
        if (q < 0 || q >= static_cast<int>(s.margin.size()) || !(s.margin[q] >= 0.0)) return;
        const double v = templateCorrelation(treble, chord.root, qualities[q].mask()) - s.margin[q];
        // The margin stays subtracted in best: with the decoded chord at 0.70, HDim7 at 0.85
        // scores 0.75, which Dim7 must then exceed. Ties keep the earlier choice.
        if (v > best) {
            best = v;
            chord.quality = q;
        }
    };
    if (minor)
        for (const char* name : kMinorFamily) consider(name);
    else
        for (const char* name : kMajorFamily) consider(name);

    if (s.inversionRatio > 0.0) {
        double total = 0.0;
        for (float v : bass) total += v;
        const float rootBass = bass[chord.root];
        int pick = -1;
        for (int interval : qualities[chord.quality].intervals) {
            if (interval == 0) continue;
            const int pc = (chord.root + interval) % 12;
            if (pick < 0 || bass[pc] > bass[pick]) pick = pc;
        }
        // Without total > 0 a silent bass would pass both tests as 0 >= 0.
        if (pick >= 0 && total > 0.0 && bass[pick] >= s.inversionRatio * rootBass &&
            bass[pick] >= s.inversionShare * total)
            chord.bass = pick;
    }
    return chord;
}

}  // namespace corviso
