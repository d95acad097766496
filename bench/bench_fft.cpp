// Benchmarks of the spectral front end: FFT and PowerSpectrum at the window sizes in use, and
// the enhanced autocorrelation (analysefrequencies algorithm 3, Hanning window) on one 100 ms
// block of 44.1 kHz audio, which the PCP of every block computes.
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

void BM_FFT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<float> re = noise(n), ro(n), io(n);
    for (auto _ : state) {
        FFT(n, false, re.data(), nullptr, ro.data(), io.data());
        benchmark::DoNotOptimize(ro.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FFT)->Arg(1024)->Arg(2048)->Arg(4096);

void BM_PowerSpectrum(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<float> in = noise(n), out(n / 2);
    for (auto _ : state) {
        PowerSpectrum(n, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PowerSpectrum)->Arg(1024)->Arg(2048)->Arg(4096);

// Algorithm 3 on a 100 ms block (4410 samples at 44.1 kHz): 3 windows of 2048, or 7 of 1024.
void BM_EnhancedAutocorrelation(benchmark::State& state) {
    const int window = static_cast<int>(state.range(0));
    std::vector<float> block = noise(4410), out(window);
    for (auto _ : state) {
        benchmark::DoNotOptimize(analysefrequencies(3, 3, window, block.data(), 4410, out.data()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnhancedAutocorrelation)->Arg(1024)->Arg(2048);
}  // namespace

BENCHMARK_MAIN();
