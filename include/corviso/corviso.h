// The corviso chord recognition library: every public header in one include.
//
// Use (after `cmake --install`; find_package(corviso) and corviso::corviso, or pkg-config corviso):
//  1. #include <corviso/corviso.h>
//  2. Sounddata song("song.wav");                   // throws std::runtime_error for a missing or
//                                                   // unreadable file
//  3. AccurateResult r = accurateRecognise(song, AccurateSettings());
//       r.segments[0].start 0.0 (seconds), r.segments[0].candidates[0].chord 0 (CMaj, ChordHMM.h)
//  4. examples/chords_of.cpp prints the chord segments of a sound file this way.
// The module headers lie beside this one under include/corviso/ and keep their names.
#pragma once

// The specified modules.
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

// Chord label formats and scores of the evaluator (src/eval/).
#include "ChordLab.h"
#include "MirexScore.h"

// The front door: settings in, one result out (corviso::recognise), and its writers.
#include "BeatTracker.h"
#include "BeatTrackerJar.h"
#include "Error.h"
#include "Formats.h"
#include "Recognition.h"
#include "Reporter.h"
#include "Result.h"
#include "Settings.h"
#include "Templates.h"
#include "Writers.h"
