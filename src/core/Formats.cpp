#include "Formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "ChordVocabulary.h"
#include "ChordPro.h"
#include "Error.h"
#include "HtmlPage.h"
#include "LeadSheet.h"
#include "MusicXml.h"
#include "PitchName.h"
#include "Recognition.h"
#include "Writers.h"
#include "utilities.h"

#ifndef CORVISO_VERSION
#define CORVISO_VERSION "unknown"
#endif

namespace corviso {

namespace {

const Candidate kNoChord;

bool useFlats(const Result& r) { return spellWithFlats(r); }

const Candidate& best(const Segment& s) { return s.candidates.empty() ? kNoChord : s.candidates[0]; }

std::string decimals(double v, int n) { return fixedDecimals(v, n); }

// Times as the files carry them: rounded to the millisecond, so that 2.1f prints as 2.1.
double ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

// One stretch of the song with its best chord: the segments with a leading no-chord stretch when the
// first segment starts after 0, ends clamped into [start, seconds], and stretches that round to no time
// left out.
struct Span {
    double start, end;
    const Segment* segment;  // nullptr for the leading no-chord stretch
};

std::vector<Span> spans(const Result& r) {
    std::vector<Span> out;
    if (!r.segments.empty() && ms(r.segments[0].start) > 0) out.push_back({0.0, r.segments[0].start, nullptr});
    for (const Segment& s : r.segments) {
        const double end = std::max(s.start, std::min(s.end, std::max(r.seconds, s.start)));
        out.push_back({s.start, end, &s});
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const Span& s) { return ms(s.end) <= ms(s.start); }),
              out.end());
    return out;
}

const Candidate& best(const Span& s) { return s.segment ? best(*s.segment) : kNoChord; }

// The song's key as the files name it, spelled as its chords are: "Bb major".
std::string shownKeyName(const Result& r) { return keyName(r.key.root, r.key.minor, useFlats(r)); }

// A chord outside the vocabulary (a learned template's name) is unknown to Harte readers: "X".
std::string harteOf(const Candidate& c, bool flats) {
    if (c.root < 0) return "N";
    ChordLabel chord;
    return c.vocabularyChord(chord) ? harteName(chord, flats) : "X";
}

// "m:ss" of a time in seconds (rounded down to the second).
std::string minutesSeconds(double seconds) {
    const long s = static_cast<long>(std::floor(std::max(0.0, seconds) + 1e-6));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

namespace {

// The writers of the table: each a function of the Result alone. The label file stays as recognised;
// the other files show the chords moved and reduced by the run's --transpose and --simplify.
std::string labelFileOf(const Result& r) { return labelText(r, r.settings.chordsPerBlock, r.settings.showProbability); }
std::string labOf(const Result& r) { return labText(transformed(r, r.settings)); }
std::string jsonOf(const Result& r) { return jsonText(transformed(r, r.settings)); }
std::string audacityOf(const Result& r) { return audacityText(transformed(r, r.settings)); }
std::string csvOf(const Result& r) { return csvText(transformed(r, r.settings)); }
std::string svgOf(const Result& r) { return svgText(transformed(r, r.settings)); }
std::string htmlOf(const Result& r) { return htmlText(transformed(r, r.settings)); }

// The chords a sheet lays out: those of the beat blocks when the song was analysed again on its beats for
// the sheet, else the run's own, moved and reduced as asked.
Result sheetChords(const Result& r) {
    if (r.beatSegments.empty()) return transformed(r, r.settings);
    Result beatwise = r;
    beatwise.segments = r.beatSegments;
    return transformed(beatwise, r.settings);
}
std::string sheetOf(const Result& r) { return sheetText(r); }
std::string chordProOf(const Result& r) {
    return chordProText(sheetChords(r), r.beats, r.settings.beatsPerBar, r.settings.beatsPerBarGiven);
}
std::string musicXmlOf(const Result& r) {
    return musicXmlText(sheetChords(r), r.beats, r.settings.beatsPerBar, r.settings.beatsPerBarGiven);
}

}  // namespace

const std::vector<OutputFormat>& outputFormats() {
    static const std::vector<OutputFormat> formats{
        {"txt", ".txt", labelFileOf, false, false, "the label file (Audacity label track, decimal commas)"},
        {"lab", ".lab", labOf, false, false, "Harte labels for mir_eval, MIREX and corviso_eval --mirex"},
        {"json", ".json", jsonOf, false, false, "everything the analysis knows about the song"},
        {"audacity", ".audacity.txt", audacityOf, false, false, "an Audacity region label track"},
        {"csv", ".csv", csvOf, false, false, "spreadsheets, Sonic Visualiser's layer import"},
        {"svg", ".svg", svgOf, false, true, "a chord timeline to look at"},
        {"sheet", ".sheet.txt", sheetOf, true, false, "a chord sheet to play from"},
        {"chordpro", ".cho", chordProOf, true, false, "a ChordPro lead sheet"},
        {"musicxml", ".musicxml", musicXmlOf, true, false, "a MusicXML lead sheet for notation programs"},
        {"html", ".html", htmlOf, false, false, "a web page that plays the song with its chords"},
    };
    return formats;
}

const OutputFormat* findFormat(const std::string& name) {
    for (const OutputFormat& f : outputFormats())
        if (f.name == name) return &f;
    return nullptr;
}

bool formatsNeedBeats(const Settings& s) {
    for (const std::string& name : s.formats)
        if (const OutputFormat* f = findFormat(name))
            if (f->needsBeats) return true;
    return false;
}

bool formatsNeedProfiles(const Settings& s) {
    for (const std::string& name : s.formats)
        if (const OutputFormat* f = findFormat(name))
            if (f->needsProfiles) return true;
    return false;
}

const std::vector<std::string>& formatNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const OutputFormat& f : outputFormats()) n.push_back(f.name);
        return n;
    }();
    return names;
}

