// The html format: one self-contained, read-only chord player page per song (the player of
// corviso_serve without upload, library and corrections), opened from disk in a browser, with the
// song's audio file referenced beside it.
//
// Use:
//  1. std::string page = corviso::htmlText(r);   // r.source "songs/a.mp3": the page plays "a.mp3" from its
//        own folder; written by `corviso --format html songs/a.mp3 songs/` as songs/a.html beside it
//  2. The page carries the page's CSS and JavaScript modules inline (in one module script, their
//        import lines dropped), the analysis (jsonText(r)) and the chord vocabulary as JSON; it loads
//        nothing from anywhere else but the audio file.
// A page shared without the audio still shows the chords, bars and diagrams; playback needs the file.
#pragma once

#include <string>

#include "Result.h"

namespace corviso {

std::string htmlText(const Result& r);

}  // namespace corviso
