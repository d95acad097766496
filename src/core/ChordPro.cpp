/*
 * Builds the sheet in two passes over the laid-out bars: the first gives each bar one key, the
 * second gathers bars into lines that share a key and have no tempo change inside. The keys list
 * runs parallel to the bars, so one index serves both, and a line's key decides how its chords are
 * spelled.
 */
#include "ChordPro.h"

#include <cmath>

#include "ChordVocabulary.h"
#include "LeadSheet.h"
#include "PitchName.h"

namespace corviso {

namespace {

// ChordPro's key: "C", "Am", "Bb", "F#m".
std::string chordProKey(const KeyRegion& k) {
    return pitchName(k.root, keySignatureFlats(k.root, k.minor)) + (k.minor ? "m" : "");
}

std::string symbol(const Candidate& c, bool flats) {
    if (c.root < 0) return "N.C.";
    ChordLabel chord;
    if (c.vocabularyChord(chord)) return chordSymbol(chord, flats);
    return pitchName(c.root, flats) + c.type;
}

// Compares only tonic and mode, so neighbouring regions of the same key do not break a line.
bool sameKey(const KeyRegion& a, const KeyRegion& b) { return a.root == b.root && a.minor == b.minor; }

}  // namespace

std::string chordProText(const Result& r, const std::vector<double>& beatTimes, int beatsPerBar, bool given) {
    const BarLayout layout = layoutBars(r, beatTimes, beatsPerBar, given);
    // A brace in the song's name would end the directive early.
    std::string title = songTitle(r);
    for (char& ch : title)
        if (ch == '{' || ch == '}') ch = ch == '{' ? '(' : ')';
    std::string out = "{title: " + title + "}\n";
    const KeyRegion songKey = keyAt(r, 0);
    if (r.key.root >= 0) {
        KeyRegion k;
        k.root = r.key.root;
        k.minor = r.key.minor;
        out += "{key: " + chordProKey(k) + "}\n";
    }
    out += "{time: " + (layout.timeSignature.empty() ? std::to_string(layout.beatsPerBar) + "/4" : layout.timeSignature) +
           "}\n";
    if (layout.bpm > 0) out += "{tempo: " + bpmText(layout) + "}\n";
    out += "\n";
    if (layout.bars.empty()) return out + "{comment: no beats found}\n";

    std::vector<KeyRegion> keys;
    for (const SheetBar& bar : layout.bars) {
        // The key is read at the bar's middle: beats 2.0, 2.5, 3.0, 3.5 span 1.5 s, so at 2.75. A
        // one-beat bar has no span of its own and takes the layout's beat length.
        const double span = bar.beats.size() > 1 ? bar.beats.back() - bar.beats.front() : layout.beatSeconds;
        keys.push_back(keyAt(r, bar.beats.front() + span / 2));
    }
    // Starts from the key in the header, so the first line does not repeat it.
    KeyRegion current = songKey;
    if (r.key.root >= 0) {
        current.root = r.key.root;
        current.minor = r.key.minor;
    }
    for (size_t line = 0; line < layout.bars.size();) {
        if (keys[line].root >= 0 && !sameKey(keys[line], current)) out += "{key: " + chordProKey(keys[line]) + "}\n";
        if (layout.bars[line].tempo > 0) out += "{tempo: " + std::to_string(std::lround(layout.bars[line].tempo)) + "}\n";
        current = keys[line];
        const bool flats = keySignatureFlats(current.root, current.minor);
        const size_t limit = layout.bars[line].number == 0 ? line + 1 : line + 4;
        size_t end = line;
        std::string text;
        // The first bar is taken even when it carries a tempo, so each pass moves on by at least
        // one bar.
        while (end < std::min(layout.bars.size(), limit) &&
               (end == line || (sameKey(keys[end], current) && !(layout.bars[end].tempo > 0)))) {
            const SheetBar& bar = layout.bars[end];
            text += "|";
            for (size_t k = 0; k < bar.chords.size(); ++k) {
                const std::string name = symbol(bar.chords[k], flats);
                // Compares spelled names, and a bar's first beat always shows its chord: C C F F
                // becomes "| [C]. . [F]. . ".
                const bool change = k == 0 || name != symbol(bar.chords[k - 1], flats);
                text += change ? " [" + name + "]." : " .";
            }
            text += " ";
            ++end;
        }
        out += text + "|\n";
        line = end;
    }
    return out;
}

}  // namespace corviso
