/*
 * Converts frequencies to pitch numbers, pitch numbers to the twelve pitch classes, and classes to
 * note names or octave 2 frequencies; names can also be read back into classes. All name output
 * goes through PitchIndex, so its rounding decides the class, and a result outside 0..11 becomes
 * an empty name. PitchName and PitchName_Absolute share one buffer per thread, and the second
 * appends its octave where the first left p_PitchName.
 */
#include "PitchName.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace corviso {

thread_local char gPitchName[10] = {0};
thread_local char* p_PitchName = gPitchName;

namespace {
const char* const kSharpNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const kFlatNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
// Octave 2, C2 .. B2, in Hz.
const float kOctave2[12] = {65.406f, 69.296f, 73.416f, 77.782f, 82.407f, 87.307f,
                            92.499f, 97.999f, 103.826f, 110.0f, 116.541f, 123.471f};
}  // namespace

float Freq2Pitch(float freq) {
    // 880 Hz gives 1 * 12 + 57 = 69. A frequency of 0 gives minus infinity and a negative one NaN;
    // PitchIndex turns both into 12.
    return float(std::log(double(freq) / 440.0) / std::log(2.0) * 12.0 + 57.0);
}

unsigned int PitchIndex(float pitchNum) {
    // Not a usable pitch (NaN, infinite, beyond int): report a class outside 0..11, as for negatives.
    if (!(pitchNum > -2.0e9f && pitchNum < 2.0e9f)) return 12u;
    int n = int(pitchNum + 0.5);
    // A negative remainder becomes a huge unsigned value, so callers need only test for < 12.
    return (unsigned int)(n % 12);
}

std::string pitchName(int pc, bool flats) {
    const unsigned int index = PitchIndex(static_cast<float>(pc));
    if (index >= 12) return "";
    return flats ? kFlatNames[index] : kSharpNames[index];
}

const char* PitchName(float pitchNum, bool bWantFlats) {
    p_PitchName = gPitchName;
    unsigned int index = PitchIndex(pitchNum);
    if (index < 12) {
        const char* name = bWantFlats ? kFlatNames[index] : kSharpNames[index];
        while (*name) *p_PitchName++ = *name++;
    }
    *p_PitchName = '\0';
    return gPitchName;
}

const char* PitchName_Absolute(float pitchNum, bool bWantFlats) {
    PitchName(pitchNum, bWantFlats);
    size_t room = sizeof(gPitchName) - size_t(p_PitchName - gPitchName);
    // Rounded as in PitchIndex so that name and octave agree: 59.6 becomes 60, "C5".
    int octave = (pitchNum > -2.0e9f && pitchNum < 2.0e9f) ? int(pitchNum + 0.5) / 12 : 0;
    std::snprintf(p_PitchName, room, "%d", octave);
    return gPitchName;
}

float Pitch2Freq(int pitchIndex) {
    int i = pitchIndex % 12;
    if (i < 0) i += 12;  // callers pass indexes >= 0; keep the lookup in range regardless
    return kOctave2[i];
}

bool flatkey(int pitchIndex) {
    switch (pitchIndex % 12) {
        case 1: case 3: case 5: case 6: case 8: case 10:
            return true;
        default:
            return false;
    }
}

int PitchName2Index(const std::string& name) {
    if (name.empty()) return -1;
    int v;
    switch (std::toupper((unsigned char)name[0])) {
        case 'A': v = 9; break;
        case 'B': v = 11; break;
        case 'C': v = 0; break;
        case 'D': v = 2; break;
        case 'E': v = 4; break;
        case 'F': v = 5; break;
        case 'G': v = 7; break;
        default: return -1;
    }
    if (name.size() >= 2) {
        if (name[1] == '#') v += 1;
        else if (name[1] == 'b') v -= 1;
    }
    // "B#" wraps from 12 to 0.
    return v % 12;
}

}  // namespace corviso
