// The one exception type of the recognition core: the whole message, the file it is about and what
// kind of thing failed.
//
// Use:
//  1. throw corviso::Error(corviso::ErrorKind::SoundFormat,
//                          "import: soundfile error: Format not recognised.", "songs/b.wav");
//  2. try { corviso::recognise(song, settings, reporter); }
//     catch (const corviso::Error& e) {
//         e.what()                 // "import: soundfile error: Format not recognised." (the whole message)
//         e.path()                 // "songs/b.wav"
//         corviso::kindName(e.kind())   // "sound-format": a stable lower-case name for logs and scripts
//         corviso::isSoundError(e.kind())  // true: the song's sound could not be read
//     }
//  3. A program chooses its status from the kind (corviso: 1 for BeatTracker, 2 for the others).
//
// The library prints nothing itself: recognise() hands the stage's message to the caller's
// Reporter::error() (standard error by default, nothing with SilentReporter) and then throws. Code that
// needs to tell failures apart compares kinds, never the text of what().
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace corviso {

enum class ErrorKind {
    SoundMissing,    // the sound file does not exist or cannot be opened (permissions, a folder, ...)
    SoundFormat,     // the file is not a format libsndfile reads
    SoundHeader,     // the header promises an implausible number of frames or channels
    SoundTruncated,  // the file ends before the frame count its header states
    SoundSample,     // a sample is not a finite number (NaN or infinity in a float file)
    SoundMemory,     // the samples do not fit in memory
    SoundDecode,     // an MP3 that the decoder could not decode completely (missing, failing, cut short)
    Sound,           // no usable samples for another reason (samples handed over in memory)
    Input,           // a time or beat file cannot be opened
    LabelFormat,     // a time, beat or label file has a bad line, no times, or decreasing times
    BlockSize,       // blocks that cannot hold the analysis window, or no usable block length
    BeatTracker,     // the external beat tracker cannot be started
    Output,          // an output file cannot be written completely
    Internal,        // anything else that went wrong (memory, a malformed value, a worker that died)
};

// The one table of error kinds: a stable lower-case name for logs and scripts, and the coarser group
// a caller shows when it does not tell the causes of one stage apart (the Python module's Error.kind).
//   kind            name               group
struct ErrorKindNames {
    ErrorKind kind;
    const char* name;
    const char* group;
};
inline constexpr ErrorKindNames kErrorKindNames[] = {
    {ErrorKind::SoundMissing, "sound-missing", "sound"},
    {ErrorKind::SoundFormat, "sound-format", "sound"},
    {ErrorKind::SoundHeader, "sound-header", "sound"},
    {ErrorKind::SoundTruncated, "sound-truncated", "sound"},
    {ErrorKind::SoundSample, "sound-sample", "sound"},
    {ErrorKind::SoundMemory, "sound-memory", "sound"},
    {ErrorKind::SoundDecode, "sound-decode", "sound"},
    {ErrorKind::Sound, "sound", "sound"},
    {ErrorKind::Input, "input", "input"},
    {ErrorKind::LabelFormat, "label-format", "label format"},
    {ErrorKind::BlockSize, "block-size", "block size"},
    {ErrorKind::BeatTracker, "beat-tracker", "beat tracker"},
    {ErrorKind::Output, "output", "output"},
    {ErrorKind::Internal, "internal", "internal"},
};

// The kind's row of kErrorKindNames; nullptr for a value outside the enumeration.
inline const ErrorKindNames* errorKindRow(ErrorKind kind) {
    for (const ErrorKindNames& row : kErrorKindNames)
        if (row.kind == kind) return &row;
    return nullptr;
}

// kindName(ErrorKind::SoundFormat) == "sound-format", kindName(ErrorKind::LabelFormat) == "label-format";
// "unknown" outside the enumeration.
inline const char* kindName(ErrorKind kind) {
    const ErrorKindNames* row = errorKindRow(kind);
    return row ? row->name : "unknown";
}

// kindGroup(ErrorKind::SoundFormat) == "sound", kindGroup(ErrorKind::LabelFormat) == "label format";
// "unknown" outside the enumeration.
inline const char* kindGroup(ErrorKind kind) {
    const ErrorKindNames* row = errorKindRow(kind);
    return row ? row->group : "unknown";
}

// Whether the song's sound itself could not be read (any of the Sound... kinds: the group "sound").
inline bool isSoundError(ErrorKind kind) {
    const ErrorKindNames* row = errorKindRow(kind);
    return row && std::string(row->group) == "sound";
}

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message, std::string path = std::string(), bool notCreated = false)
        : std::runtime_error(message), mKind(kind), mPath(std::move(path)), mNotCreated(notCreated) {}
    ErrorKind kind() const { return mKind; }
    // The file the failure is about ("songs/a.wav"), or "" when it is not about one file.
    const std::string& path() const { return mPath; }
    // For kind Output: true when the file could not be created at all, false when it could not be written
    // completely (corviso prints "Unable to open file" or "Unable to write file").
    bool notCreated() const { return mNotCreated; }

private:
    ErrorKind mKind;
    std::string mPath;
    bool mNotCreated;
};

}  // namespace corviso
