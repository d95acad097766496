// Benchmarks of the fast analysis path against the plain computation it replaces: the spectral or
// periodicity curve of one 100 ms block of 44.1 kHz audio (what each PCP of the track costs) and
// of a 5 s stretch (key detection), per algorithm; and the cube root of a power spectrum.
// items_per_second counts analysis windows (2048 samples, hop 1024).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "FFT.h"

using namespace corviso;

namespace {
std::vector<float> noise(int n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

int windowsIn(int samples, int window) { return samples < window ? 0 : (samples - window) / (window / 2) + 1; }

// Args: algorithm, samples, 1 = fast path / 0 = plain computation.
void BM_Analysis(benchmark::State& state) {
    const int alg = static_cast<int>(state.range(0));
    const int samples = static_cast<int>(state.range(1));
    const bool fast = state.range(2) != 0;
    std::vector<float> data = noise(samples), out(2048);
    for (auto _ : state) {
        if (fast)
            benchmark::DoNotOptimize(analysefrequencies(alg, 3, 2048, data.data(), samples, out.data()));
        else
            benchmark::DoNotOptimize(analysefrequenciesReference(alg, 3, 2048, data.data(), samples, out.data()));
    }
    state.SetItemsProcessed(state.iterations() * windowsIn(samples, 2048));
    state.SetLabel(fast ? "fast" : "plain");
}
BENCHMARK(BM_Analysis)
    ->ArgNames({"alg", "samples", "fast"})
    ->Args({3, 4410, 1})
    ->Args({3, 4410, 0})
    ->Args({3, 220500, 1})
    ->Args({3, 220500, 0})
    ->Args({0, 4410, 1})
    ->Args({0, 4410, 0})
    ->Args({1, 4410, 1})
    ->Args({1, 4410, 0});

// The 1025 distinct power values of a 2048-sample window.
void BM_CubeRoot(benchmark::State& state) {
    const bool fast = state.range(0) != 0;
    std::vector<float> p = noise(1025, 2), out(1025);
    for (float& x : p) x = x * x * 1e4f;
    for (auto _ : state) {
        if (fast) {
            SinglePrecisionThirdPower(1025, p.data(), out.data());
        } else {
            for (int i = 0; i < 1025; i++) out[i] = float(std::pow(p[i], 0.3333333432674408));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 1025);
    state.SetLabel(fast ? "fast" : "pow");
}
BENCHMARK(BM_CubeRoot)->ArgName("fast")->Arg(1)->Arg(0);
}  // namespace

BENCHMARK_MAIN();
