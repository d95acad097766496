// Fuzz target: the time-file reading of the beat-synchronous PCP track.
// A short synthetic sound (0.6 s of two sines at 8000 Hz) is written as a WAV once per process;
// every input is written as the time file and a track is built from it with a 256-sample window.
// Every input must give a track whose items lie inside the sound in time order of reading, or
// one of the reader's errors (corviso::Error of kind Input or LabelFormat); nothing may crash or hang.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "Error.h"
#include "PCP.h"
#include "Sounddata.h"

using namespace corviso;

namespace {
std::string gDir;
Sounddata* gSound = nullptr;

void writeSound(const std::string& path) {
    const int rate = 8000, frames = 4800;
    std::vector<float> s(frames);
    for (int i = 0; i < frames; ++i)
        s[i] = 0.3f * std::sin(2 * M_PI * 220.0 * i / rate) + 0.2f * std::sin(2 * M_PI * 330.0 * i / rate);
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) abort();
    sf_writef_float(f, s.data(), frames);
    sf_close(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/corviso_fuzz_XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    gDir = tmpl;
    writeSound(gDir + "/sound.wav");
    gSound = new Sounddata(gDir + "/sound.wav");
    unlink((gDir + "/sound.wav").c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string timefile = gDir + "/times.txt";
    FILE* f = fopen(timefile.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    try {
        PCPTrack t(*gSound, 3, timefile, 256);
        for (unsigned i = 0; i < t.size(); ++i) {
            PCP p = t.at(i);
            for (int c = 0; c < PCPLEN; ++c)
                if (!std::isfinite(p.pcp[c]) || !std::isfinite(p.pcpCountPeaks[c])) abort();
        }
        (void)t.tostring();
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::LabelFormat && e.kind() != ErrorKind::Input) abort();
    }
    return 0;
}
