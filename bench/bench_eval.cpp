// Benchmarks of the evaluator's hot paths on long label lists: reading a label file and the
// segment walk of one comparison (no matrix). Both should grow linearly with
// the number of labels; the Complexity line reports the fitted order.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Labelfile.h"
#include "Comparison.h"

using namespace corviso;

namespace {
const char* const kChords[] = {"CMaj", "AMin", "GMaj7", "FMaj", "DbMaj", "EbMin7", "N", "BbMaj/GMin %% 0,9/0,8"};

std::string labelText(int n, double offset) {
    std::ostringstream out;
    for (int i = 0; i < n; ++i) out << (i * 0.5 + (i % 3 == 0 ? offset : 0.0)) << "\t" << kChords[(i * 7 + 3) % 8] << "\n";
    return out.str();
}

void BM_ReadLabels(benchmark::State& state) {
    const std::string text = labelText(static_cast<int>(state.range(0)), 0.0);
    for (auto _ : state) {
        std::istringstream in(text);
        std::vector<msec_val_pair> labels = readinLabelstream(in);
        benchmark::DoNotOptimize(labels.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadLabels)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);

void BM_Compare(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::istringstream in1(labelText(n, 0.0)), in2(labelText(n, 0.25));
    std::vector<msec_val_pair> a = readinLabelstream(in1), b = readinLabelstream(in2);
    for (auto _ : state)
        benchmark::DoNotOptimize(corviso::compareLabelLists(a, b, corviso::MatrixMode::None).difference);
    state.SetComplexityN(n);
}
BENCHMARK(BM_Compare)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN);
}  // namespace

BENCHMARK_MAIN();