std::vector<std::string> parseFormats(const std::string& list) {
    std::string known;
    for (const std::string& n : formatNames()) known += (known.empty() ? "" : ", ") + n;
    std::vector<std::string> out;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type comma = list.find(',', from);
        const std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!findFormat(name)) throw Error(ErrorKind::Input, "unknown format '" + name + "' (known: " + known + ")");
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

std::string formatExtension(const std::string& format) {
    const OutputFormat* f = findFormat(format);
    return f ? f->extension : "";
}

std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

std::string chordName(const Candidate& c, bool flats) {
    if (c.root < 0) return "N";
    ChordLabel chord;
    if (c.vocabularyChord(chord)) return chordSymbol(chord, flats);
    return PitchName(static_cast<float>(c.root), flats) + c.type;
}

std::string keyName(const KeyInfo& key) { return keyName(key.root, key.minor, key.root >= 0 && flatkey(key.root)); }

std::string labText(const Result& r) {
    const bool flats = useFlats(r);
    std::string out;
    for (const Span& s : spans(r))
        out += decimals(s.start, 3) + " " + decimals(s.end, 3) + " " + harteOf(best(s), flats) + "\n";
    return out;
}

std::string csvText(const Result& r) {
    const bool flats = useFlats(r);
    std::string out = "start,end,label\n";
    for (const Span& s : spans(r))
        out += decimals(s.start, 3) + "," + decimals(s.end, 3) + "," + chordName(best(s), flats) + "\n";
    return out;
}

std::string audacityText(const Result& r) {
    const bool flats = useFlats(r);
    std::string out;
    if (r.key.root >= 0) out += decimals(0, 6) + "\t" + decimals(r.seconds, 6) + "\t" + shownKeyName(r) + "\n";
    for (const Span& s : spans(r))
        out += decimals(s.start, 6) + "\t" + decimals(s.end, 6) + "\t" + chordName(best(s), flats) + "\n";
    return out;
}

