// What the lead-sheet writers share: chords transposed and simplified for the page (--transpose,
// --simplify), and a song laid out in bars with the chord of every beat (the chord sheet, ChordPro and
// MusicXML all print this one layout).
//
// Use:
//  1. corviso::Result shown = corviso::transformed(r, 2, corviso::Simplify::MajMin);
//        every chord two semitones up and reduced to major/minor (A:min7/G -> B:min), the key and the key
//        regions moved with it (C major -> D major); neighbouring segments that became equal merge, and
//        alternatives that became equal to a better one are dropped. transformed(r, 0, Simplify::None) == r.
//     corviso::transformed(r, r.settings) does the same with the run's --transpose and --simplify.
//  2. corviso::spellWithFlats(r) == true for a song in Bb major (and, once transposed, in G minor: the key
//        signature decides); corviso::spellWithFlats(r, regionOfBar) for a key region.
//  3. corviso::BarLayout bars = corviso::layoutBars(r, {0.5, 1.0, 1.5, ...}, 4, false);
//        bars.bars[0] == {number 1, start 0.5, beats {0.5, 1.0, 1.5, 2.0}, chords {C, C, C, Am}}; with
//        r.downbeats found by the engine (and beatsPerBar not given on the command line) the bars start at
//        those downbeats, the beats before the first one making a pickup bar numbered 0.
//        bars.beatSeconds 0.5 (median beat), bars.bpm 120 (the engine's tempo where it found one).
//        Where the engine's tempo spans change (r.tempi {{0.5, 120}, {30.2, 132}}) the bar holding the new
//        span's first beat has tempo 132; every other bar 0, and bars.bpm is the first span's 120 (the sheet
//        starts at it) even where the song's main tempo r.tempoBpm is 132.
//  4. corviso::bpmText(bars) == "120"; corviso::songTitle(r) == "prog" for songs/prog.wav; corviso::keyAt(r, 31.0) is the key region sounding at 31 s (or the
//        song's key; root -1 without one).
//
// Pure functions of their arguments; nothing here throws for odd input: beats outside the song or out of
// order are dropped, gaps of two beats or more are filled at the song's tempo, no beats give no bars.
#pragma once

#include <string>
#include <vector>

#include "Result.h"
#include "Settings.h"

namespace corviso {

Result transformed(const Result& r, int semitones, Simplify simplify);
Result transformed(const Result& r, const Settings& settings);

// Flats or sharps for chord roots: the label file's rule (flatkey of the key's root) as the plain files
// always spelled, but the key signature's rule (minor keys by their relative major) once transposed.
bool spellWithFlats(const Result& r);
bool spellWithFlats(const Result& r, const KeyRegion& key);

// The key sounding at a time: the key region around it, else the song's key over the whole song.
KeyRegion keyAt(const Result& r, double seconds);

struct SheetBar {
    int number = 0;               // 1, 2, ...; 0 for a pickup before the first downbeat
    std::vector<double> beats;    // seconds of each beat, the first is the bar's start
    std::vector<Candidate> chords;  // the chord sounding longest in each beat (root -1: no chord)
    double tempo = 0;             // beats per minute from this bar on where the tempo changes here, else 0
};

struct BarLayout {
    std::vector<SheetBar> bars;
    int beatsPerBar = 4;          // the meter's beats per bar
    std::string timeSignature;    // "3/4", "6/8" where found, else "" (then beatsPerBar over 4)
    double beatSeconds = 0.5;     // median beat length
    double bpm = 0;               // beats per minute (the engine's tempo where found; where the tempo
                                  // changes, that of the span holding the first bar); 0 without beats
    bool foundBars = false;       // the bars are the engine's own (downbeats), not a grid from the first beat
};

// bars: the beats (seconds) to lay out; beatsPerBar the sheet's bar length, forced when given is true
// (--beats-per-bar), otherwise the engine's bars win where r has downbeats.
BarLayout layoutBars(const Result& r, const std::vector<double>& beats, int beatsPerBar, bool given);

std::string bpmText(const BarLayout& bars);

// The song's name for titles: the sound file's base name ("songs/prog.wav" -> "prog"), "song" without one.
std::string songTitle(const Result& r);

}  // namespace corviso
