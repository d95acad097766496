/*
 * Collects a whole song from the host's blocks and hands it to the derived plugin's analyse once,
 * when the host asks for the remaining features. Initialise checks the format and starts the
 * collector, process only adds blocks, and getRemainingFeatures takes the mono mix and turns
 * exceptions into an empty result. A flag set by a successful initialise gates the last two.
 * Parameters live in the derived class; the table here pairs each descriptor with a pointer to its
 * member.
 */
#include "BufferingPlugin.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "PitchName.h"

using namespace corviso;

namespace corvisovamp {

BufferingPlugin::BufferingPlugin(float inputSampleRate) : Vamp::Plugin(inputSampleRate) {}

// Keeps the raw pointer, so the member must live as long as the plugin. Call it from the derived
// constructor's body: by then the member initialisers have run and cannot overwrite the default
// stored here.
void BufferingPlugin::addParameter(const ParameterDescriptor& d, float* value) {
    *value = d.defaultValue;
    mParameters.emplace_back(d, value);
}

BufferingPlugin::ParameterList BufferingPlugin::getParameterDescriptors() const {
    ParameterList list;
    for (const auto& p : mParameters) list.push_back(p.first);
    return list;
}

float BufferingPlugin::getParameter(std::string id) const {
    for (const auto& p : mParameters)
        if (p.first.identifier == id) return *p.second;
    return 0.0f;
}

// Rounds to the step first and clamps afterwards, so the result stays in range: with range 0 to 1
// and step 1, 0.6 becomes 1, and 1.7 becomes 2 and then 1.
void BufferingPlugin::setParameter(std::string id, float value) {
    for (auto& p : mParameters) {
        if (p.first.identifier != id) continue;
        const ParameterDescriptor& d = p.first;
        // Infinities and NaN leave the old value in place; a NaN would pass through the min and
        // max below unchanged.
        if (!std::isfinite(value)) return;
        if (d.isQuantized && d.quantizeStep > 0.0f)
            value = d.minValue + std::round((value - d.minValue) / d.quantizeStep) * d.quantizeStep;
        *p.second = std::min(std::max(value, d.minValue), d.maxValue);
        return;
    }
}

int BufferingPlugin::wholeRate() const {
    const float rate = m_inputSampleRate;
    // Written as a negated range so that NaN fails too. The upper bound keeps the cast within int;
    // 44100 passes, 22050.5 gives 0.
    if (!(rate >= 1.0f && rate <= 1.0e7f) || rate != std::round(rate)) return 0;
    return static_cast<int>(rate);
}

bool BufferingPlugin::initialise(size_t channels, size_t stepSize, size_t blockSize) {
    // Cleared before the checks, so a refused second call also stops process and
    // getRemainingFeatures from using the earlier set-up.
    mInitialised = false;
    std::string why;
    if (channels < getMinChannelCount() || channels > getMaxChannelCount())
        why = std::to_string(channels) + " channels (1 to " + std::to_string(getMaxChannelCount()) + " work)";
    else if (stepSize == 0 || blockSize == 0)
        why = "a step or block size of 0";
    else if (wholeRate() == 0)
        why = "a sample rate of " + std::to_string(m_inputSampleRate) + " Hz (whole numbers of Hz work)";
    else
        acceptsSampleRate(why);
    // The text decides, not the return value of acceptsSampleRate: a derived class that refuses a
    // rate has to fill in the reason.
    if (!why.empty()) {
        std::cerr << getIdentifier() << ": cannot analyse " << why << std::endl;
        return false;
    }
    mCollector.start(channels, stepSize, blockSize);
    mInitialised = true;
    return true;
}

void BufferingPlugin::reset() { mCollector.clear(); }

BufferingPlugin::FeatureSet BufferingPlugin::process(const float* const* inputBuffers, Vamp::RealTime timestamp) {
    // The timestamp becomes a frame number, which tells the collector where the block belongs in
    // the song.
    if (mInitialised) mCollector.add(inputBuffers, Vamp::RealTime::realTime2Frame(timestamp, wholeRate()));
    return FeatureSet();
}

BufferingPlugin::FeatureSet BufferingPlugin::getRemainingFeatures() {
    if (!mInitialised) return FeatureSet();
    const std::vector<float> mono = mCollector.take();
    if (mono.empty()) return FeatureSet();
    try {
        return analyse(mono, wholeRate());
    } catch (const std::exception& e) {
        std::cerr << getIdentifier() << ": analysis failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << getIdentifier() << ": analysis failed" << std::endl;
    }
    return FeatureSet();
}

BufferingPlugin::Feature BufferingPlugin::labelFeature(double start, double duration, const std::string& label) {
    Feature f;
    f.hasTimestamp = true;
    f.timestamp = Vamp::RealTime::fromSeconds(start);
    f.hasDuration = true;
    // A negative duration is raised to 0, so an end before the start gives an event of no length.
    f.duration = Vamp::RealTime::fromSeconds(std::max(0.0, duration));
    f.label = label;
    return f;
}

BufferingPlugin::ParameterDescriptor BufferingPlugin::parameter(const char* id, const char* name,
                                                                const char* description, float min, float max,
                                                                float def, bool quantized, const char* unit) {
    ParameterDescriptor d;
    d.identifier = id;
    d.name = name;
    d.description = description;
    d.unit = unit;
    d.minValue = min;
    d.maxValue = max;
    d.defaultValue = def;
    d.isQuantized = quantized;
    d.quantizeStep = quantized ? 1.0f : 0.0f;
    return d;
}

std::vector<std::string> BufferingPlugin::pitchClassNames() {
    std::vector<std::string> names;
    for (int pc = 0; pc < 12; ++pc) names.push_back(pitchName(pc, false));
    return names;
}

}  // namespace corvisovamp
