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
// programs), or 0 when it holds none.
long holder(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n == static_cast<ssize_t>(sizeof(int))) {
        int binary;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0) return binary;
    }
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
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
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            bool whole = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
            close(fd);
            if (!whole) {
                unlink(file.c_str());
                break;
            }
            if (file.size() < sizeof heldLock) std::memcpy(heldLock, file.c_str(), file.size() + 1);
            return 0;
        }
        if (errno != EEXIST) break;
        long pid = holder(file);
        if (alive(pid) && pid != getpid())
            return ComFail(kComPortInUse, path + " is in use by process " + std::to_string(pid) + " (" + processName(pid) +
                                              "), which holds " + file);
        unlink(file.c_str());  // stale: its process is gone
    }
    warning = "cannot write the lock file " + file + " (" + std::strerror(errno) +
              "): programs that honour lock files are not kept off the port";
    return 0;
}

void ReleaseUucpLock() {
    if (heldLock[0] == '\0') return;
    unlink(heldLock);
    heldLock[0] = '\0';
}
