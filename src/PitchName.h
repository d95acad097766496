// Frequencies, pitch numbers, pitch classes and note names.
//
// Use:
//  1. float p = Freq2Pitch(440.0f);            // pitch number, 57.0 (= MIDI number - 12; 48 is middle C)
//  2. unsigned int pc = PitchIndex(p);         // pitch class 0..11 (0 = C), here 9 (A)
//  3. std::cout << PitchName(pc, flatkey(5));  // "A"; flats for keys that use them: PitchName(10, true) = "Bb"
//  4. PitchName_Absolute(57.0f, false);        // "A4": name plus octave
//  5. int root = PitchName2Index("F#Min7");    // 6; -1 for text that does not start with a note name
//  6. float f = Pitch2Freq(9);                 // 110.0 Hz: pitch class in octave 2
//
//  7. std::string n = pitchName(10, true);     // "Bb": the name as a value, for code that keeps it
//
// PitchName and PitchName_Absolute write into the buffer gPitchName and return it, so a caller that
// needs two names at once copies the first one. Every thread has its own buffer.
#pragma once

#include <string>

namespace corviso {

// Result buffer of PitchName / PitchName_Absolute (one per thread).
extern thread_local char gPitchName[10];
// After a PitchName call: points at the terminating zero behind the note name in gPitchName.
extern thread_local char* p_PitchName;

// Note name of pitch class pc (0 = C; taken mod 12 as PitchIndex does) with "#" or (flats) "b":
// pitchName(1, false) == "C#", pitchName(1, true) == "Db"; "" outside the classes.
std::string pitchName(int pc, bool flats);

// Pitch number of a positive frequency in Hz: 12 * log2(freq / 440) + 57.
float Freq2Pitch(float freq);
// Pitch class of a pitch number, rounded half up to the nearest semitone (0..11 for pitchNum >= -0.5).
unsigned int PitchIndex(float pitchNum);
// Note name of the pitch class of pitchNum, with "#" or (bWantFlats) lowercase "b"; returns gPitchName.
const char* PitchName(float pitchNum, bool bWantFlats);
// Note name followed by the octave number (57 -> "A4", 48 -> "C4"); returns gPitchName.
const char* PitchName_Absolute(float pitchNum, bool bWantFlats);
// Frequency in octave 2 of pitch class pitchIndex mod 12 (9 -> 110 Hz); pitchIndex >= 0.
float Pitch2Freq(int pitchIndex);
// Whether a major key on this root is written with flats (F, Bb, Eb, Ab, Db/C#, Gb/F#).
bool flatkey(int pitchIndex);
// Pitch class of the note name at the start of name ("am" 9, "Bb" 10, "F#m7" 6), -1 if none; "Cb" gives -1.
int PitchName2Index(const std::string& name);

}  // namespace corviso
