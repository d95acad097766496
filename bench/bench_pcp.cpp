// Benchmarks of the pitch class profile: the analysing constructor on one 100 ms block of a
// 44.1 kHz chord (algorithm 3, the analyzer's default, and 1, the trainer's), and getPeaks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "FFT.h"
#include "PCP.h"

using namespace corviso;

namespace {
// C major triad with a few partials, 100 ms at 44.1 kHz.
std::vector<float> chordBlock() {
    std::vector<float> v(4410, 0.0f);
    const double roots[] = {261.63, 329.63, 392.0, 130.81};
    for (double f : roots)
        for (int h = 1; h <= 4; ++h)
            for (size_t i = 0; i < v.size(); ++i)
                v[i] += static_cast<float>(0.1 / h * std::sin(2 * M_PI * f * h * i / 44100.0));
    return v;
}

void BM_PCP(benchmark::State& state) {
    const int algo = static_cast<int>(state.range(0));
    std::vector<float> block = chordBlock();
    for (auto _ : state) {
        PCP p(block.data(), static_cast<long>(block.size()), 2048, 44100, algo, 0);
        benchmark::DoNotOptimize(p.pcp[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PCP)->Arg(3)->Arg(1);

void BM_getPeaks(benchmark::State& state) {
    std::vector<float> block = chordBlock(), curve(2048);
    analysefrequencies(3, 3, 2048, block.data(), static_cast<int>(block.size()), curve.data());
    const bool onePerMountain = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<float> c = curve;
        benchmark::DoNotOptimize(getPeaks(c.data(), 1024, 44100, onePerMountain));
    }
}
BENCHMARK(BM_getPeaks)->Arg(0)->Arg(1);
}  // namespace

BENCHMARK_MAIN();
