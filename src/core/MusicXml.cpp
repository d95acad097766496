#include "MusicXml.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "ChordVocabulary.h"
#include "Formats.h"
#include "LeadSheet.h"
#include "PitchName.h"

#ifndef CORVISO_VERSION
#define CORVISO_VERSION "unknown"
#endif

namespace corviso {

namespace {

// MusicXML's kind of each vocabulary quality, by the quality's name; its text is the lead-sheet symbol.
const char* kindOf(const std::string& quality) {
    static const char* const kinds[][2] = {
        {"Maj", "major"},           {"Min", "minor"},           {"Maj7", "dominant"},
        {"Min7", "minor-seventh"},  {"MajMaj7", "major-seventh"}, {"Maj6", "major-sixth"},
        {"Min6", "minor-sixth"},    {"Dim", "diminished"},      {"Aug", "augmented"},
        {"Sus4", "suspended-fourth"}, {"Sus2", "suspended-second"}, {"HDim7", "half-diminished"},
        {"Dim7", "diminished-seventh"}};
    for (const auto& k : kinds)
        if (quality == k[0]) return k[1];
    return "other";
}

// A note name as step and alter: "Bb" -> B, -1.
void stepAlter(int pc, bool flats, std::string& step, int& alter) {
    const std::string name = pitchName(pc, flats);
    step = name.substr(0, 1);
    alter = name.size() > 1 ? (name[1] == '#' ? 1 : -1) : 0;
}

std::string harmony(const Candidate& c, bool flats) {
    std::ostringstream o;
    ChordLabel chord;
    const bool known = c.vocabularyChord(chord);
    std::string step;
    int alter;
    stepAlter(c.root, flats, step, alter);
    o << "      <harmony print-frame=\"no\"><root><root-step>" << step << "</root-step>";
    if (alter) o << "<root-alter>" << alter << "</root-alter>";
    o << "</root>";
    if (known)
        o << "<kind text=\"" << xmlEscape(chordQualities()[chord.quality].symbol) << "\">"
          << kindOf(chordQualities()[chord.quality].name) << "</kind>";
    else
        o << "<kind text=\"" << xmlEscape(c.type) << "\">other</kind>";
    if (c.bass >= 0) {
        stepAlter(c.bass, flats, step, alter);
        o << "<bass><bass-step>" << step << "</bass-step>";
        if (alter) o << "<bass-alter>" << alter << "</bass-alter>";
        o << "</bass>";
    }
    o << "</harmony>\n";
    return o.str();
}

// Circle-of-fifths position of a key's signature: C major 0, G major 1, F major -1, C minor -3.
int fifthsOf(const KeyRegion& k) {
    const int major = k.minor ? (k.root + 3) % 12 : k.root;
    const int sharps = major * 7 % 12;
    return keySignatureFlats(k.root, k.minor) ? sharps - 12 : sharps;
}

std::string keyElement(const KeyRegion& k) {
    return "<key><fifths>" + std::to_string(fifthsOf(k)) + "</fifths><mode>" + (k.minor ? "minor" : "major") +
           "</mode></key>";
}

bool sameKey(const KeyRegion& a, const KeyRegion& b) { return a.root == b.root && a.minor == b.minor; }

bool sameChord(const Candidate& a, const Candidate& b) {
    return a.root == b.root && (a.root < 0 || (a.type == b.type && a.bass == b.bass));
}

}  // namespace

std::string musicXmlText(const Result& r, const std::vector<double>& beatTimes, int beatsPerBar, bool given) {
    const BarLayout layout = layoutBars(r, beatTimes, beatsPerBar, given);
    // The meter: "3/8" counts eighths, "2/2" halves, anything else quarters; a compound meter ("6/8",
    // "9/8", "12/8") counts dotted quarters, three eighths to each beat of the layout. Two divisions per
    // quarter. meterBeats counts the layout's beats; the time signature shows them in its own unit.
    int meterBeats = layout.beatsPerBar, beatType = 4, unitsPerBeat = 1;
    if (!layout.timeSignature.empty()) {
        const std::string::size_type slash = layout.timeSignature.find('/');
        const int n = std::atoi(layout.timeSignature.c_str());
        const int d = slash == std::string::npos ? 0 : std::atoi(layout.timeSignature.c_str() + slash + 1);
        if (n > 0 && (d == 2 || d == 4 || d == 8)) {
            beatType = d;
            unitsPerBeat = d == 8 && n % 3 == 0 && n > 3 ? 3 : 1;
            meterBeats = n / unitsPerBeat;
        }
    }
    const bool dotted = unitsPerBeat == 3;
    const int beatDuration = dotted ? 3 : beatType == 8 ? 1 : beatType == 2 ? 4 : 2;
    const char* beatNote = dotted ? "quarter" : beatType == 8 ? "eighth" : beatType == 2 ? "half" : "quarter";
    const char* beatDot = dotted ? "<dot/>" : "";
    auto timeElement = [&](int beats) {
        return "<time><beats>" + std::to_string(beats * unitsPerBeat) + "</beats><beat-type>" +
               std::to_string(beatType) + "</beat-type></time>";
    };

    // A metronome mark: it counts the layout's beats; the sound's tempo is always in quarters a minute (a beat
    // lasts beatDuration / 2 quarters: an eighth half of one, a dotted quarter 1.5, a half 2).
    auto tempoDirection = [&](double bpm) {
        return "      <direction placement=\"above\"><direction-type><metronome><beat-unit>" + std::string(beatNote) +
               "</beat-unit>" + (dotted ? "<beat-unit-dot/>" : "") + "<per-minute>" +
               std::to_string(std::lround(bpm)) + "</per-minute></metronome></direction-type><sound tempo=\"" +
               std::to_string(std::lround(bpm * beatDuration / 2.0)) + "\"/></direction>\n";
    };

    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
         "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
         "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
         "<score-partwise version=\"3.1\">\n";
    const std::string title = xmlEscape(songTitle(r));
    o << "  <work><work-title>" << title << "</work-title></work>\n";
    o << "  <movement-title>" << title << "</movement-title>\n";
    o << "  <identification><encoding><software>corviso " << CORVISO_VERSION
      << "</software></encoding></identification>\n";
    o << "  <part-list><score-part id=\"P1\"><part-name>Chords</part-name>\n    <score-instrument id=\"P1-I1\"><instrument-name>Chords</instrument-name></score-instrument></score-part></part-list>\n";
    o << "  <part id=\"P1\">\n";

    KeyRegion songKey;
    songKey.root = r.key.root;
    songKey.minor = r.key.minor;
    if (layout.bars.empty()) {
        o << "    <measure number=\"1\">\n      <attributes><divisions>2</divisions>";
        if (songKey.root >= 0) o << keyElement(songKey);
        o << timeElement(meterBeats) << "<clef><sign>G</sign><line>2</line></clef></attributes>\n";
        o << "      <note><rest measure=\"yes\"/><duration>" << meterBeats * beatDuration
          << "</duration><voice>1</voice></note>\n    </measure>\n  </part>\n</score-partwise>\n";
        return o.str();
    }

    KeyRegion current = songKey;
    int shownBeats = meterBeats;  // the time signature in force
    Candidate previous;
    bool first = true;
    for (size_t b = 0; b < layout.bars.size(); ++b) {
        const SheetBar& bar = layout.bars[b];
        const bool pickup = bar.number == 0, last = b + 1 == layout.bars.size();
        const int count = static_cast<int>(bar.chords.size());
        const double span = count > 1 ? bar.beats.back() - bar.beats.front() : layout.beatSeconds;
        const KeyRegion key = keyAt(r, bar.beats.front() + span / 2);
        o << "    <measure number=\"" << bar.number << "\"" << (pickup ? " implicit=\"yes\"" : "") << ">\n";
        // A new line every four bars, as the chord sheet breaks its lines.
        const bool keyChange = !first && key.root >= 0 && !sameKey(key, current);
        if (!first && bar.number > 1 && (bar.number - 1) % 4 == 0)
            o << "      <print new-system=\"yes\"/>\n";
        // The time this bar needs: the meter, or its own length inside the song (not for a pickup, which is
        // an implicit measure, nor for a short last bar, which is filled with a rest).
        const int barBeats = pickup || (last && count <= meterBeats) ? meterBeats : count;
        if (first) {
            o << "      <attributes><divisions>2</divisions>";
            if (key.root >= 0) o << keyElement(key);
            o << timeElement(barBeats) << "<clef><sign>G</sign><line>2</line></clef></attributes>\n";
            shownBeats = barBeats;
            if (layout.bpm > 0) o << tempoDirection(bar.tempo > 0 ? bar.tempo : layout.bpm);
        } else if (keyChange || barBeats != shownBeats) {
            o << "      <attributes>";
            if (keyChange) o << keyElement(key);
            if (barBeats != shownBeats) o << timeElement(barBeats);
            o << "</attributes>\n";
            shownBeats = barBeats;
        }
        if (!first && bar.tempo > 0) o << tempoDirection(bar.tempo);
        if (key.root >= 0) current = key;
        const bool flats = keySignatureFlats(current.root, current.minor);

        bool anyChord = false;
        for (const Candidate& c : bar.chords) anyChord = anyChord || c.root >= 0;
        if (!anyChord && !pickup) {
            previous = Candidate();
            o << "      <note><rest measure=\"yes\"/><duration>" << shownBeats * beatDuration
              << "</duration><voice>1</voice></note>\n";
        } else {
            for (int k = 0; k < count; ++k) {
                const Candidate& c = bar.chords[k];
                // A chord where it starts; where no chord sounds the rests say so.
                if (c.root >= 0 && !sameChord(c, previous)) o << harmony(c, flats);
                previous = c;
                if (c.root < 0)
                    o << "      <note><rest/><duration>" << beatDuration << "</duration><voice>1</voice><type>"
                      << beatNote << "</type>" << beatDot << "</note>\n";
                else
                    o << "      <note><pitch><step>B</step><octave>4</octave></pitch><duration>" << beatDuration
                      << "</duration><voice>1</voice><type>" << beatNote << "</type>" << beatDot
                      << "<stem>none</stem><notehead>slash</notehead></note>\n";
            }
            // The last bar is filled up with a rest.
            if (!pickup && count < barBeats)
                o << "      <note><rest/><duration>" << (barBeats - count) * beatDuration
                  << "</duration><voice>1</voice></note>\n";
        }
        o << "    </measure>\n";
        first = false;
    }
    o << "  </part>\n</score-partwise>\n";
    return o.str();
}

}  // namespace corviso
