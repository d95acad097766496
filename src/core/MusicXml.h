// The MusicXML lead sheet of `--format musicxml` (NAME.musicxml): a MusicXML 3.1 partwise score that
// MuseScore, Finale, Sibelius and Dorico open. One part, one measure per bar of the song, a slash per beat
// (a rest where no chord sounds, a whole-measure rest for a bar without chords), a <harmony> with root,
// kind and bass wherever the chord changes, the key (and its changes), the time signature and the tempo.
//
// Use:
//  1. corviso::musicXmlText(r, {0.5, 1.0, 1.5, ...}, 4, false): "<?xml ...?>\n<!DOCTYPE score-partwise ...>\n
//        <score-partwise version=\"3.1\">" with <work-title>prog</work-title>, measure 1 holding
//        <attributes> (divisions 2, key fifths 0 major, time 4/4, treble clef), the tempo 120 and
//        <harmony><root><root-step>C</root-step></root><kind text="">major</kind></harmony> before its first
//        slash note; measures numbered 1, 2, ... (a pickup bar is measure 0, implicit="yes").
//  2. Bars of layoutBars (LeadSheet.h); a bar shorter or longer than the meter inside the song gets a time
//     signature of its own for that bar; the last bar is filled with a rest. No beats: one empty measure.
//
// Chord roots and bass notes are spelled for the key signature of the key sounding there. Pure; never throws.
#pragma once

#include <string>
#include <vector>

#include "Result.h"

namespace corviso {

std::string musicXmlText(const Result& r, const std::vector<double>& beats, int beatsPerBar, bool beatsPerBarGiven);

}  // namespace corviso
