// The ChordPro lead sheet of `--format chordpro` (NAME.cho): the text format songbook apps read
// (OnSong, SongbookPro, the chordpro program). Directives for title, key, time and tempo, then the
// song's bars, four to a line, each beat a "." under the chord that starts there.
//
// Use:
//  1. corviso::chordProText(r, {0.5, 1.0, 1.5, ...}, 4, false) ==
//        "{title: prog}\n{key: C}\n{time: 4/4}\n{tempo: 120}\n\n"
//        "| [C]. . . . | [C]. . . . | [Am]. . . . | [F]. . [G]. . |\n| [C]. . . . |\n" (one "." per beat)
//     the bars of layoutBars (LeadSheet.h): the engine's bars where it found them, a pickup bar on a line of
//     its own, and a key change as "{key: D}" on the line before the bar where it happens.
//  2. No beats: the directives and "{comment: no beats found}".
//
// Chords are lead-sheet symbols (C, Am, G7, Bbmaj7, C/E; no chord "N.C."), spelled for the key signature
// of the key sounding where they stand. Pure; never throws.
#pragma once

#include <string>
#include <vector>

#include "Result.h"

namespace corviso {

std::string chordProText(const Result& r, const std::vector<double>& beats, int beatsPerBar, bool beatsPerBarGiven);

}  // namespace corviso
