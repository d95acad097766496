// Live chords: the accurate engine run online on sound as it arrives (a sound card, a stream, a browser's
// microphone), chords reported a short, fixed delay after they start sounding.
//
// Use:
//  1. corviso::LiveRecogniser live(44100);          // mono samples at 44100 Hz; LiveSettings() defaults
//  2. live.push(chunk, 441);                        // any chunk lengths, in order (10 ms here)
//  3. for (const corviso::LiveEvent& e : live.poll())
//        // e.kind Chord: e.time 12.34 (where it starts, seconds of the stream), e.heard 12.61 (the stream's
//        //   length when it was decided), e.chord 9 (AMin in ChordHMM.h's numbering), e.name "Am"
//        // e.kind Key: e.time 4.0, e.keyRoot 9, e.keyMinor true, e.name "A minor"
//        // e.kind Beat: e.time 12.02 (a beat of the stream); e.kind Tuning: e.tuningCents -12.5
//  4. live.guess()                                  // the chord the newest frame most likely holds ("next
//                                                   // guess"): 0 (CMaj) before it is decided
//  5. live.finish(); live.poll();                   // end of input: the last frames decided
//  6. AccurateResult r = live.result();             // everything heard as the engine's result (segments with
//                                                   // their candidates, key, tuning, beats), for the writers
//     (or: corviso::LiveRecogniser live(layout); live.pushFrames(spectrogramFrames);   // from the
//      spectrogram stage on, e.g. stored spectrograms)
//
// The stages are the accurate engine's (src/accurate/README.md), each run on the frames as they come: the
// log-frequency spectrogram of an open-ended LogSpectrogramStream; the tuning estimated from the mean
// spectrum heard so far (refined every second, applied to the frames from then on); note saliences
// (NoteTranscriber) and chroma; the chord scores of each frame once the kContextFrames around it are in (the
// model's mean of the frames after it taken over those 4 frames, not the offline 9, to keep the delay),
// silence judged against the loud level heard so far; and the chord HMM decoded by FixedLagViterbi
// (LiveDecoder.h) with lagSeconds of delay, a change entering each chord by the offline engine's learned
// chord-transition prior (decodingChangePrior) at the power transitionPriorWeight (0.5: the offline 3 makes
// the paths merge later than the lag allows; on realdev majmin 0.791 without the prior, 0.793 at 0.5, 0.788
// at 3). Every second the key is estimated from the chroma and the decided chords heard so far (keyScore),
// and chord changes are led by it from then on (its usual chords and the prior in its degrees), as the
// offline engine's second decoding is; a key is reported once it has held for two estimates. Beats: the onset
// envelope of the last beatWindowSeconds is tracked (choosePeriod, trackBeats, OnsetBeats.h) twice a second;
// the beats are followed forward at that period, reported once heard, and chord changes are likelier on
// them (onBeatChange, offBeatChange), as the offline engine's frame decoding does.
//
// The delay of a chord: half an analysis window (46 ms), half the chord scores' context (80 ms), the lag
// (lagSeconds), and the time the decoder takes to be sure.
//
// Contract: push takes any samples; values that are not finite are taken as silence and values are
// clipped to [-8, 8], so garbage cannot stop the engine or poison its running sums. A stall (no samples for
// a while) changes nothing; a level change is followed (the silence threshold follows the loud level heard
// over the last minute). The constructor throws std::invalid_argument for a sample rate below 8000 Hz, as
// computeLogSpectrogram does. Not thread-safe: one thread pushes and polls (or guard it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AccurateRecogniser.h"
#include "ChordVocabulary.h"

namespace corviso {

struct LiveSettings {
    AccurateSettings accurate = defaultAccurate();  // the engine's settings (spectrum, notes, chords,
                                                    // key, onBeatChange/offBeatChange)
    double lagSeconds = 0.1;          // decision delay of the decoder
    double beatWindowSeconds = 8.0;   // onset history the beats are tracked on
    double keyMinSeconds = 8.0;       // sounding time before a key is estimated
    double transitionPriorWeight = 0.5;  // the live decoder's power of the learned chord-transition prior
                                         // (accurate.transitionPriorWeight is the offline one's; 0: none): with
                                         // a lag of 0.1 s a sharper prior delays the decisions, costs accuracy

    static AccurateSettings defaultAccurate() {
        AccurateSettings s;
        s.detectKey = true;
        return s;
    }
};

struct LiveEvent {
    enum class Kind { Chord, Key, Beat, Tuning };
    Kind kind = Kind::Chord;
    double time = 0.0;   // stream seconds: the chord's start, the beat, or where the key or tuning was found
    double heard = 0.0;  // the stream's length in seconds when the event was decided
    int chord = -1;      // Chord: state index (ChordHMM.h; kNoChord for no chord)
    int keyRoot = -1;    // Key
    bool keyMinor = false;
    double tuningCents = 0.0;  // Tuning
    std::string name;    // Chord "Am" (flats in flat keys), Key "A minor", else ""
    std::string harte;   // Chord "A:min"
};

// The kind's name in JSON lines and the server's answers: "chord", "key", "beat", "tuning".
const char* liveEventKindName(LiveEvent::Kind kind);

// One event as a JSON object on one line (times in seconds, three decimals):
//   {"type":"chord","time":2.47,"heard":2.74,"chord":"Am","harte":"A:min"}
//   {"type":"key","time":4.0,"heard":4.13,"key":"A minor","tonic":"A","mode":"minor"}
//   {"type":"beat","time":2.5,"heard":2.9}   {"type":"tuning","time":1.0,"heard":1.07,"cents":-12.3}
std::string liveEventJson(const LiveEvent& e);

class LiveRecogniser {
public:
    explicit LiveRecogniser(int samplerate, const LiveSettings& settings = LiveSettings());
    // From the spectrogram stage on: frames of this layout (rate, FFT size, hop, bins; untuned) are given
    // to pushFrames. The layout may hold a wider pitch range than the settings': it is cut to theirs.
    explicit LiveRecogniser(const LogSpectrogram& layout, const LiveSettings& settings = LiveSettings());
    ~LiveRecogniser();
    LiveRecogniser(const LiveRecogniser&) = delete;
    LiveRecogniser& operator=(const LiveRecogniser&) = delete;

    void push(const float* samples, long count);  // mono samples (sample constructor only)
    void pushFrames(const LogSpectrogram& frames); // untuned spectrogram frames (either constructor)
    void finish();                                 // end of input; later pushes are ignored

    std::vector<LiveEvent> poll();  // the events since the last poll, in the order decided
    int guess() const;              // likeliest chord state of the newest scored frame, -1 before any
    std::string guessName() const;  // its name ("Am", "N"), "" before any
    double heardSeconds() const;    // length of the stream so far
    int samplerate() const;         // of the samples pushed (0 for a spectrogram-fed one)

    // Everything decided so far as the engine's result: seconds (heard), tuning, key (when one was
    // reported), segments with up to 8 candidates and the richer chord (ChordRefiner), beats.
    AccurateResult result() const;

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace corviso