std::string jsonText(const Result& r) {
    using nlohmann::ordered_json;
    const bool flats = useFlats(r);
    const Settings& s = r.settings;
    auto score = [](double v) { return std::round(v * 1000.0) / 1000.0; };

    ordered_json settings;
    settings["detect_key"] = s.detectKey;
    if (s.useBeatFile)
        settings["blocks"] = "beat file";
    else if (s.beatDetector == 1)
        settings["blocks"] = "beat tracker";
    else if (s.beatDetector == 2)
        settings["blocks"] = "band energy beats";
    else if (s.beatDetector != 0)
        settings["blocks"] = "sound energy beats";
    else
        settings["blocks"] = "fixed";
    if (s.useBeatFile) settings["beat_file"] = s.beatFile;
    if (r.engine == Engine::Standard) {
        settings["block_ms"] = r.blockMs;
        settings["pcp_algorithm"] = s.pcpAlgorithm;
        settings["window_size"] = r.windowSize;
        settings["smooth"] = s.smooth;
    } else if (s.blockMsGiven && !s.useBeatFile && s.beatDetector == 0) {
        settings["block_ms"] = s.blockMs;
    }

    if (s.transpose != 0) settings["transpose"] = s.transpose;
    if (s.simplify != Simplify::None) settings["simplify"] = s.simplify == Simplify::MajMin ? "majmin" : "sevenths";

    ordered_json j;
    j["program"] = "corviso";
    j["version"] = CORVISO_VERSION;
    j["source"] = r.source;
    j["engine"] = r.engine == Engine::Accurate ? "accurate" : "standard";
    j["settings"] = settings;
    j["sample_rate"] = r.sampleRate;
    j["duration"] = score(r.seconds);
    if (r.key.root >= 0) {
        ordered_json key;
        key["tonic"] = pitchName(r.key.root, useFlats(r));
        key["mode"] = r.key.minor ? "minor" : "major";
        key["name"] = shownKeyName(r);
        if (r.key.confidence) key["confidence"] = score(*r.key.confidence);  // only where the engine measures one
        j["key"] = key;
    } else {
        j["key"] = nullptr;
    }
    j["tuning_cents"] = r.tuningCents ? ordered_json(score(*r.tuningCents)) : ordered_json(nullptr);
    if (!r.beats.empty() && !r.beatsForFormats) {
        ordered_json beats = ordered_json::array();
        for (double t : r.beats) beats.push_back(ms(t));
        j["beats"] = beats;
        // Each beat's place in its bar, where the engine found the bars.
        if (r.beatPositions.size() == r.beats.size()) {
            ordered_json positions = ordered_json::array();
            for (const BeatPosition& p : r.beatPositions) positions.push_back(ordered_json{{"bar", p.bar}, {"beat", p.beat}});
            j["beat_positions"] = positions;
        }
    }
    // Bars found only for the sheets are left out with their beats.
    const bool bars = !r.beatsForFormats;
    if (bars && !r.downbeats.empty()) {
        ordered_json downbeats = ordered_json::array();
        for (double t : r.downbeats) downbeats.push_back(ms(t));
        j["downbeats"] = downbeats;
    }
    j["time_signature"] = !bars || r.timeSignature.empty() ? ordered_json(nullptr) : ordered_json(r.timeSignature);
    j["tempo_bpm"] = bars && r.tempoBpm ? ordered_json(score(*r.tempoBpm)) : ordered_json(nullptr);
    if (bars && !r.tempi.empty()) {
        ordered_json tempi = ordered_json::array();
        for (const TempoSpan& t : r.tempi) tempi.push_back(ordered_json{{"start", ms(t.start)}, {"bpm", score(t.bpm)}});
        j["tempi"] = tempi;
    }
    // The keys in time order: the regions the engine found, else the song's key over the whole song.
    if (!r.keyRegions.empty() || r.key.root >= 0) {
        std::vector<KeyRegion> regions = r.keyRegions;
        if (regions.empty()) regions.push_back(keyAt(r, 0));
        ordered_json keys = ordered_json::array();
        for (const KeyRegion& k : regions) {
            if (k.root < 0) continue;
            const bool flats = spellWithFlats(r, k);
            keys.push_back(ordered_json{{"start", ms(k.start)},
                                        {"end", ms(k.end)},
                                        {"tonic", pitchName(k.root, flats)},
                                        {"mode", k.minor ? "minor" : "major"},
                                        {"name", keyName(k.root, k.minor, flats)}});
        }
        j["keys"] = keys;
    } else {
        j["keys"] = nullptr;
    }
    ordered_json segments = ordered_json::array();
    for (const Span& sp : spans(r)) {
        const Candidate& b = best(sp);
        ordered_json seg;
        seg["start"] = ms(sp.start);
        seg["end"] = ms(sp.end);
        seg["label"] = chordName(b, flats);
        seg["harte"] = harteOf(b, flats);
        // The calibrated confidence where the engine gives one, else the best candidate's score.
        if (sp.segment && sp.segment->confidence >= 0.0)
            seg["confidence"] = score(sp.segment->confidence);
        else
            seg["confidence"] = sp.segment && !sp.segment->candidates.empty() ? ordered_json(score(b.score))
                                                                              : ordered_json(nullptr);
        ordered_json alternatives = ordered_json::array();
        if (sp.segment) {
            for (size_t i = 1; i < sp.segment->candidates.size(); ++i) {
                const Candidate& c = sp.segment->candidates[i];
                alternatives.push_back(
                    ordered_json{{"label", chordName(c, flats)}, {"harte", harteOf(c, flats)}, {"score", score(c.score)}});
            }
        }
        seg["alternatives"] = alternatives;
        segments.push_back(seg);
    }
    j["segments"] = segments;
    // A path that is not UTF-8 (a Latin-1 file name) keeps its text, with U+FFFD for the bytes that are not.
    return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// ---------------------------------------------------------------------------------------------------
// SVG timeline

namespace {

// Whether a chord sounds minor: a minor third without a major one (for a learned template's type
// outside the vocabulary: a name starting with "Min" or "min").
bool isMinor(const Candidate& c) {
    ChordLabel chord;
    if (!c.vocabularyChord(chord)) return c.type.rfind("Min", 0) == 0 || c.type.rfind("min", 0) == 0;
    const unsigned mask = chordQualities()[chord.quality].mask();
    return (mask & (1u << 3)) && !(mask & (1u << 4));
}

// Colour of a chord: the hue walks the circle of fifths (C red, G orange, D yellow, ...), so chords a
// fifth apart get neighbouring hues; a minor chord takes the hue of its relative major, darker.
std::string chordColour(const Candidate& c) {
    if (c.root < 0) return "#d9d9d9";
    const bool minor = isMinor(c);
    const int major = minor ? (c.root + 3) % 12 : c.root;
    const int hue = (major * 7 % 12) * 30;
    char buf[48];
    std::snprintf(buf, sizeof buf, "hsl(%d,%d%%,%d%%)", hue, minor ? 55 : 75, minor ? 52 : 68);
    return buf;
}

// A tick step for the time axis that leaves at least minPixels between ticks.
double tickStep(double pixelsPerSecond, double minPixels) {
    for (double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0})
        if (step * pixelsPerSecond >= minPixels) return step;
    return 1200.0;
}

}  // namespace

