// Fuzz target: the label file reader on arbitrary bytes.
// Every input must either give a list (which then starts at time 0 and holds finite times) or
// fail with the reader's corviso::Error of kind LabelFormat; nothing else may escape, crash or hang.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Error.h"
#include "Labelfile.h"

using namespace corviso;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        std::vector<msec_val_pair> labels = readinLabelstream(in);
        if (!labels.empty() && labels.front().sec != 0.0f) abort();
        for (const msec_val_pair& l : labels)
            if (!std::isfinite(l.sec)) abort();
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::LabelFormat) abort();
    }
    return 0;
}
