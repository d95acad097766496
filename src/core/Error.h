// The one exception type of the recognition core: a message and what kind of thing failed.
//
// Use:
//  1. throw corviso::Error(corviso::ErrorKind::Sound, "soundfileerror");
//  2. try { corviso::recognise(song, settings, reporter); }
//     catch (const corviso::Error& e) { std::cerr << "corviso: stopped: " << e.what(); }  // printed once,
//     e.kind() == ErrorKind::Sound tells a program which status to return (corviso: 2, or 1 for BeatTracker)
//
// The stage that fails has written its details to the error stream already; what() is the short name
// of the failure ("soundfileerror", "label format error", "block size error", "IO Error", ...).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace corviso {

enum class ErrorKind {
    Sound,        // the sound file cannot be read or decoded
    Input,        // a time or beat file cannot be opened
    LabelFormat,  // a time, beat or label file has a bad line, no times, or decreasing times
    BlockSize,    // blocks that cannot hold the analysis window, or no usable block length
    BeatTracker,  // the external beat tracker cannot be started
    Output,       // an output file cannot be written completely
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message, std::string path = std::string())
        : std::runtime_error(message), mKind(kind), mPath(std::move(path)) {}
    ErrorKind kind() const { return mKind; }
    // The file the failure is about ("songs/a.wav"), or "" when it is not about one file.
    const std::string& path() const { return mPath; }

private:
    ErrorKind mKind;
    std::string mPath;
};

}  // namespace corviso
