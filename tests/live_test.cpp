// The live engine: its stages against the offline ones they are split from, and the chords of a rendered
// song pushed a little at a time, through garbage, stalls, level changes and restarts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "AccurateRecogniser.h"
#include "ChordHMM.h"
#include "LiveDecoder.h"
#include "LiveRecogniser.h"
#include "Sounddata.h"
#include "render.h"
#include "test_support.h"

using namespace corviso;

namespace {

// The song goes through a WAV file in a temporary folder. The samples are copied out, since both
// the folder and the reader end with this function.
std::vector<float> renderSong(const std::string& labels, int rate = 44100) {
    testsupport::TempDir dir;
    const std::string wav = dir.path + "/song.wav";
    render::Options opt;
    opt.samplerate = rate;
    std::string err;
    if (!render::renderLabelText(labels, wav, opt, &err)) ADD_FAILURE() << err;
    Sounddata sd(wav);
    return std::vector<float>(sd.srcbuffer(), sd.srcbuffer() + sd.frames());
}

// Chord events of samples pushed in chunks of `chunk`, the engine finished at the end.
std::vector<LiveEvent> chordsOf(const std::vector<float>& x, int rate, long chunk, LiveRecogniser* rec = nullptr) {
    // Owns an engine only when the caller passed none. A caller that wants the result afterwards
    // passes its own, which outlives this call.
    std::unique_ptr<LiveRecogniser> own;
    if (!rec) own.reset(rec = new LiveRecogniser(rate));
    std::vector<LiveEvent> out;
    for (long at = 0; at < static_cast<long>(x.size()); at += chunk) {
        // Polling after every push keeps the events in the order they were decided; the last chunk
        // may be shorter than the others.
        rec->push(x.data() + at, std::min<long>(chunk, x.size() - at));
        for (const LiveEvent& e : rec->poll())
            if (e.kind == LiveEvent::Kind::Chord) out.push_back(e);
    }
    // Finishing decides what the engine still held back, so a second round of polling is needed or
    // the last chords could be missing.
    rec->finish();
    for (const LiveEvent& e : rec->poll())
        if (e.kind == LiveEvent::Kind::Chord) out.push_back(e);
    return out;
}

// Five chords of two seconds each; the line with only a time ends the last one at 10 s.
const char* kProgression = "0\tCMaj\n2\tAMin\n4\tFMaj\n6\tGMaj\n8\tCMaj\n10\n";

// The shift is the length in seconds of whatever was pushed before the song: with 3 s of silence
// in front, the Am is expected at 5 s. Stretches without a chord are dropped before comparing.
void expectProgression(const std::vector<LiveEvent>& chords, double shift = 0.0) {
    const std::vector<std::pair<double, std::string>> want = {{0, "C"}, {2, "Am"}, {4, "F"}, {6, "G"}, {8, "C"}};
    std::vector<LiveEvent> sounding;
    for (const LiveEvent& e : chords)
        if (e.name != "N") sounding.push_back(e);
    // Must stop the check on a different count, as the loop indexes both lists by the same number.
    ASSERT_EQ(sounding.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(sounding[i].name, want[i].second) << i;
        EXPECT_NEAR(sounding[i].time, want[i].first + shift, 0.15) << i;
        // A chord can't be reported before it has begun.
        EXPECT_GE(sounding[i].heard, sounding[i].time);
    }
}

}  // namespace

