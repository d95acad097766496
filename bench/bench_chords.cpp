// Benchmarks of chord recognition: guessChord against the 48 standard chords and against the
// 11 chords of a key, and Chordsequence::optimize on a 3-minute song of 100 ms blocks (1800
// items) whose best chords change often, so that few windows take the all-best shortcut.
#include <benchmark/benchmark.h>

#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include "Chordsequence.h"
#include "Chordtype.h"
#include "Key.h"
#include "PCP.h"

using namespace corviso;

namespace {
PCP randomProfile(std::mt19937& rng) {
    std::uniform_real_distribution<float> d(0.0f, 10.0f), c(0.0f, 3.0f);
    float v[PCPLEN], n[PCPLEN];
    for (int i = 0; i < PCPLEN; ++i) {
        v[i] = d(rng);
        n[i] = c(rng);
    }
    return PCP(v, n);
}

void BM_guessChord48(benchmark::State& state) {
    std::mt19937 rng(1);
    PCP p = randomProfile(rng);
    for (auto _ : state) benchmark::DoNotOptimize(guessChord(p, standardChordtypes(), 1.0f, 8));
}
BENCHMARK(BM_guessChord48);

void BM_guessChord11(benchmark::State& state) {
    std::mt19937 rng(1);
    PCP p = randomProfile(rng);
    const std::vector<ChordProb> cands = keyChords(Key(0, "dur"));
    for (auto _ : state) benchmark::DoNotOptimize(guessChord(p, cands, 1.0f, 8));
}
BENCHMARK(BM_guessChord11);

void BM_optimize1800(benchmark::State& state) {
    std::mt19937 rng(7);
    const std::vector<Chordtype> types = standardChordtypes();
    Chordsequence cs;
    for (int i = 0; i < 1800; ++i) cs.add(ChordItem(100.0f * i, guessChord(randomProfile(rng), types, 1.0f, 8)));
    // optimize reports every changed block on standard output; keep that out of the figures' way
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    for (auto _ : state) {
        Chordsequence o = cs.optimize();
        benchmark::DoNotOptimize(o.nofelements());
        sink.str("");
    }
    std::cout.rdbuf(old);
}
BENCHMARK(BM_optimize1800)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
