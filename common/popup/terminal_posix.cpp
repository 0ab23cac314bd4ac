#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "popup/popup.h"
#include "popup/terminal.h"

namespace {

// The lock that gives prompts on one terminal their turns: a file named after the
// terminal's device number (the same for every process whose controlling terminal it is),
// in the user's runtime folder or /tmp.
int takeTurn(int tty) {
    unsigned int device = 0;
    if (ioctl(tty, TIOCGDEV, &device) != 0) return -1;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime != nullptr && *runtime == '/' ? runtime : "/tmp";
    std::string path = dir + "/steptools-tty-" + std::to_string(major(device)) + "-" + std::to_string(minor(device)) +
                       "-" + std::to_string(getuid()) + ".lock";
    int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) return -1;
    // Waits as long as the prompt before takes; a step killed meanwhile ends here too.
    while (flock(lock, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lock);
            return -1;
        }
    }
    return lock;
}

}  // namespace

Terminal::Terminal() : in_(-1), out_(-1), turn_(-1) {
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    // A step started in the background of a terminal (`timeout` without --foreground runs
    // it in a process group of its own) would be stopped by its first read there and then
    // outlive the sequencer's timeout. It is never the operator's prompt: fail at once.
    pid_t foreground = tcgetpgrp(tty);
    if (foreground != getpgrp()) {
        close(tty);
        unavailable_ = "the terminal belongs to another job, so no prompt can be answered there; run the step in the "
                       "terminal's foreground (timeout --foreground, not timeout alone)";
        return;
    }
    // Should it lose the foreground while asking, a read or flush fails instead of stopping.
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    in_ = out_ = tty;
    turn_ = takeTurn(tty);
    tcflush(tty, TCIFLUSH);
}

Terminal::~Terminal() {
    if (in_ >= 0) close(static_cast<int>(in_));
    if (turn_ >= 0) close(static_cast<int>(turn_));  // the next prompt's turn
}

bool Terminal::open() const {
    return in_ >= 0;
}

const std::string& Terminal::unavailableReason() const {
    return unavailable_;
}

void Terminal::write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(static_cast<int>(out_), text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

bool Terminal::readLine(std::string& line) {
    line.clear();
    char ch;
    for (;;) {
        ssize_t n = read(static_cast<int>(in_), &ch, 1);
        if (n <= 0) return false;
        if (ch == '\n' || ch == '\r') return true;
        if (line.size() < 64) line += ch;
    }
}

bool DesktopAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}
