// Fuzz target: a chord sequence of arbitrary items (0 to 8 candidates each, any scores, times and
// key), smoothed and written as label text, CSound score and accompaniment sheet. Allowed
// outcomes: a result, or std::out_of_range from an item with too few candidates (the documented
// failure); anything else (a crash, another exception, a result of the wrong length) is a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Chordsequence.h"
#include "Chordtype.h"
#include "Key.h"

using namespace corviso;

namespace {
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    float number() {
        float f = 0;
        if (n >= 4) {
            std::memcpy(&f, p, 4);
            p += 4;
            n -= 4;
        }
        return f;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<Chordtype> types = standardChordtypes();
    static std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());  // optimize reports its changes on standard output
    sink.str("");

    Reader in{data, size};
    Chordsequence cs;
    const uint8_t keyByte = in.byte();
    if (keyByte & 0x80) cs.setKey(Key(keyByte % 12, (keyByte & 0x40) ? "moll" : "dur"));
    cs.setTime(in.byte());
    const unsigned num = in.byte() % 10;
    const bool showProbability = in.byte() & 1;
    float t = 0;
    while (in.n > 0 && cs.nofelements() < 400) {
        const int count = in.byte() % 9;
        std::vector<ChordProb> cps;
        for (int k = 0; k < count; ++k) {
            const uint8_t c = in.byte();
            cps.emplace_back(in.number(), Chord(types[c % 4], (c / 4) % 12));
        }
        t += (in.byte() % 8) * 50.0f;
        cs.add(ChordItem(t, cps));
    }

    std::string out = "/dev/null";
    try {
        Chordsequence smooth = cs.optimize();
        if (cs.nofelements() >= 4 && smooth.nofelements() != cs.nofelements()) abort();
        (void)smooth.audacity_textspur(num, showProbability);
        smooth.csound_sco(out);
        smooth.autocomp_txt(out);
    } catch (const std::out_of_range&) {
    }
    try {
        (void)cs.audacity_textspur(num, showProbability);
        cs.csound_sco(out);
        cs.autocomp_txt(out);
    } catch (const std::out_of_range&) {
    }
    return 0;
}
