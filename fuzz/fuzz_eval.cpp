// Fuzz target: the evaluator's chord equality and its comparison walk over two label lists.
// Input: byte 0 picks the confusion matrix mode; the rest is split at the first 0 byte into two
// label file texts, read with the label reader. compareChords must be reflexive and symmetric;
// the comparison must end and compare nothing for a list shorter than two labels.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Labelfile.h"
#include "Comparison.h"

using namespace corviso;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const corviso::MatrixMode matrix = static_cast<corviso::MatrixMode>(data[0] % 3);
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string::size_type cut = rest.find('\0');
    const std::string text1 = rest.substr(0, cut);
    const std::string text2 = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    std::vector<msec_val_pair> a, b;
    try {
        std::istringstream in1(text1), in2(text2);
        a = readinLabelstream(in1);
        b = readinLabelstream(in2);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const msec_val_pair& l : a)
        if (!corviso::compareChords(l.val, l.val)) abort();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (corviso::compareChords(a[i].val, b[i].val) != corviso::compareChords(b[i].val, a[i].val)) abort();
    const corviso::LabelComparison c = corviso::compareLabelLists(a, b, matrix);
    if ((a.size() < 2 || b.size() < 2) && (c.compared || c.difference != -1.0f)) abort();
    return 0;
}
