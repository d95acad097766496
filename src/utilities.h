// Small helpers shared by the whole analysis library.
//
// Use:
//  1. UTILITIES_DEBUGLEVEL = 15;              // process-wide debug level, initially 6 (-d sets it)
//  2. debugm("CMaj 0.93", 15);                // printed with a line end when 15 <= UTILITIES_DEBUGLEVEL
//  3. float v[12] = {...}; normalize(v, 12);  // peak becomes 1.0, e.g. {0.5,2,1} -> {0.25,1,0.5}
//  4. float d = distance(a, b, 12);           // L1 distance, e.g. {1,2},{3,0} -> 4
//  5. int st = savestring(text, "out/a.txt");  // 0 on success, 1 if the file cannot be created, WRITE_FAILED;
//                                             // written to "out/a.txt.part-OWNER-PID-N", then renamed into place
//     std::cerr << saveFailureText(st, "out/a.txt");  // the program's message: "Unable to open file out/a.txt"
//  9. removeTemporaryFiles();                 // from a signal handler: unlinks every half-written file
//  6. int w = idealWindowSize(44100);         // 2048 for 44100 Hz, else 1024
//  7. decimalComma(fixedDecimals(1.5, 3))     // "1,500": the number format of every file the system writes
//  8. long n; parseInteger("3", 0, 8, &n)     // true, n = 3; "", "3x", "-1" or "9" give false
// 10. assignLarge(spectrogram, 9000 * 192, 0.0f);   // spectrogram.assign(...), faulted in by 2 MB pages
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace corviso {

// Debug messages up to this level are shown; initial value 6.
extern int UTILITIES_DEBUGLEVEL;

// Prints m and a line end on standard output when level <= UTILITIES_DEBUGLEVEL.
void debugm(const std::string& m, int level);

// Largest value, never less than 0 (empty, all-negative or NaN-only input gives 0).
float vmax(const float* values, int vallen);
// Divides every value by vmax(values) when that is > 0; otherwise leaves the values alone.
void normalize(float* values, int vallen);
// Sum of absolute differences (L1), accumulated in float.
float distance(const float* val1, const float* val2, int len);
// Square root of the sum of squared differences, accumulated in float.
float euclideanDistance(const float* val1, const float* val2, int len);

// Writes s unchanged to filename (created or replaced), through saveFile: 0 on success, 1 when the file
// cannot be created, WRITE_FAILED when it could not be written completely. Prints nothing; the caller
// shows saveFailureText(status, filename) where it reports failures.
int savestring(const std::string& s, const std::string& filename);

// The one save function of every writer: s goes to a temporary sibling ("NAME.part-OWNER-PID-N", listed for
// removeTemporaryFiles while it exists) that is renamed over filename when everything reached it; an
// existing file keeps its permission bits. A filename that exists and is not a regular file (a symlink,
// /dev/null, a FIFO), or an existing file in a folder where no new file can be made, is written in place.
// Returns 0, 1 when the file cannot be created, or WRITE_FAILED (nothing is left behind), with the reason
// ("No such file or directory", "No space left on device") in *reason when not null. Prints nothing.
// The data is flushed to disk (fsync) before the rename, so a crash of the machine does not leave an
// empty file under the final name either.
int saveFile(const std::string& s, const std::string& filename, std::string* reason);

// What the programs print for a failed save: "" for 0, "Unable to open file out/a.txt" (no line end)
// for 1, "Unable to write file out/a.txt\n" for WRITE_FAILED.
std::string saveFailureText(int status, const std::string& filename);

// A fresh temporary name beside path: "out/a.txt" -> "out/a.txt.part-OWNER-4711-3", OWNER being
// temporaryOwner() and 4711 this process's id. No file is made.
std::string temporarySibling(const std::string& path);
// Eight hex digits naming this machine's boot and this process's PID namespace, e.g. "3fa2c81d": a
// process id means something only where both agree (another container sharing the folder has its own).
std::string temporaryOwner();
// Lists a temporary file so that removeTemporaryFiles() deletes it (at most 64 at once; more are not
// listed); unlistTemporaryFile takes it off again after it was renamed or removed. Thread-safe.
void listTemporaryFile(const std::string& path);
void unlistTemporaryFile(const std::string& path);
// Unlinks every listed temporary file. Async-signal-safe: a program calls it from its SIGINT/SIGTERM
// handler so that an interrupted run leaves no half-written files behind.
void removeTemporaryFiles();

// Result of a write that failed after the file was opened.
const int WRITE_FAILED = 2;

// Analysis window length in samples for a sample rate: 2048 for 44100, 1024 for every other rate.
int idealWindowSize(int samplerate);

// --- Large arrays ---

// Asks the kernel (Linux, transparent huge pages on request) to back the whole 2 MB pages inside
// [p, p + bytes) with huge pages, then maps every page of the range in one call (Linux 5.14 on): an array of
// many megabytes then costs a few page faults instead of one per 4 KB, which on a virtual machine can take
// longer than filling the array (the 4 KB pages before and after its huge pages included). Nothing happens
// for less than 2 MB, on other systems, or when the kernel declines; it never fails and never changes the
// memory's contents.
void adviseHugePages(const void* p, size_t bytes);

// v.assign(n, value) with new storage advised (adviseHugePages) before it is first written.
template <class T>
void assignLarge(std::vector<T>& v, size_t n, const T& value) {
    if (n > v.capacity()) {
        std::vector<T>().swap(v);
        v.reserve(n);
        adviseHugePages(v.data(), n * sizeof(T));
    }
    v.assign(n, value);
}

// --- Number formatting of the files the system writes (times, probabilities) ---

// s with every "." replaced by "," ("1.25" -> "1,25").
std::string decimalComma(std::string s);
// s with every "," replaced by "." ("1,25" -> "1.25"), for readers that accept both.
std::string decimalPoint(std::string s);
// v with exactly `decimals` digits after a decimal point, locale-independent (1.5, 3 -> "1.500").
std::string fixedDecimals(double v, int decimals);
// fixedDecimals with a decimal comma (1.5, 3 -> "1,500").
std::string fixedComma(double v, int decimals);
// Parses a decimal number written with a comma or a point ("1,25", "1.25", " 2"); the whole
// text apart from surrounding blanks must be the number. Returns false (value untouched) otherwise.
bool parseDecimal(const std::string& text, double* value);

// The one integer parser of the programs' options: a whole base-10 integer (leading blanks and a
// sign as strtol takes them, "42", "-7", " +3") within low..high. Returns false, value untouched, for
// an empty text, any character after the number, or a value outside the range.
bool parseInteger(const std::string& text, long low, long high, long* value);

}  // namespace corviso
