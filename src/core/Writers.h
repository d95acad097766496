// The writers of a recognition result: each output has exactly one writer, and every writer reads only
// the Result value.
//
// Use:
//  1. corviso::Result r = corviso::recognise(song, settings, reporter);
//  2. savestring(corviso::labelText(r, 1, false), "out/a.txt");
//        // "0\tCdur\n0,000\tCMaj\n2,100\tAMin\n...": key line, then one line per chord change; with
//        // chordsPerLine != 1 the standard engine writes every block with up to that many ranked chords
//        // (0: all), e.g. "0,000\tCMaj/AMin/EMin %% 98,100/80,200/77,000" with showScores
//  3. corviso::scoreText(r)    // CSound score: a triad per block (segment for the accurate engine) but the last
//  4. corviso::profileText(r)  // the profile dump: per block a header line, bar chart and table (standard
//                              // engine), or one line of 24 chroma values per block (accurate engine);
//                              // needs kProfileOutput in the settings, else it is ""
// Chord names use flats when the song's key is a flat key ("BbMaj" in Fdur).
#pragma once

#include <string>

#include "Result.h"

namespace corviso {

std::string labelText(const Result& r, unsigned chordsPerLine, bool showScores);
std::string scoreText(const Result& r);
std::string profileText(const Result& r);

}  // namespace corviso
