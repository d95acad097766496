// Writes the accurate mode's log-frequency spectrogram of sound files as .npy arrays, so that rendered songs
// can be measured exactly like the stored real-recording spectrograms (eval/chord_share.py does that).
//
// Use:
//  1. build/logfreq_dump OUT_DIR songs/a.wav songs/b.wav ...
//        writes OUT_DIR/a.npy: float32 [frames, 192], the magnitudes of the A1..C7 bins (3 per semitone,
//        bin 3k + 1 on MIDI 33 + k) as computeLogSpectrogram gives them with the default settings, no tuning
//        applied; frame i is centred on i * 221 / 11025 s at 44.1 kHz. Prints "a<TAB>frames 8981<TAB>hop
//        0.0200454" per file.
//  2. /usr/bin/python3 eval/chord_share.py ...   reads them.
// A file that does not load is reported on standard error and skipped; the exit status is then 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "LogFrequency.h"
#include "Sounddata.h"

using namespace corviso;

namespace {

// A version 1.0 .npy header for a C-ordered little-endian float32 array of rows x cols, padded with
// blanks so that the data starts at a multiple of 64 bytes.
std::string npyHeader(long rows, int cols) {
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(cols) + "), }";
    const size_t unpadded = 10 + dict.size() + 1;
    dict.append((64 - unpadded % 64) % 64, ' ');
    dict += '\n';
    std::string h = "\x93NUMPY";
    h += '\x01';
    h += '\x00';
    h += static_cast<char>(dict.size() & 0xff);
    h += static_cast<char>((dict.size() >> 8) & 0xff);
    return h + dict;
}

std::string stemOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: logfreq_dump OUT_DIR SOUNDFILE..." << std::endl;
        return 2;
    }
    const std::string outDir = argv[1];
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        try {
            SoundStream in(argv[i]);
            LogSpectrogramStream stream(in.samplerate(), in.frames(), LogSpectrumSettings());
            std::vector<float> chunk(65536);
            while (const long n = in.read(chunk.data(), static_cast<long>(chunk.size()))) stream.push(chunk.data(), n);
            const LogSpectrogram ls = stream.finish();
            const std::string out = outDir + "/" + stemOf(argv[i]) + ".npy";
            std::ofstream f(out, std::ios::binary);
            const std::string header = npyHeader(ls.frames, ls.numBins);
            f.write(header.data(), static_cast<std::streamsize>(header.size()));
            f.write(reinterpret_cast<const char*>(ls.data.data()),
                    static_cast<std::streamsize>(ls.data.size() * sizeof(float)));
            if (!f) throw std::runtime_error("cannot write " + out);
            std::cout << stemOf(argv[i]) << "\tframes " << ls.frames << "\thop " << ls.hopSeconds << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "logfreq_dump: " << argv[i] << ": " << e.what() << std::endl;
            status = 1;
        }
    }
    return status;
}