TEST(LiveStages, OpenEndedSpectrogramEqualsTheWholeSongsBitForBit) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    struct Case {
        int rate;
        long chunk;
    };
    // The chunk lengths go from a single sample to 4096, so frames are completed within, at and
    // across the borders of pushes.
    for (const Case c : {Case{44100, 441}, Case{48000, 4096}, Case{22050, 1}, Case{8000, 777}}) {
        std::vector<float> x(c.rate * 2);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.05f * i) + noise(rng);
        const LogSpectrogram whole = computeLogSpectrogram(x.data(), x.size(), c.rate, LogSpectrumSettings());
        LogSpectrogramStream open(c.rate, LogSpectrumSettings());
        std::vector<float> rows, energy;
        for (long at = 0; at < static_cast<long>(x.size()); at += c.chunk) {
            open.push(x.data() + at, std::min<long>(c.chunk, x.size() - at));
            // Each call hands over only the frames completed since the one before, so the parts
            // joined in order must give the whole spectrogram.
            const LogSpectrogram part = open.takeFrames();
            rows.insert(rows.end(), part.data.begin(), part.data.end());
            energy.insert(energy.end(), part.energy.begin(), part.energy.end());
        }
        EXPECT_EQ(open.framesTaken(), static_cast<int>(energy.size()));
        // Frames whose window reaches the song's end are left to the caller; all others are the same.
        const int complete = whole.frames - (whole.fftSize / 2 + 6) / whole.hop - 2;
        // Guards the loop below, which reads this many frames from the joined parts.
        ASSERT_GE(static_cast<int>(energy.size()), complete) << c.rate;
        for (int f = 0; f < complete; ++f) {
            ASSERT_EQ(energy[f], whole.energy[f]) << c.rate << " frame " << f;
            for (int b = 0; b < whole.numBins; ++b)
                ASSERT_EQ(rows[static_cast<size_t>(f) * whole.numBins + b], whole.frame(f)[b]) << c.rate << " " << f;
        }
        // An open stream has no known end and refuses to be finished; the stream built with a
        // length, further down, refuses to hand out frames in turn.
        EXPECT_THROW(open.finish(), std::logic_error);
    }
    LogSpectrogramStream closed(44100, 10, LogSpectrumSettings());
    EXPECT_THROW(closed.takeFrames(), std::logic_error);
}

TEST(LiveStages, NoteTranscriberFramesDoNotDependOnTheirNeighbours) {
    const std::vector<float> x = renderSong("0\tCMaj\n1\tAMin7\n2\n");
    const LogSpectrogram ls = computeLogSpectrogram(x.data(), x.size(), 44100, LogSpectrumSettings());
    const NoteSaliences whole = transcribeNotes(ls, NoteSalienceSettings());
    const NoteTranscriber tr(ls, NoteSalienceSettings());
    // The first frame, an early one, the middle and the last, so that both edges of the song are
    // covered.
    for (int f : {0, 7, ls.frames / 2, ls.frames - 1}) {
        // The copy keeps the layout the transcriber was built for; only the frame count, the data
        // and the energy are cut down to the single frame.
        LogSpectrogram one = ls;
        one.frames = 1;
        one.data.assign(ls.frame(f), ls.frame(f) + ls.numBins);
        one.energy.assign(1, ls.energy[f]);
        const NoteSaliences ns = tr.transcribe(one);
        for (int n = 0; n < ns.numNotes; ++n) ASSERT_EQ(ns.frame(0)[n], whole.frame(f)[n]) << f << " " << n;
        EXPECT_EQ(ns.tonality[0], whole.tonality[f]);
    }
}

