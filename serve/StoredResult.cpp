/*
 * Rebuilds a Result from the JSON of a stored analysis and swaps its segments for chords a user
 * corrected. Both paths meet in candidateOf: stored labels reach it through candidateOfHarte,
 * edited names through parseChordName. They report trouble differently, resultFromJson by throwing
 * and applyEdits by returning the reason as text. Edited times are checked against r.seconds, so
 * the Result must have its duration before edits are applied.
 */
#include "StoredResult.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "ChordVocabulary.h"
#include "Formats.h"
#include "Harte.h"

using namespace corviso;

namespace corviso {
namespace serve {

namespace {

// A no-chord gives a default Candidate, and the score is dropped with it. Otherwise c.quality is
// used directly as an index, so callers must rule out a negative one first, as candidateOfHarte
// does.
Candidate candidateOf(const ChordLabel& c, double score) {
    Candidate out;
    if (c.isNoChord()) return out;
    out.root = c.root;
    out.type = chordQualities()[static_cast<size_t>(c.quality)].name;
    out.bass = c.bass;
    out.score = score;
    return out;
}

// A Harte label as the JSON writes it ("A:min", "C:maj/3", "N") as one chord of the vocabulary.
Candidate candidateOfHarte(const std::string& label, double score) {
    const HarteChord h = parseHarte(label);
    if (h.root < 0) return Candidate();
    ChordLabel c;
    c.root = h.root;
    c.quality = maskQualityIndex(h.mask());
    if (c.quality < 0) throw std::runtime_error("chord outside the vocabulary: '" + label + "'");
    // Harte counts the bass as semitones above the root, ChordLabel as a pitch class. "A:min/b3"
    // has root 9 and bass 3, and (9 + 3) % 12 gives 0, a C.
    if (h.bass > 0) c.bass = (h.root + h.bass) % 12;
    return candidateOf(c, score);
}

// For values the result cannot do without: a missing or non-numeric one throws, where optional
// fields are tested first and skipped.
double number(const nlohmann::json& j, const char* name) {
    if (!j.contains(name) || !j[name].is_number()) throw std::runtime_error(std::string("no number '") + name + "'");
    return j[name].get<double>();
}

}  // namespace

Result resultFromJson(const std::string& text) {
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        Result r;
        r.source = j.value("source", "");
        r.engine = j.value("engine", "") == "accurate" ? Engine::Accurate : Engine::Standard;
        r.settings.engine = r.engine;
        r.sampleRate = j.value("sample_rate", 0);
        r.seconds = number(j, "duration");
        // The frame count is derived from the duration: 2.5 s at 44100 Hz gives 110250. Rounding
        // matters because a product just below a whole number would lose a frame if truncated.
        r.frames = static_cast<long>(std::lround(r.seconds * r.sampleRate));
        if (j.contains("key") && j["key"].is_object()) {
            const nlohmann::json& k = j["key"];
            r.key.root = notePitchClass(k.value("tonic", ""));
            r.key.minor = k.value("mode", "") == "minor";
            if (k.contains("confidence") && k["confidence"].is_number()) r.key.confidence = k["confidence"].get<double>();
            if (r.key.root >= 0) r.key.text = keyName(r.key);  // "F major", as recognise() gives it
            r.settings.detectKey = true;
        }
        if (j.contains("tuning_cents") && j["tuning_cents"].is_number()) r.tuningCents = j["tuning_cents"].get<double>();
        if (j.contains("beats"))
            for (const auto& b : j["beats"]) r.beats.push_back(b.get<double>());
        // The bars, tempo and keys, where the analysis found them.
        if (j.contains("beat_positions") && j["beat_positions"].is_array())
            for (const auto& p : j["beat_positions"]) r.beatPositions.push_back({p.at("bar").get<int>(), p.at("beat").get<int>()});
        if (j.contains("downbeats") && j["downbeats"].is_array())
            for (const auto& b : j["downbeats"]) r.downbeats.push_back(b.get<double>());
        if (j.contains("time_signature") && j["time_signature"].is_string()) {
            r.timeSignature = j["time_signature"].get<std::string>();
            // atoi stops at the first character that is no digit, so "3/4" gives 3 and "12/8"
            // gives 12.
            r.beatsPerBar = std::atoi(r.timeSignature.c_str());
        }
        if (j.contains("tempo_bpm") && j["tempo_bpm"].is_number()) r.tempoBpm = j["tempo_bpm"].get<double>();
        if (j.contains("tempi") && j["tempi"].is_array())
            for (const auto& t : j["tempi"]) r.tempi.push_back({number(t, "start"), number(t, "bpm")});
        // A single entry adds no regions, so keyRegions is filled just for songs with more than
        // one key.
        if (j.contains("keys") && j["keys"].is_array() && j["keys"].size() > 1)
            for (const auto& k : j["keys"])
                r.keyRegions.push_back({number(k, "start"), number(k, "end"), notePitchClass(k.value("tonic", "")),
                                        k.value("mode", "") == "minor"});
        // Segments are required: at() throws when the list is missing, and the catch below adds
        // the common prefix to the message.
        for (const auto& s : j.at("segments")) {
            Segment seg;
            seg.start = number(s, "start");
            seg.end = number(s, "end");
            const double score = s.contains("confidence") && s["confidence"].is_number() ? s["confidence"].get<double>() : 0.0;
            seg.candidates.push_back(candidateOfHarte(s.at("harte").get<std::string>(), score));
            // The candidate falls back to score 0, but the segment's own confidence is left at its
            // default when the file has none.
            if (s.contains("confidence") && s["confidence"].is_number()) seg.confidence = score;
            r.segments.push_back(seg);
        }
        return r;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("stored result unreadable: ") + e.what());
    }
}

