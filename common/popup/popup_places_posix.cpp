#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "popup/popup_places.h"

namespace {

// In the user's runtime folder (or /tmp), one file a display: ":1" and "localhost:1.0"
// are told apart, a "/" never makes a path.
std::string listPath(const std::string& display) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
    std::string name;
    for (char ch : display) name += (ch == '/' || ch == ' ') ? '_' : ch;
    return dir + "/steptools-popups-" + std::to_string(getuid()) + "-" + name;
}

// The start time of process `pid` in clock ticks after boot, or empty when it is gone
// (ended and not yet reaped counts as gone). Read with plain calls: the gui toolkit's
// process is no place for the C++ streams' locale.
std::string startTime(const std::string& pid) {
    int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return "";
    std::string stat(buf, static_cast<size_t>(n));
    size_t at = stat.rfind(')');  // the command name may hold blanks and parentheses
    if (at == std::string::npos) return "";
    // Fields 3 (the state) to 22 (the start time), one blank apart.
    std::string field;
    int index = 2;
    for (size_t i = at + 1; i <= stat.size(); ++i) {
        if (i == stat.size() || stat[i] == ' ' || stat[i] == '\n') {
            if (!field.empty()) {
                ++index;
                if (index == 3 && (field == "Z" || field == "X")) return "";
                if (index == 22) return field;
            }
            field.clear();
        } else {
            field += stat[i];
        }
    }
    return "";
}

}  // namespace

PopupPlacesFile::PopupPlacesFile(const std::string& display)
    : handle_(::open(listPath(display).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (handle_ < 0) return;
    while (flock(static_cast<int>(handle_), LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(static_cast<int>(handle_));
            handle_ = -1;
            return;
        }
    }
}

PopupPlacesFile::~PopupPlacesFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool PopupPlacesFile::open() const {
    return handle_ >= 0;
}

std::string PopupPlacesFile::read() {
    std::string text;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(static_cast<int>(handle_), buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

void PopupPlacesFile::write(const std::string& text) {
    int fd = static_cast<int>(handle_);
    if (ftruncate(fd, 0) != 0) return;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string ThisProcess() {
    std::string pid = std::to_string(getpid());
    return pid + "." + startTime(pid);
}

bool ProcessRunning(const std::string& process) {
    size_t dot = process.find('.');
    if (dot == std::string::npos) return false;
    std::string start = startTime(process.substr(0, dot));
    return !start.empty() && start == process.substr(dot + 1);
}
