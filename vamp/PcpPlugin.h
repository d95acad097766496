// corviso:pcp, the pitch class profile engine (the command line's default method) as a Vamp plugin.
//
// Use (in a host, or by hand):
//  1. vamp-simple-host corviso:pcp:chords song.wav        // " 0.000000000, 2.000000000: Am" ...
//  2. PcpPlugin p(44100);  p.setParameter("blocklength", 250);  p.setParameter("key", 1);
//     p.initialise(1, 4096, 4096);  p.process(blocks, t) ...;  FeatureSet fs = p.getRemainingFeatures();
//     fs[0] chords: one event per chord change, as the label file of `corviso -b 250 -k` has them
//     fs[1] pcp: the twelve profile values (C..B) of every block, at the block start
//
// The buffered song goes through corviso::recognise with the settings of those options (Settings.h).
// Parameters: algorithm 1-3 (-a), block length in ms (-b, 100 and up), key (-k: recognise only the
// chords of the detected key), smoothing (-o), Harte chord names. The analysis window is chosen from the
// sample rate as the command line does (2048 samples at 44100 Hz, else 1024). initialise refuses a
// sample rate whose blocks would be shorter than that window (below about 10240 Hz with 100 ms blocks).
#pragma once

#include "BufferingPlugin.h"

namespace corvisovamp {

class PcpPlugin : public BufferingPlugin {
public:
    explicit PcpPlugin(float inputSampleRate);

    std::string getIdentifier() const override { return "pcp"; }
    std::string getName() const override { return "Corviso PCP Chords"; }
    std::string getDescription() const override;
    OutputList getOutputDescriptors() const override;

protected:
    bool acceptsSampleRate(std::string& why) const override;
    FeatureSet analyse(const std::vector<float>& mono, int rate) override;

private:
    float mAlgorithm = 3.0f;
    float mBlockMs = 100.0f;
    float mKey = 0.0f;
    float mSmoothing = 0.0f;
    float mHarte = 0.0f;
};

}  // namespace corvisovamp
