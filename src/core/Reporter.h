// Where recognise() sends its progress lines and stage events.
//
// Use:
//  1. corviso::Reporter out;                    // the default: every line on standard output
//     corviso::recognise(song, settings, out);  // prints "Creating Sounddata...", "Creating PCPTrack...", ...
//  2. corviso::SilentReporter quiet;            // drops the lines and the error messages (a library caller,
//                                               // a test, a worker thread): the corviso::Error thrown
//                                               // after them carries the whole message
//  3. struct Mine : corviso::Reporter {         // a program that writes the profile dump as soon as the
//         void profilesReady(const corviso::Result& r) override { ... }   // profiles exist, before the
//     };                                        // chords are matched (keeps the order of the printed lines)
//
// line() receives the text without its line end, write() the modules' own text with its line ends. The default implementation writes it with a line end and
// flushes, so the printed output stays in order with the programs the core starts (beat tracker).
#pragma once

#include <iostream>
#include <ostream>
#include <streambuf>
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
    // A failing stage's message, without its line end, e.g. "import: soundfile error: Format not
    // recognised."; the default prints it with a line end on standard error. A corviso::Error with the
    // same message follows.
    virtual void error(const std::string& text) { std::cerr << text << std::endl; }
    // The block profiles are in r.profiles (when asked for); chords are not matched yet.
    virtual void profilesReady(const Result& r) { (void)r; }
};

class SilentReporter : public Reporter {
public:
    void line(const std::string&) override {}
    void write(const std::string&) override {}
    void error(const std::string&) override {}
};

// An output stream whose text goes to a reporter's write(), unbuffered, so that it keeps its place
// between the reporter's lines: what the core hands the modules that print to a stream.
//   corviso::ReporterStream log(reporter);  Sounddata sd("a.mp3", log);  // the decoder's banner to write()
class ReporterStream : public std::ostream {
public:
    explicit ReporterStream(Reporter& r) : std::ostream(nullptr), mBuf(r) { rdbuf(&mBuf); }

private:
    class Buf : public std::streambuf {
    public:
        explicit Buf(Reporter& r) : mReporter(r) {}

    protected:
        int overflow(int c) override {
            if (c != traits_type::eof()) mReporter.write(std::string(1, static_cast<char>(c)));
            return traits_type::not_eof(c);
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            mReporter.write(std::string(s, static_cast<size_t>(n)));
            return n;
        }

    private:
        Reporter& mReporter;
    };
    Buf mBuf;
};

// An output stream whose lines go to a reporter's error(), one call per line without its line end: what the
// core hands the loaders for their failure messages and notices.
//   corviso::ReporterErrorStream errors(reporter);  Sounddata sd("a.wav", log, &errors);
class ReporterErrorStream : public std::ostream {
public:
    explicit ReporterErrorStream(Reporter& r) : std::ostream(nullptr), mBuf(r) { rdbuf(&mBuf); }

private:
    class Buf : public std::streambuf {
    public:
        explicit Buf(Reporter& r) : mReporter(r) {}

    protected:
        int overflow(int c) override {
            if (c == traits_type::eof()) return traits_type::not_eof(c);
            if (c == '\n') {
                mReporter.error(mLine);
                mLine.clear();
            } else {
                mLine += static_cast<char>(c);
            }
            return c;
        }

    private:
        Reporter& mReporter;
        std::string mLine;
    };
    Buf mBuf;
};

}  // namespace corviso
