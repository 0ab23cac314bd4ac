/*
 * Turns the command line's paths into a list of files and streams every line of each file to a
 * callback. ListInputs keeps "-" and each non-folder path as given, and expands each folder into
 * its matching files, walking subfolders and sorting them. ReadInputs hands the files in order to
 * readFile and stops at the first one that fails. readFile reads through zlib, which also passes
 * plain data through, into a growing buffer. It calls take once per line with a writable,
 * NUL-terminated text, numbering lines from 1 in each file.
 */
#include "record_input.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "os/standard_input.h"

namespace fs = std::filesystem;

namespace {

// "-" names standard input both among the paths given and in the list ListInputs builds.
constexpr const char* kStandardInput = "-";

bool readFile(const std::string& file, const TakeLine& take, std::string& error) {
    bool standardInput = file == kStandardInput;
    std::string source = standardInput ? "standard input" : file;
    // gzdopen on the binary standard input lets standard input be gzip or plain, like a named
    // file.
    gzFile in = standardInput ? gzdopen(BinaryStandardInput(), "rb") : gzopen(file.c_str(), "rb");
    if (in == nullptr) {
        // errno can still be 0 when the open fails without a system error; ENOMEM is reported
        // then.
        error = source + ": cannot open: " + std::strerror(errno != 0 ? errno : ENOMEM);
        return false;
    }
    // zlib's own buffer is 256 KiB (1 << 18); this call must come before the first gzread.
    gzbuffer(in, 1 << 18);
    // The line buffer starts at 1 MiB and doubles as a line outgrows it; one byte always stays
    // free for the NUL written after a line.
    std::vector<char> buffer(size_t{1} << 20);
    size_t have = 0;       // bytes in the buffer
    long long number = 0;  // lines handed on
    bool skipping = false; // within a line longer than kMaxLineBytes
    for (bool end = false; !end;) {
        // Only a full buffer, bar the terminator byte, grows or skips. Before each read, all
        // complete lines have been moved out, so its content is one unfinished line. With
        // kMaxLineBytes at 16 MiB, the buffer grows 1, 2, 4, 8, 16 and then 32 MiB. Skipping
        // starts only when the 32 MiB buffer fills.
        if (have + 1 >= buffer.size()) {
            if (buffer.size() > kMaxLineBytes) {  // the line is too long: skip to its end
                // take gets null text once for the overlong line, so the line keeps its number.
                // Setting have to 0 drops what was read, and skipping lasts until the line's
                // newline.
                if (!skipping) take(source, ++number, nullptr, 0);
                skipping = true;
                have = 0;
            } else {
                buffer.resize(buffer.size() * 2);
            }
        }
        // Fills the free space less the terminator byte, capped at 1 GiB so the length fits
        // gzread's unsigned argument and int result.
        int n = gzread(in, buffer.data() + have, static_cast<unsigned>(std::min<size_t>(buffer.size() - have - 1, 1u << 30)));
        if (n < 0) {
            int code = 0;
            const char* message = gzerror(in, &code);
            // Z_ERRNO means a system error, so errno holds the text; other codes come with zlib's
            // own message.
            error = source + ": cannot read: " + (code == Z_ERRNO ? std::strerror(errno) : message);
            gzclose(in);
            return false;
        }
        end = n == 0;
        int code = Z_OK;
        // gzread returns 0 both at a clean end and when compressed data stops early. A nonzero
        // gzerror code tells the second case apart. The comma operator runs gzerror before code is
        // tested.
        if (end && (gzerror(in, &code), code != Z_OK)) {  // a compressed file cut short
            error = source + ": cannot read: " + gzerror(in, &code);
            gzclose(in);
            return false;
        }
        // Bytes before the old fill were already searched, so memchr only looks at the newly read
        // ones.
        size_t scanned = have;
        have += static_cast<size_t>(n);
        size_t lineStart = 0;
        for (;;) {
            char* newline = static_cast<char*>(std::memchr(buffer.data() + scanned, '\n', have - scanned));
            size_t lineEnd = newline != nullptr ? static_cast<size_t>(newline - buffer.data()) : have;
            // Without a newline, the partial line waits for more data. At end of input, a last
            // non-empty line with no newline is still handed on. The empty tail after a final
            // newline is not a line.
            if (newline == nullptr && !(end && lineEnd > lineStart)) break;  // a line continues
            // The NUL overwrites the newline, or fills the spare byte past the data for a last
            // unterminated line.
            buffer[lineEnd] = '\0';
            // The newline that ends an overlong line only ends the skip: its tail gets no call and
            // no number.
            if (skipping) skipping = false;
            else take(source, ++number, buffer.data() + lineStart, lineEnd - lineStart);
            lineStart = scanned = lineEnd + 1;
            if (newline == nullptr) break;
        }
        // Moves the unfinished line to the buffer's start so the next read appends to it. Example:
        // have 100 and the last newline at 59 give lineStart 60, so 40 bytes move and have becomes
        // 40.
        if (lineStart > 0) {
            if (lineStart < have) std::memmove(buffer.data(), buffer.data() + lineStart, have - lineStart);
            // After a last unterminated line, lineStart is have + 1, which leaves have at 0.
            have = lineStart < have ? have - lineStart : 0;
        }
    }
    gzclose(in);
    return true;
}

}  // namespace

// Paths keep their order, and each folder's files are sorted among themselves. When false is
// returned, files may already hold the entries of earlier paths.
bool ListInputs(const std::vector<std::string>& paths, std::vector<std::string>& files, std::string& error) {
    if (paths.empty()) files.push_back(kStandardInput);
    for (const std::string& path : paths) {
        std::error_code failure;
        // Anything that exists and is not a folder is taken as named. The non-throwing overloads
        // report into failure rather than throw.
        if (path == kStandardInput || (fs::exists(path, failure) && !fs::is_directory(path, failure))) {
            files.push_back(path);
            continue;
        }
        // This call sets or clears failure again. An empty code here means the path simply does
        // not exist.
        if (!fs::is_directory(path, failure)) {
            error = path + ": " + (failure ? failure.message() : std::string("no such file or folder"));
            return false;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(path, failure), last;
        for (; !failure && it != last; it.increment(failure))
            if (it->is_regular_file() && it->path().filename().string().find(".jsonl") != std::string::npos)
                found.push_back(it->path().string());
        // An error while walking ends the whole listing, whatever was found so far in this folder.
        if (failure) {
            error = path + ": cannot list: " + failure.message();
            return false;
        }
        // Sorts by the full path string bytewise, so "steps.jsonl.10" comes before
        // "steps.jsonl.2".
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return true;
}

// Files are read in list order. When one fails, take has already had that file's earlier lines and
// those of every file before it.
bool ReadInputs(const std::vector<std::string>& files, const TakeLine& take, std::string& error) {
    for (const std::string& file : files)
        if (!readFile(file, take, error)) return false;
    return true;
}
