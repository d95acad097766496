// The part both corviso plugins share: whole-song buffering of the host's blocks, the parameter table,
// and the facts every host asks first (maker, input domain, channels).
//
// Use (a plugin derives from it):
//  1. class ChordsPlugin : public BufferingPlugin {
//         ChordsPlugin(float rate) : BufferingPlugin(rate) { addParameter(tuningDescriptor, &mTuning); }
//         bool acceptsSampleRate(std::string& why) const override;   // false with the reason
//         FeatureSet analyse(const std::vector<float>& mono, int rate) override;
//     };
//  2. The host: initialise(2, 512, 1024) -> process(block, t) ... -> getRemainingFeatures() runs analyse
//     once on the mixed song; reset() drops the buffered audio and keeps the parameters.
//
// initialise returns false (and says why on standard error) for a channel count outside 1..16, a zero
// step or block size, or a sample rate the plugin refuses. The constructor only stores the rate: no
// analysis and no allocation beyond the parameter table happen before initialise. analyse runs inside
// a catch-all, so an engine error gives no features (and a line on standard error), never a crash.
// Instances share nothing, so a host may run them on several threads at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <vamp-sdk/Plugin.h>

#include "SampleCollector.h"

namespace corvisovamp {

class BufferingPlugin : public Vamp::Plugin {
public:
    explicit BufferingPlugin(float inputSampleRate);

    std::string getMaker() const override { return "corviso"; }
    std::string getCopyright() const override { return "corviso developers; freely redistributable"; }
    int getPluginVersion() const override { return 1; }
    InputDomain getInputDomain() const override { return TimeDomain; }
    size_t getPreferredBlockSize() const override { return 4096; }
    size_t getPreferredStepSize() const override { return 4096; }
    size_t getMinChannelCount() const override { return 1; }
    size_t getMaxChannelCount() const override { return 16; }

    ParameterList getParameterDescriptors() const override;
    float getParameter(std::string id) const override;
    // Unknown names are ignored; values are kept within the descriptor's range and rounded to its step.
    void setParameter(std::string id, float value) override;

    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    void reset() override;
    FeatureSet process(const float* const* inputBuffers, Vamp::RealTime timestamp) override;
    FeatureSet getRemainingFeatures() override;

    // A parameter's descriptor; quantized ones step by 1.
    static ParameterDescriptor parameter(const char* id, const char* name, const char* description, float min,
                                         float max, float def, bool quantized = true, const char* unit = "");
    // The twelve pitch class names C, C#, ... B, for the bins of a chroma or profile output.
    static std::vector<std::string> pitchClassNames();

protected:
    // Registers a parameter; the member starts at the descriptor's default value.
    void addParameter(const ParameterDescriptor& d, float* value);
    // The input sample rate as a whole number of Hz, or 0 when it is not one.
    int wholeRate() const;
    virtual bool acceptsSampleRate(std::string& why) const = 0;
    virtual FeatureSet analyse(const std::vector<float>& mono, int rate) = 0;

    // One labelled event with a duration (seconds), for outputs of variable sample rate.
    static Feature labelFeature(double start, double duration, const std::string& label);

private:
    std::vector<std::pair<ParameterDescriptor, float*>> mParameters;
    SampleCollector mCollector;
    bool mInitialised = false;
};

}  // namespace corvisovamp
