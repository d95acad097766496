// The corviso chord recognition library: every public header in one include.
//
// Use (after `cmake --install`; find_package(corviso) and corviso::corviso, or pkg-config corviso):
//  1. #include <corviso/corviso.h>
//  2. corviso::Settings settings;  settings.detectKey = true;     // -k; settings.engine = Engine::Accurate
//     corviso::SilentReporter quiet;                              // or corviso::Reporter: progress on stdout
//  3. corviso::Result r = corviso::recognise(corviso::Song("song.wav"), settings, quiet);
//       // throws corviso::Error (what(), kind()) for a missing or unreadable file, bad blocks, ...
//       r.key.text "Cdur"; r.segments[0] {start 0.0, end 2.0, candidates[0].name(false) "CMaj"}
//  4. corviso::labText(r) "0.000 2.000 C:maj\n..." (Formats.h); corviso::labelText(r, 1, false) (Writers.h)
//  5. corviso::ChordLabel c; corviso::parseChordName("AMin7/G", c);  corviso::harteName(c, false) "A:min7/b7"
//  6. examples/chords_of.cpp prints the chord segments of a sound file this way.
// The module headers lie beside this one under include/corviso/ and keep their names.
#pragma once

// The original modules.
#include "BeatDetection.h"
#include "Chordsequence.h"
#include "Chordtype.h"
#include "FFT.h"
#include "Key.h"
#include "Labelfile.h"
#include "PCP.h"
#include "PitchName.h"
#include "Sounddata.h"
#include "utilities.h"

// The chord vocabulary: names, tones, Harte labels.
#include "ChordVocabulary.h"
#include "Harte.h"

// The accurate engine.
#include "AccurateRecogniser.h"
#include "ChordHMM.h"
#include "LogFrequency.h"
#include "NoteSalience.h"
#include "OnsetBeats.h"

// Chord label formats and scores of the evaluator (src/eval/).
#include "ChordLab.h"
#include "MirexScore.h"

// The front door: settings in, one result out (corviso::recognise), and its writers.
#include "Batch.h"
#include "BeatTracker.h"
#include "BeatTrackerJar.h"
#include "Error.h"
#include "Formats.h"
#include "Outputs.h"
#include "Recognition.h"
#include "Reporter.h"
#include "Result.h"
#include "Settings.h"
#include "Templates.h"
#include "Writers.h"