std::string svgText(const Result& r) {
    const bool flats = useFlats(r);
    const double kWidth = 1000, kLeft = 60, kRight = 20, kTop = 50;
    const double plotWidth = kWidth - kLeft - kRight;
    const double kBand = 36, kAxis = 20, kGap = 18, kCell = 3;  // chroma cell height per pitch class
    const bool chroma = r.engine == Engine::Accurate && !r.profiles.empty();
    const double strip = chroma ? 2 * (12 * kCell) + 10 : 0;
    // The beat grid where the song's beats are known; bar lines and bar numbers (in a strip above the chords)
    // where the engine found the downbeats.
    const bool barGrid = !r.downbeats.empty() && !r.beatsForFormats;
    const double kNumbers = barGrid ? 12 : 0;
    const double rowHeight = kNumbers + kBand + strip + kAxis + kGap;
    // Songs up to a minute fill one row; longer ones wrap every minute at the same scale.
    const double duration = std::max(r.seconds, 1e-3);
    const double rowSeconds = duration <= 60 ? duration : 60;
    const int rows = std::max(1, static_cast<int>(std::ceil(duration / rowSeconds - 1e-9)));
    const double pps = plotWidth / rowSeconds;
    const double height = kTop + rows * rowHeight + 10;

    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << kWidth << "\" height=\""
      << decimals(height, 0) << "\" viewBox=\"0 0 " << kWidth << " " << decimals(height, 0)
      << "\" font-family=\"sans-serif\">\n";
    o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    std::string title = xmlEscape(songTitle(r));
    if (r.key.root >= 0) title += " \xe2\x80\x94 key: " + shownKeyName(r);
    if (r.tuningCents) title += " \xe2\x80\x94 tuning " + decimals(*r.tuningCents, 0) + " cents";
    o << "<text class=\"title\" x=\"" << kLeft << "\" y=\"28\" font-size=\"18\" font-weight=\"bold\">" << title
      << "</text>\n";

    const std::vector<Span> all = spans(r);
    for (int row = 0; row < rows; ++row) {
        const double t0 = row * rowSeconds, t1 = std::min(duration, t0 + rowSeconds);
        const double y = kTop + row * rowHeight + kNumbers;
        auto x = [&](double t) { return kLeft + (t - t0) * pps; };
        o << "<g class=\"row\">\n";
        for (const Span& s : all) {
            const double a = std::max(s.start, t0), b = std::min(s.end, t1);
            if (b <= a) continue;
            const Candidate& c = best(s);
            const std::string name = chordName(c, flats);
            const double w = (b - a) * pps;
            o << "<rect class=\"chord\" x=\"" << decimals(x(a), 2) << "\" y=\"" << y << "\" width=\""
              << decimals(w, 2) << "\" height=\"" << kBand << "\" fill=\"" << chordColour(c)
              << "\" stroke=\"white\" stroke-width=\"1\"><title>" << xmlEscape(name) << " "
              << decimals(s.start, 2) << "-" << decimals(s.end, 2) << " s</title></rect>\n";
            // The name fits the box: smaller type in narrow boxes.
            const double size = std::min(14.0, std::max(5.0, w / (0.62 * std::max<size_t>(name.size(), 1))));
            o << "<text class=\"chord-label\" x=\"" << decimals(x(a) + w / 2, 2) << "\" y=\""
              << decimals(y + kBand / 2 + size * 0.35, 2) << "\" font-size=\"" << decimals(size, 1)
              << "\" text-anchor=\"middle\" fill=\"" << (isMinor(c) ? "white" : "black")
              << "\">" << xmlEscape(name) << "</text>\n";
        }
        double stripBottom = y + kBand;
        if (chroma) {
            // Treble above bass, C at the bottom of each; columns of 4 pixels averaging the blocks in them.
            const double colPixels = 4;
            const int columns = static_cast<int>(std::ceil((t1 - t0) * pps / colPixels));
            for (int part = 0; part < 2; ++part) {
                const double top = y + kBand + 4 + part * (12 * kCell + 4);
                const int offset = part == 0 ? 0 : 12;  // profile values: 12 treble, then 12 bass
                o << "<text class=\"strip\" x=\"" << kLeft - 6 << "\" y=\"" << decimals(top + 6 * kCell + 3, 1)
                  << "\" font-size=\"9\" text-anchor=\"end\">" << (part == 0 ? "treble" : "bass") << "</text>\n";
                o << "<rect x=\"" << kLeft << "\" y=\"" << decimals(top, 1) << "\" width=\""
                  << decimals((t1 - t0) * pps, 2) << "\" height=\"" << 12 * kCell
                  << "\" fill=\"none\" stroke=\"#bbbbbb\" stroke-width=\"0.5\"/>\n";
                // Columns are scaled by their own peak, but never by less than a twentieth of the song's
                // loudest value, so that silence stays blank.
                double songPeak = 0;
                for (const BlockProfile& bp : r.profiles)
                    for (int p = 0; p < 12 && offset + p < static_cast<int>(bp.values.size()); ++p)
                        if (std::isfinite(bp.values[offset + p])) songPeak = std::max<double>(songPeak, bp.values[offset + p]);
                size_t block = 0;
                for (int col = 0; col < columns; ++col) {
                    const double ca = t0 + col * colPixels / pps, cb = std::min(t1, ca + colPixels / pps);
                    double sum[12] = {0};
                    int n = 0;
                    while (block < r.profiles.size() && r.profiles[block].start < ca) ++block;
                    for (size_t k = block; k < r.profiles.size() && r.profiles[k].start < cb; ++k, ++n)
                        for (int p = 0; p < 12; ++p)
                            if (offset + p < static_cast<int>(r.profiles[k].values.size()))
                                sum[p] += r.profiles[k].values[offset + p];
                    if (n == 0) continue;
                    const double peak = std::max(*std::max_element(sum, sum + 12), n * songPeak / 20);
                    if (!(peak > 0) || !std::isfinite(peak)) continue;
                    for (int p = 0; p < 12; ++p) {
                        const double v = sum[p] / peak;
                        if (v < 0.1) continue;
                        o << "<rect x=\"" << decimals(x(ca), 1) << "\" y=\"" << decimals(top + (11 - p) * kCell, 1)
                          << "\" width=\"" << decimals((cb - ca) * pps, 1) << "\" height=\"" << kCell
                          << "\" fill=\"#203060\" fill-opacity=\"" << decimals(v, 2) << "\"/>\n";
                    }
                }
            }
            stripBottom = y + kBand + strip;
        }
        // Beats as thin lines over the chords, bars as darker lines over chords and chroma, numbered above.
        // A time on a row's end belongs to the next row.
        auto onRow = [&](double t) { return t >= t0 && (t < t1 || (row + 1 == rows && t <= t1)); };
        // Beats detected only for the sheets are left out, as in JSON: the picture is the same whatever
        // other formats are asked for.
        for (double t : r.beats) {
            if (r.beatsForFormats || !onRow(t)) continue;
            o << "<line class=\"beat\" x1=\"" << decimals(x(t), 2) << "\" y1=\"" << y << "\" x2=\"" << decimals(x(t), 2)
              << "\" y2=\"" << y + kBand << "\" stroke=\"#000000\" stroke-opacity=\"0.22\" stroke-width=\"0.7\"/>\n";
        }
        if (barGrid) {
            // Numbers on every bar, or every 2nd, 4th, ... bar where bars are narrow.
            std::vector<double> widths;
            for (size_t k = 1; k < r.downbeats.size(); ++k) widths.push_back(r.downbeats[k] - r.downbeats[k - 1]);
            double barPixels = 60;
            if (!widths.empty()) {
                std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
                barPixels = widths[widths.size() / 2] * pps;
            }
            size_t every = 1;
            while (every < 64 && every * barPixels < 18) every *= 2;
            for (size_t k = 0; k < r.downbeats.size(); ++k) {
                const double t = r.downbeats[k];
                if (!onRow(t)) continue;
                o << "<line class=\"bar\" x1=\"" << decimals(x(t), 2) << "\" y1=\"" << y - kNumbers + 1 << "\" x2=\""
                  << decimals(x(t), 2) << "\" y2=\"" << decimals(stripBottom, 1)
                  << "\" stroke=\"#222222\" stroke-width=\"1.3\"/>\n";
                if ((k + 1) % every == 0 || k == 0)
                    o << "<text class=\"bar-number\" x=\"" << decimals(x(t) + 2, 2) << "\" y=\"" << y - 3
                      << "\" font-size=\"9\" fill=\"#222222\">" << k + 1 << "</text>\n";
            }
        }
        // Time axis in m:ss.
        const double axisY = stripBottom + 2;
        o << "<line x1=\"" << kLeft << "\" y1=\"" << axisY << "\" x2=\"" << decimals(x(t1), 2) << "\" y2=\""
          << axisY << "\" stroke=\"#444444\" stroke-width=\"1\"/>\n";
        const double step = tickStep(pps, 60);
        for (double t = std::ceil(t0 / step - 1e-9) * step; t <= t1 + 1e-9; t += step) {
            o << "<line x1=\"" << decimals(x(t), 2) << "\" y1=\"" << axisY << "\" x2=\"" << decimals(x(t), 2)
              << "\" y2=\"" << axisY + 4 << "\" stroke=\"#444444\" stroke-width=\"1\"/>\n";
            o << "<text class=\"tick\" x=\"" << decimals(x(t), 2) << "\" y=\"" << axisY + 15
              << "\" font-size=\"10\" text-anchor=\"middle\">" << minutesSeconds(t) << "</text>\n";
        }
        o << "</g>\n";
    }
    o << "</svg>\n";
    return o.str();
}

