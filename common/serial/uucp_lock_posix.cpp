#include "serial/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/serial_error.h"

namespace {

// The lock this process holds, for a removal that may run in a signal handler.
char heldLock[PATH_MAX];

std::string lockFolder() {
    const char* dir = std::getenv("STEPTOOLS_LOCK_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/var/lock";
}

// The device's name in the lock's: the path after links, without /dev/, "/" as "_".
std::string deviceName(const std::string& path) {
    char real[PATH_MAX];
    std::string name = realpath(path.c_str(), real) != nullptr ? real : path;
    if (name.compare(0, 5, "/dev/") == 0) name.erase(0, 5);
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// The process id a lock file holds (ten columns of text, or a binary int from old
// programs), 0 when it holds none, or -1 when the file is empty: a program that writes
// its lock after creating it may not have written it yet.
long holder(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n == 0) return -1;
    // A binary process id has a zero high byte; "123\n" is the same size as text.
    if (n == static_cast<ssize_t>(sizeof(int)) && text[sizeof(int) - 1] == '\0') {
        int binary;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0) return binary;
    }
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// The holder of a lock that another program may still be writing: an empty file is read
// again for up to a second before it counts as one whose process is gone.
long settledHolder(const std::string& file) {
    long pid = holder(file);
    for (int wait = 0; pid == -1 && wait < 100; ++wait) {
        usleep(10000);
        pid = holder(file);
    }
    return pid;
}

// Writes this process's lock whole under a name of its own, then links it to `file`, so
// that no other program ever reads the lock before its process id is in it. Returns 0, or
// the errno of the link (EEXIST when another lock is there) or of the write.
int placeLock(const std::string& folder, const std::string& file) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    std::string draft = folder + "/LTMP." + std::to_string(getpid());
    int fd = open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    bool whole = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
    int error = whole ? 0 : (errno != 0 ? errno : ENOSPC);
    close(fd);
    if (whole && link(draft.c_str(), file.c_str()) != 0) error = errno;
    unlink(draft.c_str());
    return error;
}

bool alive(long pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::string processName(long pid) {
    char name[64] = {};
    int fd = open(("/proc/" + std::to_string(pid) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "?";
    ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    std::string text(name, n > 0 ? static_cast<size_t>(n) : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.empty() ? "?" : text;
}

}  // namespace

int TakeUucpLock(const std::string& path, std::string& warning) {
    std::string folder = lockFolder();
    std::string file = folder + "/LCK.." + deviceName(path);
    int error = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        error = placeLock(folder, file);
        if (error == 0) {
            if (file.size() < sizeof heldLock) std::memcpy(heldLock, file.c_str(), file.size() + 1);
            return 0;
        }
        if (error != EEXIST) break;
        long pid = settledHolder(file);
        if (alive(pid) && pid != getpid())
            return ComFail(kComPortInUse, path + " is in use by process " + std::to_string(pid) + " (" + processName(pid) +
                                              "), which holds " + file);
        unlink(file.c_str());  // stale: its process is gone
    }
    warning = "cannot write the lock file " + file + " (" + std::strerror(error) +
              "): programs that honour lock files are not kept off the port";
    return 0;
}

void ReleaseUucpLock() {
    if (heldLock[0] == '\0') return;
    unlink(heldLock);
    heldLock[0] = '\0';
}