// The fixed-lag decoder with each change prior the engine gives it (a key's chords alone, the learned
// chord-transition prior, that prior in the degrees of a key: the live decoder's priors as the offline
// decodings take them): the offline path exactly with an unlimited lag, nearly with a short one.
TEST(LiveStages, FixedLagDecoderEqualsViterbiWithAnUnlimitedLagAndMostlyWithAShortOne) {
    // Noisy scores of a state sequence that changes every 20 to 60 frames.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_int_distribution<int> state(0, kChordStates - 1), length(20, 60);
    ChordScores sc;
    std::vector<int> truth;
    while (truth.size() < 2000) truth.insert(truth.end(), length(rng), state(rng));
    sc.frames = static_cast<int>(truth.size());
    for (int t = 0; t < sc.frames; ++t)
        for (int k = 0; k < kChordStates; ++k) sc.logEmission.push_back((k == truth[t] ? 1.0f : 0.0f) + 0.5f * noise(rng));
    std::vector<float> changeAt(sc.frames, -1.0f);
    for (int t = 0; t < sc.frames; t += 25) changeAt[t] = 0.5f;
    const AccurateSettings engine;
    // The learned priors make most of this fixture's random jumps unlikely (up to 3 x 6 nats a move), so
    // the paths of the states take longer to merge: a lag of 10 frames decides 15 to 21 % of the frames
    // otherwise there, one of 25 under 5 %.
    const struct {
        const char* name;
        std::vector<float> changeTo;
        std::vector<int> lags;
    } priors[] = {{"key A minor", keyChangePrior(9, true, 1.0), {sc.frames, 10, 25}},
                  {"learned transitions", decodingChangePrior(engine, -1, false), {sc.frames, 25}},
                  {"learned transitions in A minor", decodingChangePrior(engine, 9, true), {sc.frames, 25}}};
    for (const auto& prior : priors) {
        SCOPED_TRACE(prior.name);
        const std::vector<int> offline = viterbiDecode(sc, 0.99, prior.changeTo, changeAt);
        for (int lag : prior.lags) {
            FixedLagViterbi dec(lag, 0.99);
            dec.setChangeTo(prior.changeTo);
            std::vector<int> online;
            for (int t = 0; t < sc.frames; ++t) {
                const int s = dec.push(sc.frame(t), &changeAt[t]);
                if (t < lag) {
                    EXPECT_EQ(s, -1);
                }
                if (s >= 0) online.push_back(s);
            }
            EXPECT_EQ(dec.decided(), std::max(0, sc.frames - lag));
            for (int s : dec.flush()) online.push_back(s);
            ASSERT_EQ(online.size(), offline.size());
            int differ = 0;
            for (size_t t = 0; t < online.size(); ++t) differ += online[t] != offline[t];
            if (lag >= sc.frames)
                EXPECT_EQ(differ, 0);
            else
                EXPECT_LT(differ, sc.frames / 20) << "lag " << lag;
        }
    }
    // The priors differ: the learned ones move the offline path away from the key's alone.
    EXPECT_NE(viterbiDecode(sc, 0.99, priors[0].changeTo, changeAt), viterbiDecode(sc, 0.99, priors[2].changeTo, changeAt));
    FixedLagViterbi empty(10, 0.99);
    EXPECT_EQ(empty.guess(), -1);
    EXPECT_TRUE(empty.flush().empty());
}

// The decodings' change prior: the learned transitions (a matrix) without a key, with the key's chords in
// the key's degrees with one, the key's chords alone without the learned prior, none without either.
TEST(LiveStages, DecodingChangePriorIsTheOfflineDecodingsPrior) {
    AccurateSettings s;
    EXPECT_EQ(decodingChangePrior(s, -1, false), chordTransitionPrior(s.transitionPriorWeight));
    EXPECT_EQ(decodingChangePrior(s, 12, false), chordTransitionPrior(s.transitionPriorWeight));
    EXPECT_EQ(decodingChangePrior(s, 9, true),
              chordTransitionPrior(s.transitionPriorWeight, keyChangePrior(9, true, s.keyTransitionWeight), 9, true));
    s.keyTransitionWeight = 0.0;
    EXPECT_EQ(decodingChangePrior(s, 9, true), chordTransitionPrior(s.transitionPriorWeight));
    s.keyTransitionWeight = 1.0;
    s.transitionPriorWeight = 0.0;
    EXPECT_TRUE(decodingChangePrior(s, -1, false).empty());
    EXPECT_EQ(decodingChangePrior(s, 9, true), keyChangePrior(9, true, 1.0));
}

TEST(LiveRecogniser, ChordsOfARenderedSongInOrderAtAnyChunkLength) {
    const std::vector<float> x = renderSong(kProgression);
    for (long chunk : {3L, 441L, 44100L}) {
        SCOPED_TRACE(chunk);
        LiveRecogniser rec(44100);
        const std::vector<LiveEvent> chords = chordsOf(x, 44100, chunk, &rec);
        expectProgression(chords);
        // Decided within half a second of sounding (the lag, the context and a little certainty).
        for (const LiveEvent& e : chords)
            if (e.time > 0.5) {
                // A chord can only come out once its chunk has been pushed, so the chunk's length
                // is added to the limit: 0.6 s for 3 samples, but 1.6 s for chunks of a second.
                EXPECT_LT(e.heard - e.time, 0.6 + chunk / 44100.0) << e.name << " at " << e.time;
            }
        const AccurateResult r = rec.result();
        EXPECT_NEAR(r.seconds, 10.0, 1e-9);
        ASSERT_FALSE(r.segments.empty());
        EXPECT_EQ(r.segments.back().candidates[0].chord, 0);  // CMaj to the end
        // Probabilities are in percent: the final chord must hold more than half.
        EXPECT_GT(r.segments.back().candidates[0].probability, 50.0f);
        EXPECT_EQ(r.keyRoot, 0);
        EXPECT_FALSE(r.keyMinor);
    }
}

