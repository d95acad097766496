/*
 * Stores songs as folders named by the SHA-256 of their audio, and turns uploads into such
 * folders. An Upload streams bytes into a temporary file in incoming/ while hashing them; finish()
 * checks that the content is sound, makes the id from the digest and renames the file into songs/.
 * The Library methods that open, write or remove a song's file first ask has(), which demands a
 * well-formed id and a real folder. finish() closes the descriptor and finalises the digest, so
 * every write() must come before it.
 */
#include "Library.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "utilities.h"

namespace corviso {
namespace serve {

namespace {

// An existing entry passes mkdir, so lstat then decides: it does not follow links, and a link to a
// folder is refused like a plain file.
void makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create the folder " + path + ": " + std::strerror(errno));
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("not a folder: " + path);
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken and repeats a
// call that a signal interrupted. On false, errno still holds the reason, which Upload::write()
// puts into its message.
bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The bytes are compared as unsigned, so those of 0x80 and above, the parts of UTF-8 characters,
// are kept. The cut at 200 bytes can split such a character; the replacing error handler used when
// the JSON is written copes with that.
std::string cleanName(const std::string& name) {
    std::string out;
    for (unsigned char c : name)
        if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
    if (out.size() > 200) out.resize(200);
    return out;
}

}  // namespace

std::string soundExtension(const std::string& path, const unsigned char* head, std::size_t n) {
    // MPEG audio: an ID3 tag or a frame sync (11 bits set, a layer given).
    if (n >= 3 && std::memcmp(head, "ID3", 3) == 0) return "mp3";
    // FF FB passes: FB & E0 is E0, and FB & 06 is 02. FF F1 has no layer bits (F1 & 06 is 0) and
    // goes on to libsndfile.
    if (n >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[1] & 0x06) != 0) return "mp3";
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return "";
    sf_close(f);
    if (info.frames <= 0 || info.samplerate <= 0 || info.channels <= 0) return "";
    switch (info.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return "wav";
        case SF_FORMAT_AIFF: return "aiff";
        case SF_FORMAT_FLAC: return "flac";
        case SF_FORMAT_OGG: return "ogg";
        case SF_FORMAT_AU: return "au";
        case SF_FORMAT_W64: return "w64";
        case SF_FORMAT_CAF: return "caf";
        // Sound in any other format libsndfile opens still gets a non-empty extension, because ""
        // means not audio to finish(). Every extension returned here fits the rule audioName()
        // applies: at most 5 lowercase letters or digits.
        default: return "snd";
    }
}

Library::Library(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // Make the folders one by one (the default lies under ~/.local/share, which may not exist yet).
    for (std::size_t at = 1; at < root_.size(); ++at)
        if (root_[at] == '/') {
            // For "/a/b/c" the loop makes "/a" and "/a/b"; the last folder has no slash after it
            // and is made below.
            const std::string part = root_.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error("cannot create the folder " + part + ": " + std::strerror(errno));
        }
    if (mkdir(root_.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create the library folder " + root_ + ": " + std::strerror(errno));
    // These two must be real folders, while the root and its parents may be links, since only
    // mkdir's EEXIST is looked at for them.
    makeDir(root_ + "/songs");
    makeDir(root_ + "/incoming");
    // Uploads a previous run left behind were never finished.
    if (DIR* d = opendir((root_ + "/incoming").c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "upload-", 7) == 0) unlink((root_ + "/incoming/" + e->d_name).c_str());
        closedir(d);
    }
}

// With this length and alphabet an id holds no '/' or '.', so dir() can append it as a single path
// component. Uppercase is refused, which leaves one spelling per content.
bool Library::validId(const std::string& id) {
    return id.size() == 64 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string Library::dir(const std::string& id) const { return root_ + "/songs/" + id; }

std::string Library::file(const std::string& id, const std::string& name) const { return dir(id) + "/" + name; }

bool Library::has(const std::string& id) const {
    struct stat st;
    return validId(id) && lstat(dir(id).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The caller owns the descriptor and must close it. O_NOFOLLOW covers the last path component and
// has() the song's folder. The type is checked on the open descriptor, so it belongs to the file
// that will be read; an empty name opens the folder itself and fails there. size may be null and
// is set only on success.
int Library::open(const std::string& id, const std::string& name, std::uint64_t* size) const {
    if (!has(id) || name.find('/') != std::string::npos) return -1;
    const int fd = ::open(file(id, name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (size) *size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

// out keeps its old content when the file cannot be opened.
bool Library::read(const std::string& id, const std::string& name, std::string& out) const {
    std::uint64_t size = 0;
    const int fd = open(id, name, &size);
    if (fd < 0) return false;
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return true;
}

void Library::writeAtomically(const std::string& id, const std::string& name, const std::string& text) const {
    const std::string target = file(id, name);
    // saveFile writes into whatever stands at the name when it is not a regular file: a link or anything
    // else there is refused, so nothing outside the library is ever written through it.
    struct stat st;
    // A name that does not exist yet passes, as lstat fails for it; that is how a file is first
    // created.
    if (!has(id) || (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        throw std::runtime_error("cannot write " + target + ": not a regular file in a song folder");
    std::string reason;
    if (saveFile(text, target, &reason) != 0) throw std::runtime_error("cannot write " + target + ": " + reason);
}

void Library::remove(const std::string& id, const std::string& name) const {
    if (has(id)) unlink(file(id, name).c_str());
}

std::vector<std::string> Library::songs() const {
    std::vector<std::string> out;
    if (DIR* d = opendir((root_ + "/songs").c_str())) {
        // has() also drops "." and "..", which are no valid ids. readdir gives no fixed order,
        // hence the sort below.
        while (const dirent* e = readdir(d))
            if (has(e->d_name)) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Parsing without exceptions turns broken JSON into a value that is not an object, which gives "".
// The extension comes from disk, so it is checked before it becomes part of a file name.
std::string Library::audioName(const std::string& id) const {
    std::string meta;
    if (!read(id, "meta.json", meta)) return "";
    const nlohmann::json j = nlohmann::json::parse(meta, nullptr, false);
    if (!j.is_object() || !j.contains("ext") || !j["ext"].is_string()) return "";
    const std::string ext = j["ext"];
    if (ext.empty() || ext.size() > 5 || !std::all_of(ext.begin(), ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
        return "";
    return "audio." + ext;
}

bool Library::hasAudio(const std::string& id) const {
    const std::string name = audioName(id);
    const int fd = name.empty() ? -1 : open(id, name, nullptr);
    if (fd < 0) return false;
    close(fd);
    return true;
}

Upload::Upload(const Library& lib) : lib_(lib) {
    path_ = lib.root() + "/incoming/upload-XXXXXX";
    // mkstemp replaces the X's inside path_, so path_ then holds the real name.
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) throw UploadError("cannot store the upload: " + std::string(std::strerror(errno)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    digest_ = ctx;
}

// fd_ and path_ tell what is left to clean up: finish() sets fd_ to -1 on closing and empties
// path_ once the file has moved into the library.
Upload::~Upload() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(digest_));
}

void Upload::write(const char* data, std::size_t n) {
    // Gathers the first 16 bytes across calls: after a first piece of 10 bytes, the second fills
    // head_[10] to head_[15]. bytes_ must therefore grow only at the end.
    for (std::size_t i = 0; i < n && bytes_ + i < sizeof head_; ++i) head_[bytes_ + i] = static_cast<unsigned char>(data[i]);
    if (!writeAll(fd_, data, n)) throw UploadError("cannot store the upload: " + std::string(std::strerror(errno)));
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(digest_), data, n);
    bytes_ += n;
}

Stored Upload::finish(const std::string& displayName) {
    if (bytes_ == 0) throw UploadError("the upload is empty: no file arrived");
    // The data is synced before the rename below gives it its place in the library.
    if (fsync(fd_) != 0) throw UploadError("cannot store the upload: " + std::string(std::strerror(errno)));
    close(fd_);
    fd_ = -1;
    const std::string ext = soundExtension(path_, head_, std::min<std::uint64_t>(bytes_, sizeof head_));
    if (ext.empty())
        throw UploadError("not a sound file: '" + cleanName(displayName) +
                          "' is neither MP3 nor a format libsndfile reads (WAV, FLAC, Ogg Vorbis, AIFF, ...)");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(digest_), md, &len);
    static const char* hex = "0123456789abcdef";
    Stored s;
    for (unsigned i = 0; i < len; ++i) {
        // Byte 0x3f becomes "3f"; the 32 bytes of SHA-256 give the 64 digits validId() expects.
        s.id += hex[md[i] >> 4];
        s.id += hex[md[i] & 15];
    }
    // path_ is still set here, so the destructor removes the duplicate. A folder left without its
    // audio does not stop here and is completed below.
    if (lib_.hasAudio(s.id)) return s;  // the same content is there already
    makeDir(lib_.dir(s.id));
    nlohmann::json meta{{"name", cleanName(displayName)}, {"ext", ext}, {"bytes", bytes_},
                        {"added", static_cast<long long>(std::time(nullptr))}};
    // The audio first, then meta.json naming it: a song folder with meta.json has its audio.
    if (rename(path_.c_str(), lib_.file(s.id, "audio." + ext).c_str()) != 0)
        throw UploadError("cannot store the upload: " + std::string(std::strerror(errno)));
    path_.clear();
    // Bytes that are not UTF-8 in the name are replaced, not refused.
    lib_.writeAtomically(s.id, "meta.json", meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    s.fresh = true;
    return s;
}

}  // namespace serve
}  // namespace corviso
