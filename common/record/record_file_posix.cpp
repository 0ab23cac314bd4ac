/*
 * Appends a record line to a file with one writev under an flock exclusive lock, so that the lines
 * of programs running at once never interleave. After a short write it truncates the bytes it
 * added. With a null error it makes only system calls, which lets a signal handler call it.
 */
#include "record/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A fixed bound keeps the iovec array on the stack, with no allocation.
constexpr size_t kMaxPieces = 32;

}  // namespace

bool AppendWhole(const std::string& path, const std::string_view* pieces, size_t count, std::string* error) {
    if (count > kMaxPieces) {  // never a line cut short
        if (error != nullptr) *error = "a record of too many pieces";
        return false;
    }
    iovec parts[kMaxPieces];
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        parts[i].iov_base = const_cast<char*>(pieces[i].data());
        parts[i].iov_len = pieces[i].size();
        total += pieces[i].size();
    }
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error != nullptr) *error = std::strerror(errno);
        return false;
    }
    // The lock is released by the close below.
    flock(fd, LOCK_EX);
    ssize_t n = writev(fd, parts, static_cast<int>(count));  // one append: never interleaved
    bool whole = n == static_cast<ssize_t>(total);
    if (!whole) {
        if (error != nullptr) *error = n < 0 ? std::strerror(errno) : "short write";
        // A partial line would corrupt the next record: take it back.
        if (n > 0 && ftruncate(fd, lseek(fd, 0, SEEK_END) - n) != 0 && error != nullptr)
            *error = "short write, partial line left";
    }
    close(fd);
    return whole;
}
