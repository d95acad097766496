#include "LeadSheet.h"

#include <algorithm>
#include <cmath>

#include "ChordVocabulary.h"
#include "Formats.h"
#include "PitchName.h"
#include "Recognition.h"

namespace corviso {

namespace {

int mod12(int v) { return ((v % 12) + 12) % 12; }

// One candidate moved and reduced; a learned template's type outside the vocabulary only moves.
Candidate transformedCandidate(const Candidate& c, int semitones, Simplify simplify) {
    if (c.root < 0) return c;
    Candidate out = c;
    ChordLabel chord;
    if (!c.vocabularyChord(chord)) {
        out.root = mod12(c.root + semitones);
        if (c.bass >= 0) out.bass = mod12(c.bass + semitones);
        return out;
    }
    if (simplify != Simplify::None)
        chord = simplifiedChord(chord, simplify == Simplify::MajMin ? ChordReduction::MajMin : ChordReduction::Sevenths);
    chord = transposedChord(chord, semitones);
    out.root = chord.root;
    out.type = chordQualities()[chord.quality].name;
    out.bass = chord.bass;
    return out;
}

bool sameChord(const Candidate& a, const Candidate& b) {
    return a.root == b.root && (a.root < 0 || (a.type == b.type && a.bass == b.bass));
}

}  // namespace

Result transformed(const Result& r, int semitones, Simplify simplify) {
    if (semitones == 0 && simplify == Simplify::None) return r;
    Result out = r;
    if (out.key.root >= 0) {
        out.key.root = mod12(out.key.root + semitones);
        out.key.text = keyName(out.key);  // the library's words ("Bb major"), as recognise() gives them
    }
    for (KeyRegion& k : out.keyRegions)
        if (k.root >= 0) k.root = mod12(k.root + semitones);
    std::vector<Segment> segments;
    for (const Segment& s : r.segments) {
        Segment t = s;
        t.candidates.clear();
        for (const Candidate& c : s.candidates) {
            const Candidate moved = transformedCandidate(c, semitones, simplify);
            // An alternative that reads as a better-ranked chord once reduced adds nothing.
            if (std::none_of(t.candidates.begin(), t.candidates.end(),
                             [&](const Candidate& k) { return sameChord(k, moved); }))
                t.candidates.push_back(moved);
        }
        if (!segments.empty() && !segments.back().candidates.empty() && !t.candidates.empty() &&
            sameChord(segments.back().candidates[0], t.candidates[0]) && segments.back().end >= t.start - 1e-9) {
            segments.back().end = t.end;
            continue;
        }
        segments.push_back(std::move(t));
    }
    out.segments = std::move(segments);
    for (Segment& b : out.blocks)
        for (Candidate& c : b.candidates) c = transformedCandidate(c, semitones, simplify);
    return out;
}

Result transformed(const Result& r, const Settings& settings) {
    return transformed(r, settings.transpose, settings.simplify);
}

bool spellWithFlats(const Result& r) {
    if (r.key.root < 0) return false;
    return r.settings.transpose != 0 ? keySignatureFlats(r.key.root, r.key.minor) : flatkey(r.key.root);
}

bool spellWithFlats(const Result& r, const KeyRegion& key) {
    if (key.root < 0) return false;
    return r.settings.transpose != 0 ? keySignatureFlats(key.root, key.minor) : flatkey(key.root);
}

KeyRegion keyAt(const Result& r, double seconds) {
    for (const KeyRegion& k : r.keyRegions)
        if (seconds >= k.start - 1e-6 && seconds < k.end) return k;
    if (!r.keyRegions.empty() && seconds >= r.keyRegions.back().end) return r.keyRegions.back();
    if (!r.keyRegions.empty() && seconds < r.keyRegions.front().start) return r.keyRegions.front();
    KeyRegion whole;
    whole.start = 0;
    whole.end = r.seconds;
    whole.root = r.key.root;
    whole.minor = r.key.minor;
    return whole;
}

namespace {

// The engine's tempo changes on the bars: the bar holding a tempo span's first beat (a quarter beat early
// still counts) shows the span's tempo, where its whole beats per minute differ from those shown before.
// The song starts at the tempo of the span that holds the first bar: that is the header's tempo (not the
// song's main tempo, which would be followed at once by a mark on the first bar).
void markTempi(const Result& r, double beat, BarLayout& layout) {
    if (r.tempi.size() < 2 || layout.bars.empty()) return;
    size_t b = 0;
    for (const TempoSpan& t : r.tempi) {
        if (!std::isfinite(t.start) || !(t.bpm > 0) || !std::isfinite(t.bpm)) continue;
        if (layout.bars.size() == 1 || t.start + 0.25 * beat < layout.bars[1].beats.front()) layout.bpm = t.bpm;
    }
    long shown = std::lround(layout.bpm);
    for (const TempoSpan& t : r.tempi) {
        if (!std::isfinite(t.start) || !(t.bpm > 0) || !std::isfinite(t.bpm)) continue;
        while (b + 1 < layout.bars.size() && layout.bars[b + 1].beats.front() <= t.start + 0.25 * beat) ++b;
        const long bpm = std::lround(t.bpm);
        if (bpm == shown) continue;
        layout.bars[b].tempo = t.bpm;
        shown = bpm;
    }
}

}  // namespace

BarLayout layoutBars(const Result& r, const std::vector<double>& beatTimes, int beatsPerBar, bool given) {
    BarLayout layout;
    if (beatsPerBar < 1) beatsPerBar = 1;
    // Beats inside the song, in order; a beat interval ends at the next beat, the last one a typical
    // beat later (at most at the song's end).
    std::vector<double> beats;
    for (double b : beatTimes)
        if (b >= 0 && b < r.seconds && (beats.empty() || b > beats.back())) beats.push_back(b);
    std::vector<double> intervals;
    for (size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
    double beat = 0.5;
    if (!intervals.empty()) {
        std::vector<double> sorted = intervals;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        beat = sorted[sorted.size() / 2];
    }
    // A beat file read by the label reader starts at 0; a first interval much shorter than a beat is the
    // upbeat before the first detected beat, not a beat of its own.
    if (beats.size() > 2 && beats[0] == 0 && intervals[0] < 0.75 * beat) beats.erase(beats.begin());
    // Beats a detector missed (a gap of two beats or more, quiet bars, the song's end) are filled in evenly,
    // so that every bar of the song gets its beats.
    // At most 20 filled beats a second over the whole song: a beat file with a few beats a millisecond apart
    // and long gaps would otherwise fill millions.
    if (!intervals.empty()) {
        std::vector<double> filled;
        const double maxFilled = std::max(0.0, r.seconds) / 0.05;
        size_t added = 0;
        for (size_t i = 0; i < beats.size(); ++i) {
            filled.push_back(beats[i]);
            const double next = i + 1 < beats.size() ? beats[i + 1] : r.seconds;
            const long missing = std::lround((next - beats[i]) / beat) - 1;
            const double step = i + 1 < beats.size() ? (next - beats[i]) / (missing + 1) : beat;
            for (long k = 1; k <= missing && k < 100000 && added < maxFilled; ++k, ++added)
                filled.push_back(beats[i] + k * step);
        }
        beats = filled;
    }
    layout.beatSeconds = beat;
    if (!intervals.empty()) layout.bpm = r.tempoBpm && *r.tempoBpm > 0 ? *r.tempoBpm : 60.0 / beat;

    // The song's chord stretches: a leading no-chord stretch when the first segment starts later than 0,
    // ends clamped into the song, stretches that round to no time left out.
    struct Stretch {
        double start, end;
        const Candidate* chord;
    };
    const Candidate none;
    auto ms = [](double seconds) { return std::round(seconds * 1000.0) / 1000.0; };
    std::vector<Stretch> all;
    if (!r.segments.empty() && ms(r.segments[0].start) > 0) all.push_back({0.0, r.segments[0].start, &none});
    for (const Segment& s : r.segments) {
        const double end = std::max(s.start, std::min(s.end, std::max(r.seconds, s.start)));
        all.push_back({s.start, end, s.candidates.empty() ? &none : &s.candidates[0]});
    }
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Stretch& s) { return ms(s.end) <= ms(s.start); }),
              all.end());
    // The chord of each beat: the one that sounds longest within it.
    std::vector<Candidate> chords;
    size_t first = 0;
    for (size_t i = 0; i < beats.size(); ++i) {
        const double a = beats[i], b = i + 1 < beats.size() ? beats[i + 1] : std::min(r.seconds, a + beat);
        while (first < all.size() && all[first].end <= a) ++first;
        double longest = -1;
        const Candidate* chord = &none;
        for (size_t k = first; k < all.size() && all[k].start < b; ++k) {
            const double overlap = std::min(b, all[k].end) - std::max(a, all[k].start);
            if (overlap > longest) {
                longest = overlap;
                chord = all[k].chord;
            }
        }
        chords.push_back(*chord);
    }

    const bool found = !given && !r.downbeats.empty() && !beats.empty();
    layout.foundBars = found;
    layout.beatsPerBar = found && r.beatsPerBar > 0 ? r.beatsPerBar : beatsPerBar;
    if (found) layout.timeSignature = r.timeSignature;
    const int perBar = layout.beatsPerBar;
    auto addBar = [&](int number, size_t from, size_t to) {
        SheetBar bar;
        bar.number = number;
        bar.beats.assign(beats.begin() + from, beats.begin() + to);
        bar.chords.assign(chords.begin() + from, chords.begin() + to);
        layout.bars.push_back(std::move(bar));
    };
    if (!found) {
        for (size_t start = 0; start < beats.size(); start += perBar)
            addBar(static_cast<int>(start / perBar) + 1, start, std::min(beats.size(), start + perBar));
        markTempi(r, beat, layout);
        return layout;
    }
    // The engine's bars: each beat belongs to the last downbeat at or before it (downbeats a little off
    // the beat grid still count); beats before the first downbeat make a pickup bar, a stretch without
    // downbeats (the song's end) is cut every beatsPerBar beats.
    const double tolerance = 0.25 * beat;
    std::vector<double> downbeats;
    for (double d : r.downbeats)
        if (std::isfinite(d) && (downbeats.empty() || d > downbeats.back() + tolerance)) downbeats.push_back(d);
    size_t i = 0;
    while (i < beats.size() && beats[i] < downbeats[0] - tolerance) ++i;
    if (i > 0) addBar(0, 0, i);
    int number = 1;
    for (size_t d = 0; d < downbeats.size() && i < beats.size(); ++d) {
        const double next = d + 1 < downbeats.size() ? downbeats[d + 1] - tolerance : INFINITY;
        size_t end = i;
        while (end < beats.size() && beats[end] < next) ++end;
        if (end == i) continue;
        // A downbeat missing in between (more than a bar and a half of beats) or the song's end.
        const size_t length = end - i;
        const bool lastDownbeat = d + 1 == downbeats.size();
        const bool split = lastDownbeat ? length > static_cast<size_t>(perBar)
                                        : length >= static_cast<size_t>(perBar) + (perBar + 1) / 2;
        for (size_t from = i; from < end; from += split ? perBar : length)
            addBar(number++, from, split ? std::min(end, from + perBar) : end);
        i = end;
    }
    markTempi(r, beat, layout);
    return layout;
}

std::string bpmText(const BarLayout& bars) { return std::to_string(std::lround(bars.bpm)); }

std::string songTitle(const Result& r) {
    std::string base = outputBasename(r.source);
    if (!base.empty() && base[0] == '/') base.erase(0, 1);
    return base.empty() ? "song" : base;
}

}  // namespace corviso
