// The player's library folder: songs kept under their content hash, with their analysis, the corrected
// chords and the picture of the chords, so that reopening a song is instant and a restart loses nothing.
//
// Use:
//  1. corviso::serve::Library lib("/home/ann/.local/share/corviso");   // makes songs/ and incoming/
//  2. corviso::serve::Upload up(lib);                 // a temporary file in incoming/ (mkstemp)
//     up.write(data, n); ...                          // hashed (SHA-256) while written
//     corviso::serve::Stored s = up.finish("Song name.mp3");  // s.id "3f2a...e9" (64 hex digits),
//        s.fresh true when the content was new; throws UploadError("not a sound file ...") for
//        content that is neither MP3 nor anything libsndfile reads; the temporary file is removed
//        on every failure and by the destructor when finish() was never reached (a client that left)
//  3. lib.validId("3f2a...e9") == true; validId("../etc") == false (64 lowercase hex digits only)
//  4. lib.file(id, "result.json") == "/home/ann/.local/share/corviso/songs/3f2a...e9/result.json";
//     lib.read(id, "result.json", text): false when missing, or when the song's folder or the file is a
//     symbolic link or not a regular file (nothing outside the library is ever read through it)
//  5. lib.writeAtomically(id, "edits.json", text): saveFile (utilities.h): a temporary file in the song's
//     folder, synced, then renamed over the name, so a reader sees the old or the new file, never half of
//     one; throws std::runtime_error naming the file and the reason when it cannot be written, or when a
//     link or anything but a regular file stands at the name
//  6. lib.songs(): the ids of every song folder, in name order
//
// File names inside a song's folder are fixed by the program ("audio.mp3", "meta.json", "result.json",
// "result.svg", "error.txt", "edits.json"); nothing a request names becomes a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace corviso {
namespace serve {

class UploadError : public std::runtime_error {
public:
    explicit UploadError(const std::string& what) : std::runtime_error(what) {}
};

class Library {
public:
    explicit Library(std::string root);   // throws std::runtime_error when the folders cannot be made
    const std::string& root() const { return root_; }

    static bool validId(const std::string& id);
    std::string dir(const std::string& id) const;
    std::string file(const std::string& id, const std::string& name) const;
    // The song's folder exists as a real folder (not a link).
    bool has(const std::string& id) const;
    // Opens a regular file of a song for reading without following links: the descriptor, or -1.
    int open(const std::string& id, const std::string& name, std::uint64_t* size) const;
    bool read(const std::string& id, const std::string& name, std::string& out) const;
    void writeAtomically(const std::string& id, const std::string& name, const std::string& text) const;
    void remove(const std::string& id, const std::string& name) const;
    std::vector<std::string> songs() const;
    // The audio file's name in the song's folder ("audio.mp3", "audio.wav", ...), or "" when none.
    std::string audioName(const std::string& id) const;
    // The song has its audio as a regular file in its own folder (no link anywhere on the way).
    bool hasAudio(const std::string& id) const;

private:
    friend class Upload;
    std::string root_;
};

struct Stored {
    std::string id;
    bool fresh = false;
};

class Upload {
public:
    explicit Upload(const Library& lib);
    ~Upload();
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    void write(const char* data, std::size_t n);   // throws UploadError when the disk refuses
    std::uint64_t bytes() const { return bytes_; }
    // displayName is kept in meta.json only (cut to 200 bytes, control characters dropped).
    Stored finish(const std::string& displayName);

private:
    const Library& lib_;
    std::string path_;
    int fd_ = -1;
    std::uint64_t bytes_ = 0;
    void* digest_ = nullptr;  // EVP_MD_CTX
    unsigned char head_[16] = {};
};

// The sound formats the page can send: the extension for content starting with these bytes and
// readable as sound ("mp3" for MPEG audio, else libsndfile's own formats), or "" when it is not audio.
std::string soundExtension(const std::string& path, const unsigned char* head, std::size_t headBytes);

}  // namespace serve
}  // namespace corviso
