/*
 * Turns a whole buffered song into chord labels and pitch class profiles for a Vamp host. The
 * constructor ties each host parameter to a float member, and analyse copies those members into a
 * Settings object, runs corviso::recognise once and converts the result into two feature lists.
 * The block length also sets the sample rate declared for the profile output and decides in
 * acceptsSampleRate whether a block can fill the analysis window.
 */
#include "PcpPlugin.h"

#include <algorithm>

#include "ChordNames.h"
#include "ChordVocabulary.h"
#include "PitchName.h"
#include "Recognition.h"
#include "utilities.h"

using namespace corviso;

namespace corvisovamp {

PcpPlugin::PcpPlugin(float inputSampleRate) : BufferingPlugin(inputSampleRate) {
    ParameterDescriptor algorithm =
        parameter("algorithm", "PCP algorithm", "How the spectrum becomes a pitch class profile", 1, 3, 3);
    algorithm.valueNames = {"One peak per mountain", "All peaks", "Integrate"};
    addParameter(algorithm, &mAlgorithm);
    addParameter(parameter("blocklength", "Block length", "Length of the blocks that each get one chord", 100,
                           10000, 100, true, "ms"),
                 &mBlockMs);
    addParameter(parameter("key", "Key restriction",
                           "Detect the key of the song and recognise only the chords of that key", 0, 1, 0),
                 &mKey);
    addParameter(parameter("smoothing", "Smoothing", "Smooth the chord sequence to fewer chord changes", 0, 1, 0),
                 &mSmoothing);
    addParameter(parameter("harte", "Harte chord names",
                           "Label chords as C:maj, A:min, G:7, D:min7 instead of C, Am, G7, Dm7", 0, 1, 0),
                 &mHarte);
}

std::string PcpPlugin::getDescription() const {
    return "Chords from pitch class profiles of fixed blocks (enhanced summary autocorrelation and chord "
           "templates), and the profiles themselves";
}

PcpPlugin::OutputList PcpPlugin::getOutputDescriptors() const {
    OutputList list;
    OutputDescriptor chords;
    chords.identifier = "chords";
    chords.name = "Chords";
    chords.description = "One label per chord change, lasting until the next change";
    // A fixed bin count of zero means a chord event carries no values, only its label, time and
    // duration.
    chords.hasFixedBinCount = true;
    chords.binCount = 0;
    chords.sampleType = OutputDescriptor::VariableSampleRate;
    chords.sampleRate = 0.0f;
    chords.hasDuration = true;
    list.push_back(chords);

    OutputDescriptor pcp;
    pcp.identifier = "pcp";
    pcp.name = "Pitch class profile";
    pcp.description = "The twelve profile values of every block";
    pcp.hasFixedBinCount = true;
    pcp.binCount = 12;
    pcp.binNames = pitchClassNames();
    pcp.sampleType = OutputDescriptor::FixedSampleRate;
    // Blocks per second, from a length in milliseconds: 100 ms gives 10 profiles per second, 250
    // ms gives 4. It follows the parameter, so the descriptor changes when the block length does.
    pcp.sampleRate = 1000.0f / mBlockMs;
    pcp.hasDuration = false;
    list.push_back(pcp);
    return list;
}

// The result is read from why itself, so the caller must pass it in empty; text already there
// would count as a refusal.
bool PcpPlugin::acceptsSampleRate(std::string& why) const {
    const int rate = wholeRate();
    // Widened before multiplying, since a high rate times 10000 ms can exceed an int. At 8000 Hz
    // and 100 ms this gives 800 samples, too few for a 1024 window.
    const long long samples = static_cast<long long>(rate) * static_cast<int>(mBlockMs) / 1000;
    const int window = idealWindowSize(rate);
    if (samples < window)
        why = "a sample rate of " + std::to_string(rate) + " Hz with " + std::to_string(static_cast<int>(mBlockMs)) +
              " ms blocks: a block holds " + std::to_string(samples) + " samples, fewer than the analysis window of " +
              std::to_string(window) + " (give longer blocks)";
    return why.empty();
}

PcpPlugin::FeatureSet PcpPlugin::analyse(const std::vector<float>& mono, int rate) {
    corviso::Settings settings;
    settings.pcpAlgorithm = static_cast<int>(mAlgorithm);
    settings.blockMs = static_cast<int>(mBlockMs);
    settings.blockMsGiven = true;
    // Switches arrive as floats, so 0.5 is the dividing point between off and on.
    settings.detectKey = mKey >= 0.5f;
    settings.smooth = mSmoothing >= 0.5f;
    settings.outputs = corviso::kLabelOutput | corviso::kProfileOutput;
    corviso::SilentReporter quiet;  // the progress lines are not wanted inside a host
    const corviso::Result r = corviso::recognise(mono.data(), static_cast<long>(mono.size()), rate, settings, quiet);

    FeatureSet fs;
    // A negative root means there is no key to consult, so flatkey is not called and flats stays
    // false.
    const bool flats = r.key.root >= 0 && flatkey(r.key.root);
    const bool harte = mHarte >= 0.5f;
    for (const corviso::Segment& seg : r.segments) {
        // A segment without candidates yields no event, and this check also protects the access to
        // element 0 below.
        if (seg.candidates.empty()) continue;
        const corviso::Candidate& best = seg.candidates[0];
        // Both ends are clamped to the song length, because a segment may run past it: with 9.95
        // seconds of audio, a segment from 9.0 to 10.0 lasts 0.95.
        const double start = std::min(seg.start, r.seconds);
        // The indices 0 and 1 used for fs must match the order in which getOutputDescriptors lists
        // the outputs.
        fs[0].push_back(labelFeature(start, std::min(seg.end, r.seconds) - start,
                                     chordLabel(best.root, corviso::qualityIndex(best.type), flats, harte)));
    }
    for (const corviso::BlockProfile& p : r.profiles) {
        Feature f;
        f.hasTimestamp = true;
        f.timestamp = Vamp::RealTime::fromSeconds(p.start);
        f.values = p.values;
        fs[1].push_back(f);
    }
    return fs;
}

}  // namespace corvisovamp
