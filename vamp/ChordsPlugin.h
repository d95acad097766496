// corviso:chords, the accurate engine as a Vamp plugin.
//
// Use (in a host, or by hand):
//  1. vamp-simple-host corviso:chords:chords song.wav     // " 0.000000000, 2.000000000: C" ...
//  2. ChordsPlugin p(44100);  p.setParameter("harte", 1);  p.initialise(2, 1024, 4096);
//     p.process(blocks, t) ...;  FeatureSet fs = p.getRemainingFeatures();
//     fs[0] chords: one event per chord change, label "Am" ("A:min" with harte 1), duration to the next
//     fs[1] key: one event over the whole song, "D major" / "B minor", "N" without tonal content
//     fs[2] bass_chroma, fs[3] treble_chroma: 12 values (C..B) per engine frame (about 20 ms)
//     fs[4] chord_confidence: per chord event, the calibrated chance in percent (0..100) that its chord is
//           right (calibratedConfidence in AccurateRecogniser.h)
//     fs[5] beats: the song's beats that the chord changes follow, labelled "1", "2", ... (none without a
//           steady beat)
//     fs[6] chord_changes: the chords of fs[0] as instants at each change, labelled "Am" (no duration)
//     fs[7] bars: an instant at each downbeat the engine found, labelled "1", "2", ... (none without beats)
//
// The audio is buffered and analysed in getRemainingFeatures with accurateRecognise; the labels and
// times are those of `corviso --accurate -k` for the same samples (chord names in musicians' spelling).
// Sample rates below 8000 Hz are refused in initialise.
#pragma once

#include "BufferingPlugin.h"

namespace corvisovamp {

class ChordsPlugin : public BufferingPlugin {
public:
    explicit ChordsPlugin(float inputSampleRate);

    std::string getIdentifier() const override { return "chords"; }
    std::string getName() const override { return "Corviso Chords"; }
    std::string getDescription() const override;
    OutputList getOutputDescriptors() const override;

protected:
    bool acceptsSampleRate(std::string& why) const override;
    FeatureSet analyse(const std::vector<float>& mono, int rate) override;

private:
    double frameSeconds() const;  // the engine's frame hop at this sample rate

    float mTuning = 1.0f;
    float mNoChord = 0.0f;
    float mSilence = -45.0f;
    float mSmoothness = 0.99f;
    float mVocabulary = 0.0f;
    float mHarte = 0.0f;
    mutable double mFrameSeconds = 0.0;
};

}  // namespace corvisovamp