// ---------------------------------------------------------------------------------------------------
// Chord sheet

std::string sheetText(const Result& r, const std::vector<double>& beatTimes, int beatsPerBar, bool given) {
    const BarLayout layout = layoutBars(r, beatTimes, beatsPerBar, given);
    // Key changes only where the engine found more than one key region; otherwise every chord is spelled
    // for the song's key.
    const bool modulates = r.keyRegions.size() > 1;
    auto barKey = [&](const SheetBar& bar) {
        const double span = bar.beats.size() > 1 ? bar.beats.back() - bar.beats.front() : layout.beatSeconds;
        return keyAt(r, bar.beats.front() + span / 2);
    };

    // Bars: the chord on the first beat, then "." for a beat that continues and the name where it changes;
    // a bar equal to the one before is "%".
    std::vector<std::string> bars;
    std::vector<KeyRegion> keys;
    std::vector<std::string> previous;
    for (const SheetBar& bar : layout.bars) {
        const KeyRegion key = modulates ? barKey(bar) : KeyRegion{};
        const bool flats = modulates ? spellWithFlats(r, key) : spellWithFlats(r);
        std::vector<std::string> names;
        for (const Candidate& c : bar.chords) names.push_back(chordName(c, flats));
        std::string text;
        if (names == previous) {
            text = "%";
        } else {
            for (size_t k = 0; k < names.size(); ++k)
                text += (k ? " " : "") + (k > 0 && names[k] == names[k - 1] ? std::string(".") : names[k]);
        }
        bars.push_back(text);
        keys.push_back(key);
        previous = names;
    }
    size_t width = 1;
    for (const std::string& b : bars) width = std::max(width, b.size());

    std::ostringstream o;
    o << songTitle(r) << "\n";
    if (r.key.root >= 0) o << "Key: " << keyName(r.key.root, r.key.minor, spellWithFlats(r)) << "\n";
    const std::string meter = layout.timeSignature.empty() ? "" : " (" + layout.timeSignature + ")";
    if (layout.bpm > 0)
        o << "Tempo: " << bpmText(layout) << " BPM, " << layout.beatsPerBar << " beats per bar" << meter << "\n";
    else
        o << layout.beatsPerBar << " beats per bar" << meter << "\n";
    o << "\n";
    if (bars.empty()) o << "(no beats found)\n";
    int lastNumber = 1;
    for (const SheetBar& bar : layout.bars) lastNumber = std::max(lastNumber, bar.number);
    const size_t numberWidth = std::max<size_t>(std::to_string(lastNumber).size(), 3);
    // Four bars per line; a pickup bar stands on a line of its own, and a key or tempo change starts a new
    // line under the new key's name and tempo.
    for (size_t line = 0; line < bars.size();) {
        size_t end = line + 1;
        const size_t limit = layout.bars[line].number == 0 ? line + 1 : line + 4;
        while (end < std::min(bars.size(), limit) &&
               !(modulates && (keys[end].root != keys[end - 1].root || keys[end].minor != keys[end - 1].minor)) &&
               !(layout.bars[end].tempo > 0))
            ++end;
        if (modulates && (line == 0 ? (keys[0].root != r.key.root || keys[0].minor != r.key.minor)
                                    : (keys[line].root != keys[line - 1].root || keys[line].minor != keys[line - 1].minor)) &&
            keys[line].root >= 0)
            o << "Key: " << keyName(keys[line].root, keys[line].minor, spellWithFlats(r, keys[line])) << "\n";
        if (layout.bars[line].tempo > 0) o << "Tempo: " << std::lround(layout.bars[line].tempo) << " BPM\n";
        const std::string number = std::to_string(layout.bars[line].number),
                          time = minutesSeconds(layout.bars[line].beats.front());
        std::string text = std::string(std::max(numberWidth, number.size()) - number.size(), ' ') + number +
                           std::string(time.size() < 5 ? 6 - time.size() : 1, ' ') + time + " |";
        for (size_t k = line; k < end; ++k) text += " " + bars[k] + std::string(width - bars[k].size(), ' ') + " |";
        o << text << "\n";
        line = end;
    }
    return o.str();
}

std::string sheetText(const Result& r) {
    return sheetText(sheetChords(r), r.beats, r.settings.beatsPerBar, r.settings.beatsPerBarGiven);
}

std::string formatText(const std::string& format, const Result& r) {
    const OutputFormat* f = findFormat(format);
    if (!f) throw Error(ErrorKind::Input, "no writer for format '" + format + "'");
    return f->write(r);
}

}  // namespace corviso
