// Where recognise() sends its progress lines and stage events.
//
// Use:
//  1. corviso::Reporter out;                    // the default: every line on standard output
//     corviso::recognise(song, settings, out);  // prints "Creating Sounddata...", "Creating PCPTrack...", ...
//  2. corviso::SilentReporter quiet;            // drops the lines (a library caller, a test, a worker thread)
//  3. struct Mine : corviso::Reporter {         // a program that writes the profile dump as soon as the
//         void profilesReady(const corviso::Result& r) override { ... }   // profiles exist, before the
//     };                                        // chords are matched (keeps the order of the printed lines)
//
// line() receives the text without its line end, write() the modules' own text with its line ends. The default implementation writes it with a line end and
// flushes, so the printed output stays in order with the programs the core starts (beat tracker).
#pragma once

#include <iostream>
#include <string>

namespace corviso {

struct Result;

class Reporter {
public:
    virtual ~Reporter() = default;
    // One progress line, e.g. "Creating PCPTrack..." or "Computed Key: Cdur".
    virtual void line(const std::string& text) { std::cout << text << std::endl; }
    // Text the analysis modules print as they go (the key profile and the three best keys, the smoothing's
    // changes, ...), as they write it: several lines or part of one, line ends included.
    virtual void write(const std::string& text) { std::cout << text << std::flush; }
    // The block profiles are in r.profiles (when asked for); chords are not matched yet.
    virtual void profilesReady(const Result& r) { (void)r; }
};

class SilentReporter : public Reporter {
public:
    void line(const std::string&) override {}
    void write(const std::string&) override {}
};

}  // namespace corviso
