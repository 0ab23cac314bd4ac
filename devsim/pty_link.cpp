#include "pty_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "device_rules.h"
#include "log_escape.h"

bool PtyLink::create() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    const char* slaveName = ptsname(master_);
    if (slaveName == nullptr) return false;
    slavePath_ = slaveName;
    // Holding the slave open keeps the master from reporting a hang-up between runs.
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return false;
    termios tio;
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // Packet mode tells when the other end flushes its input, which a program does as it
    // opens the port; the watch tells when it opens the device.
    int one = 1;
    ioctl(master_, TIOCPKT, &one);
    opens_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (opens_ < 0 || inotify_add_watch(opens_, slavePath_.c_str(), IN_OPEN) < 0) return false;
    std::string tmp = linkPath_ + ".new";
    unlink(tmp.c_str());
    bool linked = symlink(slavePath_.c_str(), tmp.c_str()) == 0 && rename(tmp.c_str(), linkPath_.c_str()) == 0;
    closeRetired();
    return linked;
}

bool PtyLink::readMaster() {
    char buf[4097];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    if (buf[0] != TIOCPKT_DATA) {
        if ((buf[0] & TIOCPKT_FLUSHREAD) && (opened_ || greetingMayBeFlushed())) greet(false);
        return false;
    }
    std::string bytes(buf + 1, static_cast<size_t>(n - 1));
    LogLine("pty", "rx " + LogEscaped(bytes));
    receive(bytes);
    return true;
}

void PtyLink::takeOpens() {
    char events[4096];
    while (read(opens_, events, sizeof events) > 0) {
        opened_ = true;
        openedAt_ = std::chrono::steady_clock::now();
    }
}

void PtyLink::greetWhenDue() {
    if (opened_ && std::chrono::steady_clock::now() - openedAt_ >= std::chrono::milliseconds(kGreetAfterMs)) greet(true);
}

void PtyLink::send(const std::string& bytes) {
    WriteAll(master_, bytes.data(), bytes.size(), 100);
}

// The old pty ends when the port's name points at the next one (create): the name never
// points at a pty number that the system may give another program meanwhile.
void PtyLink::hangUp() {
    retired_ = {master_, slave_, opens_};
    slave_ = master_ = opens_ = -1;
    opened_ = false;
    inbox.clear();
    hungUp_ = true;
}

bool PtyLink::takeHangUp() {
    bool h = hungUp_;
    hungUp_ = false;
    return h;
}

bool PtyLink::greetingMayBeFlushed() const {
    return greetedUnflushed_ && std::chrono::steady_clock::now() - openedAt_ < std::chrono::milliseconds(kLateFlushMs);
}

void PtyLink::greet(bool beforeAnyFlush) {
    greetedUnflushed_ = beforeAnyFlush;
    opened_ = false;
    LogLine("pty", "open");
    GreetOnOpen(*this);
}

void PtyLink::closeRetired() {
    for (int& fd : retired_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void PtyLink::closeFds() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    if (opens_ >= 0) close(opens_);
    slave_ = master_ = opens_ = -1;
    opened_ = false;
}
