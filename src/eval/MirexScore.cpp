// mir_eval's chord measures: interval adjustment, merging, per-piece comparisons, segmentation.
#include "MirexScore.h"

#include <algorithm>
#include <array>

#include "Harte.h"

namespace corviso {

// Scores an estimated chord timeline against a reference one. mirexEvaluate first fits the
// estimate to the reference's time span, then cuts both at every boundary of either, so that each
// piece has one label per side. comparePiece judges a piece under each measure, and its length is
// added to the compared and matched seconds. Separately, both timelines are merged into runs of
// equal chords, from which hamming derives the segmentation scores. MirexTotals sums such results
// over songs, weighted by time. Input that cannot be scored ends in a MirexError.
const char* const kMirexMeasureNames[kMirexMeasures] = {"root",     "thirds",       "majmin", "majmin_inv",
                                                        "sevenths", "sevenths_inv", "mirex"};

namespace {

using Bits = std::array<int, 12>;

// The index is the number of semitones above the root, so kMaj has notes at 0, 4 and 7. Roots are
// compared separately.
const Bits kMaj = {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
const Bits kMin = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
// The row without notes lets N count as a reference for the sevenths measures.
const Bits kSeventhVocabulary[6] = {
    {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1},
    {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// With n = 8 only semitones 0 to 7 are compared, so a seventh at 10 or 11 does not stop a chord
// from counting as major or minor.
bool equalFirst(const Bits& a, const Bits& b, int n) { return std::equal(a.begin(), a.begin() + n, b.begin()); }

bool anyNegative(const Bits& b) {
    return std::any_of(b.begin(), b.end(), [](int v) { return v < 0; });
}

// In C++ -1 % 12 is -1, so 12 is added before the second remainder, which gives 11.
int mod12(int v) { return ((v % 12) + 12) % 12; }

// Absolute pitch classes of a chord: every non-zero semitone moved up by the root (mir_eval's
// rotate_bitmap_to_root; X, all -1 with root -1, becomes all twelve).
unsigned chroma(const HarteChord& c) {
    // Bit k stands for pitch class k: a major chord on root 7 sets bits 7, 11 and 2 (14 wrapped).
    unsigned m = 0;
    for (int i = 0; i < 12; ++i)
        if (c.semitones[i] != 0) m |= 1u << mod12(i + c.root);
    return m;
}

int bitCount(unsigned m) {
    int n = 0;
    // m & (m - 1) clears the lowest set bit, so the loop runs once per set bit.
    for (; m; m &= m - 1) ++n;
    return n;
}

// Score of one piece per measure: 1 right, 0 wrong, -1 not judged.
void comparePiece(const HarteChord& r, const HarteChord& e, int out[kMirexMeasures]) {
    const bool refX = anyNegative(r.semitones);
    const bool root = r.root == e.root;
    const bool bass = r.bass == e.bass;
    out[kRoot] = refX ? -1 : root;
    // Only the minor third at index 3 is looked at: two chords on one root that both lack it agree
    // here, whatever else they contain.
    out[kThirds] = refX ? -1 : (root && r.semitones[3] == e.semitones[3]);

    const bool triadEqual = root && equalFirst(r.semitones, e.semitones, 8);
    const bool isNone = r.root < 0 && std::all_of(r.semitones.begin(), r.semitones.end(), [](int v) { return v == 0; });
    const bool majminRef = equalFirst(r.semitones, kMaj, 8) || equalFirst(r.semitones, kMin, 8) || isNone;
    // An inversion counts only when the bass belongs to the chord.
    const bool validInversion = r.bass < 0 || r.semitones[r.bass] != 0;
    // The reference alone decides whether the piece is judged; an estimate outside the vocabulary
    // is simply wrong. An X reference fits neither triad nor N and so stays at -1.
    out[kMajmin] = majminRef ? triadEqual : -1;
    out[kMajminInv] = majminRef && validInversion ? (triadEqual && bass) : -1;

    const bool fullEqual = root && r.semitones == e.semitones;
    bool seventhRef = false;
    for (const Bits& v : kSeventhVocabulary) seventhRef = seventhRef || r.semitones == v;
    out[kSevenths] = seventhRef ? fullEqual : -1;
    out[kSeventhsInv] = seventhRef && validInversion ? (fullEqual && bass) : -1;

    // Three shared pitch classes; N matches N; references of one or two notes and X are skipped.
    int mirex = bitCount(chroma(r) & chroma(e)) >= 3;
    // N has no pitch classes, so two N share none and would fail the test for three. The X check
    // below has to come later, because X also has root -1.
    if (r.root == -1 && e.root == -1) mirex = 1;
    // Counting only values above 0 gives N no notes, which keeps it judged, while one or two notes
    // are skipped.
    const int refNotes = static_cast<int>(std::count_if(r.semitones.begin(), r.semitones.end(), [](int v) { return v > 0; }));
    if ((refNotes > 0 && refNotes < 3) || refX) mirex = -1;
    out[kMirex] = mirex;
}

// mir_eval.util.adjust_intervals with N as the padding label.
std::vector<ChordInterval> adjust(std::vector<ChordInterval> iv, double tMin, double tMax) {
    // An estimate without chords is scored as N throughout instead of being refused.
    if (iv.empty()) return {{tMin, tMax, "N"}};
    std::size_t first = 0;
    while (first < iv.size() && iv[first].end < tMin) ++first;
    if (first < iv.size()) iv.erase(iv.begin(), iv.begin() + first);
    double lowest = tMax, highest = tMin;
    for (auto& i : iv) {
        i.start = std::max(tMin, i.start);
        i.end = std::max(tMin, i.end);
    }
    lowest = iv.front().start;
    for (const auto& i : iv) lowest = std::min({lowest, i.start, i.end});
    // This comes before the cut at tMax: with a span of 0 to 30, an estimate that begins at 35
    // gets an N from 0 to 35, which is then clipped to 0 to 30.
    if (lowest > tMin) iv.insert(iv.begin(), {tMin, lowest, "N"});

    std::size_t last = 0;
    while (last < iv.size() && !(iv[last].start > tMax)) ++last;
    // Everything from the first interval that starts after tMax is dropped, which relies on the
    // intervals being in time order.
    iv.resize(last);
    if (iv.empty()) throw MirexError("the estimate has no interval within the reference");
    for (auto& i : iv) {
        i.start = std::min(tMax, i.start);
        i.end = std::min(tMax, i.end);
    }
    highest = iv.front().end;
    for (const auto& i : iv) highest = std::max({highest, i.start, i.end});
    // An estimate ending at 28 in a span up to 30 gets an N from 28 to 30.
    if (highest < tMax) iv.push_back({highest, tMax, "N"});
    return iv;
}

struct Span {
    double start, end;
};

// Neighbouring intervals of one chord joined (mir_eval.chord.merge_chord_intervals, which
// compares chords with extended qualities reduced).
std::vector<Span> mergeChords(const std::vector<ChordInterval>& iv) {
    std::vector<Span> out;
    bool havePrevious = false;
    HarteChord previous;
    for (const auto& i : iv) {
        const HarteChord c = parseHarte(i.label, true);
        if (!havePrevious || c.root != previous.root || c.semitones != previous.semitones || c.bass != previous.bass) {
            out.push_back({i.start, i.end});
            previous = c;
            havePrevious = true;
        } else {
            // Only the end moves, so 0 to 2 and 2 to 5 with one chord become 0 to 5.
            out.back().end = i.end;
        }
    }
    return out;
}

void validate(const std::vector<Span>& s, const char* which) {
    for (const auto& x : s) {
        if (x.start < 0 || x.end < 0) throw MirexError(std::string("negative times in the ") + which);
        // Positive lengths also keep the divisor in hamming above zero, together with its overlap
        // check.
        if (x.end <= x.start) throw MirexError(std::string("a chord segment of no length in the ") + which);
    }
}

// mir_eval.chord.directional_hamming_distance(a, b).
double hamming(const std::vector<Span>& a, const std::vector<Span>& b, const char* aName, const char* bName) {
    validate(b, bName);
    validate(a, aName);
    // Only a is checked for overlap; mirexEvaluate calls twice with the lists exchanged, which
    // covers both. Touching segments are fine.
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i].end > a[i + 1].start) throw MirexError(std::string("chord segments overlap in the ") + aName);
    std::vector<double> ts;
    for (const auto& x : b) {
        ts.push_back(x.start);
        ts.push_back(x.end);
    }
    std::sort(ts.begin(), ts.end());
    ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
    double seg = 0.0;
    for (const auto& x : a) {
        double prev = x.start, longest = 0.0;
        // Finds the longest stretch of x that no boundary of b interrupts. For x from 0 to 10 and
        // a boundary at 4 the stretches are 4 and 6, so 4 seconds are added to seg; were x all of
        // a, the result would be 0.4.
        for (auto it = std::lower_bound(ts.begin(), ts.end(), x.start); it != ts.end() && *it < x.end; ++it) {
            longest = std::max(longest, *it - prev);
            prev = *it;
        }
        longest = std::max(longest, x.end - prev);
        seg += (x.end - x.start) - longest;
    }
    return seg / (a.back().end - a.front().start);
}

// For each of the ascending times ts, the label of the last interval (in file order) that
// starts at or before it, as mir_eval.util.merge_labeled_intervals picks it: a sweep over the
// intervals ordered by start, keeping the highest index seen.
std::vector<const std::string*> labelsAt(const std::vector<ChordInterval>& iv, const std::vector<double>& ts) {
    std::vector<std::size_t> order(iv.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&iv](std::size_t a, std::size_t b) { return iv[a].start < iv[b].start; });
    std::vector<const std::string*> out;
    out.reserve(ts.size());
    std::size_t next = 0;
    // Interval ends play no part, so a label also covers a gap after it. The returned pointers
    // refer into iv, which must outlive them.
    long highest = -1;
    for (double t : ts) {
        while (next < order.size() && iv[order[next]].start <= t) highest = std::max<long>(highest, order[next++]);
        if (highest < 0) throw MirexError("a time before the first interval");
        out.push_back(&iv[highest].label);
    }
    return out;
}

}  // namespace

double MirexScores::score(MirexMeasure m) const {
    return measure[m].compared > 0 ? measure[m].matched / measure[m].compared : 0.0;
}

void MirexTotals::add(const MirexScores& s) {
    for (int m = 0; m < kMirexMeasures; ++m) {
        // Seconds are summed, not scores: 10 of 20 and 30 of 30 give 40 / 50 = 0.8, not the mean
        // 0.75. The fields overseg and underseg likewise hold weighted sums until divided by span.
        measure[m].matched += s.measure[m].matched;
        measure[m].compared += s.measure[m].compared;
    }
    overseg += s.overseg * s.span;
    underseg += s.underseg * s.span;
    span += s.span;
    ++songs;
}

double MirexTotals::score(MirexMeasure m) const {
    return measure[m].compared > 0 ? measure[m].matched / measure[m].compared : 0.0;
}
double MirexTotals::oversegScore() const { return span > 0 ? overseg / span : 0.0; }
double MirexTotals::undersegScore() const { return span > 0 ? underseg / span : 0.0; }
// The minimum is taken after averaging, so it can exceed the average of the songs' own seg values.
double MirexTotals::segScore() const { return std::min(oversegScore(), undersegScore()); }

MirexScores mirexEvaluate(const std::vector<ChordInterval>& reference, const std::vector<ChordInterval>& estimateIn) {
    if (reference.empty()) throw MirexError("the reference holds no chord");
    double tMin = reference.front().start, tMax = reference.front().end;
    for (const auto& i : reference) tMin = std::min({tMin, i.start, i.end}), tMax = std::max({tMax, i.start, i.end});
    const std::vector<ChordInterval> estimate = adjust(estimateIn, tMin, tMax);

    const std::vector<Span> refSegments = mergeChords(reference), estSegments = mergeChords(estimate);

    // Exact comparison works because adjust copies tMin and tMax themselves into the estimate.
    if (reference.front().start != estimate.front().start || reference.back().end != estimate.back().end)
        throw MirexError("the reference's first interval does not start at its earliest time, or its last does not "
                         "end at its latest");
    std::vector<double> bounds;
    for (const auto* list : {&reference, &estimate})
        for (const auto& i : *list) {
            bounds.push_back(i.start);
            bounds.push_back(i.end);
        }
    std::sort(bounds.begin(), bounds.end());
    // Shared boundaries are kept once; otherwise they would produce pieces of no length.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    if (bounds.front() < 0) throw MirexError("negative times");

    MirexScores s;
    double total = 0.0;
    // The last boundary only ends a piece, so it starts none.
    const std::vector<double> starts(bounds.begin(), bounds.end() - 1);
    const std::vector<const std::string*> refLabels = labelsAt(reference, starts), estLabels = labelsAt(estimate, starts);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const double w = bounds[k + 1] - bounds[k];
        total += w;
        int c[kMirexMeasures];
        comparePiece(parseHarte(*refLabels[k]), parseHarte(*estLabels[k]), c);
        for (int m = 0; m < kMirexMeasures; ++m) {
            // Time that is not judged stays out of the divisor too: 2 seconds of X in a 30 second
            // reference leave 28 compared.
            if (c[m] < 0) continue;
            s.measure[m].compared += w;
            if (c[m] > 0) s.measure[m].matched += w;
        }
    }
    if (total == 0.0)
        for (auto& m : s.measure) m = MeasureTime();

    // The reference cut up by estimate boundaries lowers overseg; the exchanged call lowers
    // underseg where the estimate runs across reference changes.
    s.overseg = 1.0 - hamming(refSegments, estSegments, "reference", "estimate");
    s.underseg = 1.0 - hamming(estSegments, refSegments, "estimate", "reference");
    s.seg = std::min(s.overseg, s.underseg);
    s.span = tMax - tMin;
    return s;
}

}  // namespace corviso
