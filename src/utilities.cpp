#include "utilities.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <limits.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <iomanip>
#include <locale>
#include <mutex>

namespace corviso {

int UTILITIES_DEBUGLEVEL = 6;

void debugm(const std::string& m, int level) {
    if (level <= UTILITIES_DEBUGLEVEL) std::cout << m << std::endl;
}

float vmax(const float* values, int vallen) {
    float m = 0.0f;
    for (int i = 0; i < vallen; i++)
        if (values[i] > m) m = values[i];  // NaN compares false and never wins
    return m;
}

void normalize(float* values, int vallen) {
    float m = vmax(values, vallen);
    if (m > 0.0f)
        for (int i = 0; i < vallen; i++) values[i] = values[i] / m;
}

float distance(const float* val1, const float* val2, int len) {
    float sum = 0.0f;
    for (int i = 0; i < len; i++) sum += std::fabs(val1[i] - val2[i]);
    return sum;
}

float euclideanDistance(const float* val1, const float* val2, int len) {
    float sum = 0.0f;
    for (int i = 0; i < len; i++) {
        double d = double(val1[i]) - double(val2[i]);
        sum = float(sum + d * d);
    }
    return float(std::sqrt(sum));
}

int savestring(const std::string& s, const std::string& filename) { return saveFile(s, filename, nullptr); }

namespace {

// Slots of the temporary-file list: a path is stored, then its state set to 2 (listed); the signal
// handler reads only listed slots, without a lock. Threads list and unlist under temporaryLock, so one
// that looks for its own slot always finds it (never skips a slot another thread holds).
constexpr int kTemporarySlots = 64;
char temporaryPaths[kTemporarySlots][PATH_MAX];
std::atomic<int> temporaryState[kTemporarySlots];  // 0 free, 1 being filled, 2 listed
std::mutex temporaryLock;
std::atomic<unsigned> temporaryCounter{0};

// Writes all of s to fd; false on any failure.
bool writeAll(int fd, const std::string& s) {
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The old way: open filename itself, truncate and write. Never prints.
int saveInPlace(const std::string& s, const std::string& filename, std::string* reason) {
    const int fd = open(filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (reason) *reason = std::strerror(errno);
        return 1;
    }
    bool ok = writeAll(fd, s);
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) return 0;
    if (reason) *reason = std::strerror(error);
    struct stat st;
    if (stat(filename.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(filename.c_str());
    return WRITE_FAILED;
}

}  // namespace

std::string temporaryOwner() {
    // Computed once: the boot of the machine and the PID namespace do not change while a process runs.
    static const std::string owner = [] {
        std::string identity;
        std::ifstream boot("/proc/sys/kernel/random/boot_id");
        std::getline(boot, identity);
        struct stat ns;
        if (stat("/proc/self/ns/pid", &ns) == 0)
            identity += "/" + std::to_string(static_cast<unsigned long long>(ns.st_dev)) + ":" +
                        std::to_string(static_cast<unsigned long long>(ns.st_ino));
        // FNV-1a, 32 bits: enough to tell the few machines and containers sharing a folder apart.
        unsigned long hash = 2166136261UL;
        for (unsigned char c : identity) hash = ((hash ^ c) * 16777619UL) & 0xffffffffUL;
        char text[9];
        std::snprintf(text, sizeof text, "%08lx", hash);
        return std::string(text);
    }();
    return owner;
}

std::string temporarySibling(const std::string& path) {
    return path + ".part-" + temporaryOwner() + "-" + std::to_string(static_cast<long>(getpid())) + "-" +
           std::to_string(temporaryCounter.fetch_add(1));
}

void listTemporaryFile(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    std::lock_guard<std::mutex> lock(temporaryLock);
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (temporaryState[i].load() != 0) continue;
        temporaryState[i].store(1);
        std::memcpy(temporaryPaths[i], path.c_str(), path.size() + 1);
        temporaryState[i].store(2);
        return;
    }
}

void unlistTemporaryFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(temporaryLock);
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (temporaryState[i].load() == 2 && path == temporaryPaths[i]) {
            temporaryState[i].store(0);
            return;
        }
    }
}

void removeTemporaryFiles() {
    for (int i = 0; i < kTemporarySlots; ++i)
        if (temporaryState[i].load() == 2) unlink(temporaryPaths[i]);
}

std::string saveFailureText(int status, const std::string& filename) {
    if (status == 0) return "";
    if (status == WRITE_FAILED) return "Unable to write file " + filename + "\n";
    return "Unable to open file " + filename;
}

int saveFile(const std::string& s, const std::string& filename, std::string* reason) {
    struct stat target;
    const bool exists = lstat(filename.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode)) return saveInPlace(s, filename, reason);

    const std::string temporary = temporarySibling(filename);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        // A writable file in a folder that takes no new files is still replaced the old way.
        if (exists) return saveInPlace(s, filename, reason);
        if (reason) *reason = std::strerror(error);
        return 1;
    }
    listTemporaryFile(temporary);
    if (exists) fchmod(fd, target.st_mode & 07777);
    // On disk before the rename: a crash right after it never leaves an empty file under the final name.
    bool ok = writeAll(fd, s) && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.c_str(), filename.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        unlistTemporaryFile(temporary);
        if (reason) *reason = std::strerror(error);
        return WRITE_FAILED;
    }
    unlistTemporaryFile(temporary);
    return 0;
}

int idealWindowSize(int samplerate) {
    return samplerate == 44100 ? 2048 : 1024;
}

std::string decimalComma(std::string s) {
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

std::string decimalPoint(std::string s) {
    for (char& c : s)
        if (c == ',') c = '.';
    return s;
}

std::string fixedDecimals(double v, int decimals) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << std::fixed << std::setprecision(decimals < 0 ? 0 : decimals) << v;
    return os.str();
}

std::string fixedComma(double v, int decimals) {
    return decimalComma(fixedDecimals(v, decimals));
}

bool parseDecimal(const std::string& text, double* value) {
    std::string t = decimalPoint(text);
    size_t b = t.find_first_not_of(" \t\r\n");
    size_t e = t.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return false;
    t = t.substr(b, e - b + 1);
    std::istringstream is(t);
    is.imbue(std::locale::classic());
    double v = 0.0;
    is >> v;
    if (is.fail()) return false;
    is.peek();
    if (!is.eof()) return false;  // trailing characters
    if (!std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool parseInteger(const std::string& text, long low, long high, long* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
    *value = v;
    return true;
}

void adviseHugePages(const void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The pages holding the array, whole: the kernel maps a huge page where a whole aligned 2 MB stretch of the
    // mapping is advised and not yet touched (the allocator's header, just before p, has touched its page).
    const uintptr_t page = 4096;
    if (p == nullptr || bytes < (size_t(2) << 20)) return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    // Then every page mapped in one call (Linux 5.14 on; older kernels refuse it and the first writes fault
    // the pages in as before): the stretches before and after the huge pages are 4 KB pages, each of which
    // would otherwise cost a page fault of its own. Mapping a page writable keeps what it holds.
    constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, which older headers lack
    madvise(reinterpret_cast<void*>(first), end - first, kPopulateWrite);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace corviso