TEST(LiveRecogniser, SpectrogramFedEqualsSampleFed) {
    const std::vector<float> x = renderSong(kProgression);
    LiveRecogniser samples(44100);
    const std::vector<LiveEvent> a = chordsOf(x, 44100, 4410, &samples);
    const LogSpectrogram ls = computeLogSpectrogram(x.data(), x.size(), 44100, LogSpectrumSettings());
    LiveRecogniser frames(ls);
    // Starts as a copy for the sake of the layout fields; the count, data and energy are replaced
    // for each block of up to seven frames.
    LogSpectrogram part = ls;
    for (int f = 0; f < ls.frames; f += 7) {
        part.frames = std::min(7, ls.frames - f);
        part.data.assign(ls.frame(f), ls.frame(f) + static_cast<size_t>(part.frames) * ls.numBins);
        part.energy.assign(ls.energy.begin() + f, ls.energy.begin() + f + part.frames);
        frames.pushFrames(part);
    }
    // Nothing is polled while the blocks go in, so this also relies on the engine keeping its
    // events until they are asked for.
    frames.finish();
    std::vector<LiveEvent> b;
    for (const LiveEvent& e : frames.poll())
        if (e.kind == LiveEvent::Kind::Chord) b.push_back(e);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_NEAR(a[i].time, b[i].time, 0.05);
    }
}

TEST(LiveRecogniser, StaysSaneThroughGarbageStallsLevelChangesAndRestarts) {
    const std::vector<float> song = renderSong(kProgression);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> before;  // pushed before the song
        float gain;                 // of the song
    };
    std::vector<float> garbage(44100);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-1e30f, 1e30f);
    // The test for 7 comes first, so index 77 is a NaN and not infinite. The other values reach
    // 1e30, whose square is already too large for a float.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = i % 7 == 0 ? nan : i % 11 == 0 ? inf : any(rng);
    const std::vector<float> silence(44100 * 3, 0.0f);
    for (const Case& c : {Case{"garbage frames", garbage, 1.0f}, Case{"quiet after loud", silence, 0.01f},
                          Case{"restart after silence", silence, 1.0f}}) {
        SCOPED_TRACE(c.name);
        LiveRecogniser rec(44100);
        std::vector<float> x = c.before;
        if (std::string(c.name) == "quiet after loud") {
            // A loud song first, then the same song forty decibels down: the second must still be heard.
            x = song;
            x.insert(x.end(), silence.begin(), silence.end());
        }
        // Measured before the song is appended: 1 s after the garbage, 3 s after the silence, and
        // 13 s after the loud song with its silence.
        const double shift = static_cast<double>(x.size()) / 44100;
        for (float v : song) x.push_back(v * c.gain);
        std::vector<LiveEvent> chords = chordsOf(x, 44100, 441, &rec);
        std::vector<LiveEvent> after;
        // The margin of 0.3 s is wider than the 0.15 s allowed below, so a chord that comes
        // somewhat too early fails the time check instead of disappearing from the list.
        for (const LiveEvent& e : chords)
            if (e.time >= shift - 0.3) after.push_back(e);
        expectProgression(after, shift);
        for (const LiveEvent& e : chords) EXPECT_TRUE(std::isfinite(e.time) && std::isfinite(e.heard));
    }
    // A stall changes nothing: the engine waits; pushes after the end and empty pushes are ignored.
    LiveRecogniser rec(44100);
    rec.push(song.data(), 44100);
    rec.push(nullptr, 100);
    rec.push(song.data(), 0);
    // Read after the null and the empty push and before the end; neither the later push nor the
    // second finish may change it.
    const double heard = rec.heardSeconds();
    rec.finish();
    rec.push(song.data(), 44100);
    rec.finish();
    EXPECT_EQ(rec.heardSeconds(), heard);
    EXPECT_THROW(LiveRecogniser(4000), std::invalid_argument);
}
