// Speed of the accurate mode on a 3-minute 44.1 kHz song (the target: at least 1000 times faster than
// real time on one core, the whole program included), whole and stage by stage, and from a WAV file read a
// chunk at a time. The song is synthetic: a chord change every two seconds, harmonic tones with a bass, and a
// little noise. Counter audio_s_per_s: seconds of audio per second of processor time, i.e. how many times
// faster than real time.
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "AccurateRecogniser.h"
#include "Bars.h"
#include "OnsetBeats.h"
#include "Sounddata.h"

using namespace corviso;

namespace {

const int kRate = 44100;
const double kSeconds = 180.0;

const std::vector<float>& song() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(static_cast<size_t>(kSeconds * kRate), 0.0f);
        const int chords[4][4] = {{48, 60, 64, 67}, {45, 57, 60, 64}, {41, 60, 65, 69}, {43, 59, 62, 67}};
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.003f);
        for (size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / kRate;
            const int* chord = chords[static_cast<int>(t / 2.0) % 4];
            double v = 0.0;
            for (int n = 0; n < 4; ++n) {
                const double f = 440.0 * std::pow(2.0, (chord[n] - 69) / 12.0);
                for (int h = 1; h <= 4; ++h) v += 0.05 / h * std::sin(2.0 * M_PI * f * h * t);
            }
            s[i] = static_cast<float>(v) + noise(rng);
        }
        return s;
    }();
    return samples;
}

void setRealtime(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AccurateWholeSong(benchmark::State& state) {
    const std::vector<float>& s = song();
    AccurateSettings settings;
    settings.detectKey = true;
    for (auto _ : state) {
        AccurateResult r = accurateRecognise(s.data(), static_cast<long>(s.size()), kRate, settings);
        benchmark::DoNotOptimize(r.segments.data());
    }
    setRealtime(state);
}

// The song as a 16-bit mono WAV file in the temporary folder, written once, removed at exit (the name is a
// plain array, so that it outlives every static object the exit handler could otherwise find destroyed).
char gSongPath[512];

void removeSongFile() { unlink(gSongPath); }

const char* songFile() {
    static const bool written = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::snprintf(gSongPath, sizeof gSongPath, "%s/bench_accurate_%d.wav", tmp && *tmp ? tmp : "/tmp",
                      static_cast<int>(getpid()));
        SF_INFO info = {};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(gSongPath, SFM_WRITE, &info);
        if (!f) return false;
        sf_writef_float(f, song().data(), static_cast<sf_count_t>(song().size()));
        sf_close(f);
        std::atexit(removeSongFile);
        return true;
    }();
    (void)written;
    return gSongPath;
}

// What `corviso --accurate -k` does with a file: read it a chunk at a time into the spectrogram, then the rest.
void BM_AccurateStreamedFile(benchmark::State& state) {
    const std::string path = songFile();
    AccurateSettings settings;
    settings.detectKey = true;
    for (auto _ : state) {
        SoundStream in(path);
        AccurateResult r = accurateRecognise(in, settings);
        benchmark::DoNotOptimize(r.segments.data());
    }
    setRealtime(state);
}

void BM_AccurateSpectrogram(benchmark::State& state) {
    const std::vector<float>& s = song();
    for (auto _ : state) {
        LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
        applyTuning(ls, estimateTuning(ls));
        benchmark::DoNotOptimize(ls.data.data());
    }
    setRealtime(state);
}

// Arg 0: transcribeNotes as the engine calls it (the profiles built, the widest batches the processor has);
// 4 / 8 / 16: the transcription alone with at most that many frames at a time, the plain frame-by-frame
// reference at 1.
void BM_AccurateNoteSaliences(benchmark::State& state) {
    const std::vector<float>& s = song();
    const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
    const int lanes = static_cast<int>(state.range(0));
    const NoteTranscriber tr(ls, NoteSalienceSettings());
    for (auto _ : state) {
        NoteSaliences ns = lanes == 0   ? transcribeNotes(ls, NoteSalienceSettings())
                           : lanes == 1 ? tr.transcribeReference(ls)
                                        : tr.transcribe(ls, lanes);
        benchmark::DoNotOptimize(ns.data.data());
    }
    setRealtime(state);
}

void BM_AccurateChordDecoding(benchmark::State& state) {
    const std::vector<float>& s = song();
    const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
    const Chromagram cg = foldChroma(transcribeNotes(ls, NoteSalienceSettings()));
    // Argument 1: changes led by the learned chord-transition prior (a full matrix per frame; its best moves 16
    // states at a time with AVX-512), 0: even ones.
    const std::vector<float> changeTo = state.range(0) ? chordTransitionPrior(AccurateSettings().transitionPriorWeight)
                                                       : std::vector<float>();
    for (auto _ : state) {
        ChordScores sc = scoreChords(cg, ChordModelSettings());
        std::vector<int> path = viterbiDecode(sc, ChordModelSettings().selfTransition, changeTo);
        benchmark::DoNotOptimize(path.data());
    }
    setRealtime(state);
}

// The offline chord scores: the pair's (scoreChords, which keeps the frame features the third network shares),
// then the third network's on beats every 0.5 s (addBeatScores).
void BM_AccurateChordScores(benchmark::State& state) {
    const std::vector<float>& s = song();
    const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
    const Chromagram cg = foldChroma(transcribeNotes(ls, NoteSalienceSettings()));
    std::vector<int> beats;
    for (int f = 0; f < cg.frames; f += 25) beats.push_back(f);
    for (auto _ : state) {
        ChordScores sc = scoreChords(cg, ChordModelSettings());
        addBeatScores(cg, beats, ChordModelSettings(), sc);
        benchmark::DoNotOptimize(sc.logEmission.data());
    }
    setRealtime(state);
}

void BM_AccurateBeats(benchmark::State& state) {
    const std::vector<float>& s = song();
    const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
    for (auto _ : state) {
        std::vector<int> beats = trackBeats(ls);
        benchmark::DoNotOptimize(beats.data());
    }
    setRealtime(state);
}

// The song's beats as the engine finds them: the envelopes, the chroma-change curve, the tempo among the
// metrical levels, the local tempo and the beats (the bars' decoding itself is a few hundred beats).
void BM_AccurateTempoAndBeats(benchmark::State& state) {
    const std::vector<float>& s = song();
    const LogSpectrogram ls = computeLogSpectrogram(s.data(), static_cast<long>(s.size()), kRate, LogSpectrumSettings());
    const Chromagram cg = foldChroma(transcribeNotes(ls, NoteSalienceSettings()));
    for (auto _ : state) {
        std::vector<float> bass;
        const std::vector<float> env = onsetEnvelope(ls, &bass);
        const std::vector<float> change = chordChangeCurve(cg, 25);
        const double period = choosePeriod(env, ls.hopSeconds, change);
        std::vector<int> beats = trackBeats(env, ls.hopSeconds, localPeriods(env, ls.hopSeconds, period));
        benchmark::DoNotOptimize(beats.data());
    }
    setRealtime(state);
}

}  // namespace

BENCHMARK(BM_AccurateWholeSong)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_AccurateStreamedFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_AccurateSpectrogram)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_AccurateNoteSaliences)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_AccurateBeats)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_AccurateTempoAndBeats)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_AccurateChordScores)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_AccurateChordDecoding)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
