/*
 * Runs the accurate chord engine over the buffered song and spreads its one result over eight host
 * outputs. The constructor ties the host's parameters to members, which analyse reads when it
 * fills the engine's settings, so a change counts from the next analysis. Segments are first
 * merged into events by label; those events then feed the chord, change and confidence outputs, so
 * the three agree in time. Features are filed by output number, which must match the order in
 * which getOutputDescriptors lists the outputs.
 */
#include "ChordsPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AccurateRecogniser.h"
#include "ChordNames.h"
#include "PitchName.h"
#include "Recognition.h"
#include "Settings.h"

using namespace corviso;

namespace corvisovamp {

namespace {

// Base for outputs that carry text and no values. With a variable rate and a sampleRate of 0, the
// host has only each feature's own timestamp to place it by. Callers adjust the returned copy, for
// example to add a value or drop the duration.
Vamp::Plugin::OutputDescriptor labelOutput(const char* id, const char* name, const char* description) {
    Vamp::Plugin::OutputDescriptor d;
    d.identifier = id;
    d.name = name;
    d.description = description;
    d.hasFixedBinCount = true;
    d.binCount = 0;
    d.sampleType = Vamp::Plugin::OutputDescriptor::VariableSampleRate;
    d.sampleRate = 0.0f;
    d.hasDuration = true;
    return d;
}

// Describes twelve values per frame at a fixed rate. The rate is the inverse of the hop, so
// hopSeconds must be above 0: a hop of 0.02 s gives 50 features per second.
Vamp::Plugin::OutputDescriptor chromaOutput(const char* id, const char* name, const char* description,
                                            double hopSeconds) {
    Vamp::Plugin::OutputDescriptor d;
    d.identifier = id;
    d.name = name;
    d.description = description;
    d.hasFixedBinCount = true;
    d.binCount = 12;
    d.binNames = BufferingPlugin::pitchClassNames();
    d.hasKnownExtents = false;
    d.sampleType = Vamp::Plugin::OutputDescriptor::FixedSampleRate;
    d.sampleRate = static_cast<float>(1.0 / hopSeconds);
    d.hasDuration = false;
    return d;
}

}  // namespace

// The order of registration is the order in which the host sees the parameters. Each default given
// here overwrites the member's initial value from the class, so the two should be kept equal.
ChordsPlugin::ChordsPlugin(float inputSampleRate) : BufferingPlugin(inputSampleRate) {
    addParameter(parameter("tuning", "Estimate tuning",
                           "Estimate how far the recording is tuned away from A = 440 Hz and correct for it",
                           0, 1, 1, true),
                 &mTuning);
    addParameter(parameter("nochord", "No-chord sensitivity",
                           "Bonus of \"no chord\" per frame; higher values give N more often", -2, 2, 0, false),
                 &mNoChord);
    addParameter(parameter("silence", "Silence level",
                           "Frames this far below the loud level of the song count as silence (no chord)", -90,
                           -10, -45, false, "dB"),
                 &mSilence);
    // In a Markov chain a stay probability p means an average stay of 1 / (1 - p) frames: at 20 ms
    // per frame, 0.9 gives 10 frames or 0.2 s, 0.99 gives 2 s and 0.9999 gives 200 s. At 1 a chord
    // could never end.
    addParameter(parameter("smoothness", "Chord smoothness",
                           "Probability that the chord stays the same from one 20 ms frame to the next; higher "
                           "values give fewer, longer chords",
                           0.9f, 0.9999f, 0.99f, false),
                 &mSmoothness);
    ParameterDescriptor vocabulary = parameter("vocabulary", "Chord vocabulary",
                                               "Chords the labels name: major, minor, seventh and minor seventh (and the rare m7b5 and dim7), "
                                               "or the triads alone (sevenths named by their triad)",
                                               0, 1, 0, true);
    // One name per step from the minimum up, so the list has to grow with the maximum: 0 is the
    // first name, 1 the second.
    vocabulary.valueNames = {"Major, minor, 7, m7", "Major and minor"};
    addParameter(vocabulary, &mVocabulary);
    ParameterDescriptor harte = parameter("harte", "Harte chord names",
                                          "Label chords as C:maj, A:min, G:7, D:min7 instead of C, Am, G7, Dm7", 0,
                                          1, 0, true);
    addParameter(harte, &mHarte);
}

std::string ChordsPlugin::getDescription() const {
    return "Chords, key and bass and treble chroma of a recording: note transcription, chroma and a chord "
           "hidden Markov model over the whole song";
}

// Computed on first use and cached in a mutable member, because the const getOutputDescriptors
// needs it before any audio exists. The sample rate is fixed at construction, so the cached value
// stays valid.
double ChordsPlugin::frameSeconds() const {
    if (mFrameSeconds <= 0.0) {
        // The engine's own hop for this rate, from a spectrogram of a single sample.
        mFrameSeconds = LogSpectrumSettings().hopSeconds;
        const int rate = wholeRate();
        // Descriptors can be asked for at rates that initialise will refuse. For those, and when
        // the spectrogram throws, the default hop set above remains, so the division in
        // chromaOutput still has a usable value.
        if (rate >= 8000) {
            const float zero = 0.0f;
            try {
                mFrameSeconds = computeLogSpectrogram(&zero, 1, rate, LogSpectrumSettings()).hopSeconds;
            } catch (...) {
            }
        }
    }
    return mFrameSeconds;
}

// The position in this list is the index into the FeatureSet that analyse fills: 0 chords, 1 key,
// 2 bass chroma, 3 treble chroma, 4 confidence, 5 beats, 6 chord changes, 7 bars. Add new outputs
// at the end, or renumber analyse as well.
ChordsPlugin::OutputList ChordsPlugin::getOutputDescriptors() const {
    OutputList list;
    list.push_back(labelOutput("chords", "Chords", "One label per chord change, lasting until the next change"));
    list.push_back(labelOutput("key", "Key", "The key of the song, one label over the whole song"));
    list.push_back(chromaOutput("bass_chroma", "Bass chroma",
                                "Salience of the twelve pitch classes in the bass (notes around E2), per frame",
                                frameSeconds()));
    list.push_back(chromaOutput("treble_chroma", "Treble chroma",
                                "Salience of the twelve pitch classes above the bass, per frame", frameSeconds()));
    OutputDescriptor confidence = labelOutput("chord_confidence", "Chord confidence",
                                              "Calibrated chance that each chord label is right");
    // Unlike the other label outputs this one also carries a number, so it needs one bin and the
    // fixed range of 0 to 100 that analyse clamps to.
    confidence.binCount = 1;
    confidence.unit = "%";
    confidence.hasKnownExtents = true;
    confidence.minValue = 0.0f;
    confidence.maxValue = 100.0f;
    list.push_back(confidence);
    OutputDescriptor beats = labelOutput("beats", "Beats",
                                         "The beats the chord changes follow, found in the song's onsets, numbered");
    beats.hasDuration = false;
    list.push_back(beats);
    // The chords again as labelled instants at each change: how other chord plugins draw them in Sonic
    // Visualiser (a line with the name at every change), quicker to read than regions.
    OutputDescriptor changes = labelOutput("chord_changes", "Chord changes",
                                           "The chord names as labelled instants, one at each chord change");
    changes.hasDuration = false;
    list.push_back(changes);
    OutputDescriptor bars = labelOutput("bars", "Bars",
                                        "The bars the song's beats fall into: an instant at each downbeat, numbered");
    bars.hasDuration = false;
    list.push_back(bars);
    return list;
}

// Returns whether why is empty, so it must be passed in empty, as initialise does.
bool ChordsPlugin::acceptsSampleRate(std::string& why) const {
    if (wholeRate() < 8000) why = "a sample rate of " + std::to_string(wholeRate()) + " Hz (8000 Hz and up work)";
    return why.empty();
}

ChordsPlugin::FeatureSet ChordsPlugin::analyse(const std::vector<float>& mono, int rate) {
    // The parameters set the library's settings; the engine takes its own from them.
    corviso::Settings settings;
    settings.engine = corviso::Engine::Accurate;
    settings.detectKey = true;
    // Switches reach the plugin as floats, so 0.5 is the dividing line between off and on.
    settings.accurate.estimateTuning = mTuning >= 0.5f;
    settings.accurate.chords.noChordBonus = mNoChord;
    settings.accurate.chords.silenceDb = mSilence;
    settings.accurate.chords.selfTransition = mSmoothness;
    const AccurateResult r = accurateRecognise(mono.data(), static_cast<long>(mono.size()), rate,
                                               corviso::accurateSettings(settings));

    FeatureSet fs;
    const double end = r.seconds;
    // The root is -1 without a key, and the first test then keeps it from flatkey; chords are
    // spelled with sharps in that case.
    const bool flats = r.keyRoot >= 0 && flatkey(r.keyRoot);
    const bool triads = mVocabulary >= 0.5f;
    const bool harte = mHarte >= 0.5f;

    // Chord events: a segment whose label equals the one before (possible with triads only) extends it;
    // its confidence is the duration-weighted mean of the merged segments.
    struct Event {
        double start;
        std::string label;
        double weighted;  // sum of probability * duration
    };
    std::vector<Event> events;
    for (size_t i = 0; i < r.segments.size(); ++i) {
        const AccurateSegment& seg = r.segments[i];
        // Starts are held within the song, and the next start gets the same treatment, so
        // neighbouring segments meet exactly. With an end of 10 s, a segment starting at 10.02 s
        // shrinks to length 0 at 10 s.
        const double start = std::min(std::max(seg.start, 0.0), end);
        const double next = i + 1 < r.segments.size() ? std::min(std::max(r.segments[i + 1].start, 0.0), end) : end;
        // The refined chord, as the label file names it; with triads only, the decoded chord's triad.
        corviso::ChordLabel chord = triads ? chordLabelOf(seg.candidates.empty() ? kNoChord : seg.candidates[0].chord)
                                           : candidateChord(seg, 0);
        const float probability = seg.candidates.empty() ? 0.0f : seg.confidence;
        // No-chord is left out because it has no triad to reduce to.
        if (triads && !chord.isNoChord()) chord.quality = triadType(chord.quality);
        const std::string label = chordLabel(chord.root, chord.quality, flats, harte, chord.bass);
        // Compares the finished text, so chords merge whenever they would read the same: with
        // triads only, C7 followed by C becomes one C event.
        if (!events.empty() && events.back().label == label) {
            events.back().weighted += probability * (next - start);
        } else {
            events.push_back({start, label, probability * (next - start)});
        }
    }
    // Each event lasts until the next one starts and the last until the song's end, so the list
    // has no gaps between events.
    for (size_t i = 0; i < events.size(); ++i) {
        const double next = i + 1 < events.size() ? events[i + 1].start : end;
        const double duration = next - events[i].start;
        fs[0].push_back(labelFeature(events[i].start, duration, events[i].label));
        Feature change;
        change.hasTimestamp = true;
        change.timestamp = Vamp::RealTime::fromSeconds(events[i].start);
        change.label = events[i].label;
        fs[6].push_back(change);
        Feature confidence = labelFeature(events[i].start, duration, "");
        // Dividing by the merged length gives the mean: 2 s at 80 and 1 s at 60 add up to 220, and
        // 220 / 3 is 73.3 percent. An event without length gets 0 instead of a division by zero.
        const double mean = duration > 0.0 ? events[i].weighted / duration : 0.0;
        confidence.values.push_back(static_cast<float>(std::min(std::max(mean, 0.0), 100.0)));
        // Enough room because the value is clamped: the longest text, "100.0%", takes 7 bytes with
        // its terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%.1f%%", confidence.values[0]);
        confidence.label = text;
        fs[4].push_back(confidence);
    }

    // Added even when no key was found; the label is then "N".
    fs[1].push_back(labelFeature(0.0, end, keyLabel(r.keyRoot, r.keyMinor, flats)));

    for (size_t b = 0; b < r.beats.size(); ++b) {
        Feature beat;
        beat.hasTimestamp = true;
        beat.timestamp = Vamp::RealTime::fromSeconds(r.beats[b]);
        // Numbers start at 1, while the index starts at 0.
        beat.label = std::to_string(b + 1);
        fs[5].push_back(beat);
    }

    for (size_t b = 0; b < r.downbeats.size(); ++b) {
        Feature bar;
        bar.hasTimestamp = true;
        bar.timestamp = Vamp::RealTime::fromSeconds(r.downbeats[b]);
        bar.label = std::to_string(b + 1);
        fs[7].push_back(bar);
    }

    // Without beats or fixed blocks every decoding block is one frame, centred at frame * hop.
    const double hop = frameSeconds();
    for (size_t f = 0; f < r.blockChroma.size(); ++f) {
        const double t = f * hop;
        // Drops blocks at or past the song's end, but keeps the first one even when the song's
        // length is 0.
        if (t >= end && f > 0) break;
        Feature treble, bass;
        treble.hasTimestamp = bass.hasTimestamp = true;
        treble.timestamp = bass.timestamp = Vamp::RealTime::fromSeconds(t);
        // A block holds the treble in its first 12 values and the bass in the rest, while the
        // outputs list bass first. The bass part must also be 12 long to match the declared bin
        // count, so a block needs 24 values.
        treble.values.assign(r.blockChroma[f].begin(), r.blockChroma[f].begin() + 12);
        bass.values.assign(r.blockChroma[f].begin() + 12, r.blockChroma[f].end());
        fs[2].push_back(bass);
        fs[3].push_back(treble);
    }
    return fs;
}

}  // namespace corvisovamp
