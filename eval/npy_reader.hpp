// Header-only reader for the arrays of an unzipped dev-set .npz. Copied from the realdev
// data set (its npy_reader.hpp, by the set's authors; only this comment differs): the set's own reader.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// One array of an unzipped .npz: little-endian float16, float32, float64, int32 or unsigned 8-bit (the
// realtrain set's decibel steps) in C order, returned as float values in row-major order; shape receives the
// dimensions ({} for a scalar).
inline std::vector<float> readNpy(const std::string& path, std::vector<size_t>& shape) {
    std::ifstream in(path, std::ios::binary);
    unsigned char pre[10];
    if (!in.read(reinterpret_cast<char*>(pre), 10) || std::memcmp(pre, "\x93NUMPY", 6) != 0)
        throw std::runtime_error(path + ": not a .npy file");
    size_t len = pre[8] | pre[9] << 8;
    if (pre[6] >= 2) {  // versions 2 and 3 have a four-byte header length
        unsigned char more[2];
        in.read(reinterpret_cast<char*>(more), 2);
        len |= static_cast<size_t>(more[0]) << 16 | static_cast<size_t>(more[1]) << 24;
    }
    std::string header(len, ' ');
    in.read(&header[0], static_cast<std::streamsize>(len));
    const size_t d = header.find("'descr': '") + 10;
    const std::string type = header.substr(d, 3);  // "<f2", "<f4", "<f8", "<i4" or "|u1"
    shape.clear();
    size_t count = 1;
    for (const char* p = header.c_str() + header.find('(') + 1; *p != ')';) {
        char* end;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p) { ++p; continue; }
        shape.push_back(n);
        count *= n;
        p = end;
    }
    const size_t width = type == "<f2" ? 2 : type == "<f8" ? 8 : type == "|u1" ? 1 : 4;
    std::vector<unsigned char> raw(count * width);
    if (!in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size())))
        throw std::runtime_error(path + ": short file");
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* b = raw.data() + i * width;
        if (type == "<f2") {
            const unsigned h = b[0] | b[1] << 8, e = (h >> 10) & 31, m = h & 1023;
            const float v = e == 0 ? std::ldexp(float(m), -24) : e == 31 ? (m ? NAN : INFINITY)
                                                                         : std::ldexp(float(m | 1024), int(e) - 25);
            out[i] = (h & 0x8000) ? -v : v;
        } else if (type == "<f4") {
            std::memcpy(&out[i], b, 4);
        } else if (type == "<f8") {
            double v;
            std::memcpy(&v, b, 8);
            out[i] = static_cast<float>(v);
        } else if (type == "|u1") {
            out[i] = static_cast<float>(b[0]);
        } else if (type == "<i4") {
            int32_t v;
            std::memcpy(&v, b, 4);
            out[i] = static_cast<float>(v);
        } else {
            throw std::runtime_error(path + ": unexpected type " + type);
        }
    }
    return out;
}