// Every segment is checked and collected in a separate list first, so an error in the last one
// still leaves r as it was. Messages count segments from 1.
std::string applyEdits(Result& r, const nlohmann::json& edits) {
    if (!edits.is_object() || !edits.contains("segments") || !edits["segments"].is_array())
        return "expected {\"segments\": [{\"start\": seconds, \"end\": seconds, \"chord\": name}, ...]}";
    const nlohmann::json& list = edits["segments"];
    if (list.empty()) return "no segments";
    if (list.size() > 100000) return "too many segments";
    std::vector<Segment> out;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = "segment " + std::to_string(i + 1);
        const nlohmann::json& s = list[i];
        if (!s.is_object() || !s.contains("start") || !s["start"].is_number() || !s.contains("end") ||
            !s["end"].is_number() || !s.contains("chord") || !s["chord"].is_string())
            return at + ": needs a start, an end (numbers) and a chord (text)";
        Segment seg;
        seg.start = s["start"].get<double>();
        seg.end = s["end"].get<double>();
        const std::string name = s["chord"].get<std::string>();
        // NaN would pass the comparisons that follow, so finiteness is tested first. The extra
        // millisecond lets an end that was rounded up still match the song's duration.
        if (!std::isfinite(seg.start) || !std::isfinite(seg.end) || seg.start < 0 || seg.end > r.seconds + 0.001 ||
            seg.end <= seg.start)
            return at + ": times outside the song or in the wrong order";
        // Half a millisecond of overlap is tolerated for rounded times: after an end of 2.1 a
        // start of 2.0996 passes, 2.099 does not. Gaps between segments are accepted.
        if (!out.empty() && seg.start < out.back().end - 0.0005)
            return at + " starts before segment " + std::to_string(i) + " ends";
        ChordLabel c;
        if (!parseChordName(name, c)) return at + ": unknown chord '" + name.substr(0, 40) + "'";
        // A corrected chord gets the fixed score 100, as it has no analysis score of its own.
        seg.candidates.push_back(candidateOf(c, 100.0));
        out.push_back(seg);
    }
    r.segments = std::move(out);
    return "";
}

}  // namespace serve
}  // namespace corviso
