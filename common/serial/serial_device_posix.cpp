// Serial devices on POSIX termios (Linux): raw mode, exclusive through flock, any baud
// rate the driver accepts (serial_baud.h), waits on ppoll.
#include "serial/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/deadline.h"
#include "serial/serial_baud.h"
#include "record/kill_watch.h"
#include "serial/serial_error.h"
#include "serial/uucp_lock.h"

namespace {

int failErrno(int code, const std::string& what) {
    return ComFail(code, what + ": " + std::strerror(errno));
}

speed_t speedConstant(long baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 576000: return B576000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        case 1152000: return B1152000;
        case 1500000: return B1500000;
        case 2000000: return B2000000;
        case 2500000: return B2500000;
        case 3000000: return B3000000;
        case 3500000: return B3500000;
        case 4000000: return B4000000;
        default: return B0;
    }
}

// A driver that runs an arbitrary rate a little off still talks to the device: UARTs
// tolerate about 2 % between the two ends. One that fell back to another rate does not.
bool rateCloseEnough(long actual, long wanted) {
    return actual > 0 && std::labs(actual - wanted) * 50 <= wanted;
}

}  // namespace

std::string ComPortDirPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* dir = std::getenv("STEPTOOLS_PORT_DIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/dev") + "/" + name;
}

bool DeviceExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string ResolveComDevice(const std::string& name) {
    std::string path = ComPortDirPath(name);
    if (path == name || DeviceExists(path)) return path;
    if (name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
        long n = std::strtol(name.c_str() + 3, nullptr, 10);
        if (n >= 1 && n <= 4096) return "/dev/ttyS" + std::to_string(n - 1);
    }
    return path;
}

namespace {

// Sets DTR and RTS as asked and reads back what the port holds (for the record, so only when
// something was asked). Linux asserts both at every open of a serial device (while its rate
// is not 0), before any program can act: an "off" clears them right after, so a board sees
// a pulse as long as the open takes.
void setModemLines(int fd, const ModemLineRequest& lines, ModemLineState& held) {
    if (!lines.any()) return;
    ModemLineRequest notDone;
    if (lines.dtr) {
        int bit = TIOCM_DTR;
        if (ioctl(fd, *lines.dtr ? TIOCMBIS : TIOCMBIC, &bit) != 0) notDone.dtr = lines.dtr;
    }
    if (lines.rts) {
        int bit = TIOCM_RTS;
        if (ioctl(fd, *lines.rts ? TIOCMBIS : TIOCMBIC, &bit) != 0) notDone.rts = lines.rts;
    }
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) == 0) {
        held.dtr = (bits & TIOCM_DTR) != 0;
        held.rts = (bits & TIOCM_RTS) != 0;
    }
    termios now;
    if (tcgetattr(fd, &now) == 0) held.hangup = (now.c_cflag & HUPCL) != 0;
    held.notCarriedOut = NotCarriedOut(notDone, "the device has no modem lines");
}

// The port this process holds exclusive, for letting it go at the end.
int exclusiveDevice = -1;

// The port no longer exclusive and its lock file gone: at its close, and at the end of the
// process, killed or not (a program need not close its port). Safe in a signal handler.
void letGo() {
    if (exclusiveDevice >= 0) ioctl(exclusiveDevice, TIOCNXCL);
    exclusiveDevice = -1;
    ReleaseUucpLock();
}

// Keeps other programs off the port: the kernel refuses a second open by a program that is
// not root (TIOCEXCL), and programs that honour UUCP lock files find ours.
int makeExclusive(int fd, const std::string& path, std::string& warning) {
    int r = TakeUucpLock(path, warning);
    if (r < 0) return r;
    static bool registered = false;
    if (!registered) {
        registered = true;
        AtKill(letGo);
        std::atexit(letGo);
    }
    if (ioctl(fd, TIOCEXCL) == 0) exclusiveDevice = fd;
    return 0;
}

}  // namespace

int OpenDevice(const std::string& path, long baudRate, int parity, int dataBits, int stopBits,
               const ModemLineRequest& lines, ModemLineState& held, std::string& warning, DeviceHandle& device) {
    speed_t speed = speedConstant(baudRate);  // B0: not in the table, set as an arbitrary rate
    tcflag_t size = dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failErrno(kComCannotOpen, "cannot open " + path);
    // Exclusive, as a COM port is: a second holder gets an open failure, not shared bytes.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return ComFail(kComPortInUse, path + " is in use by another program");
    }
    int locked = makeExclusive(fd, path, warning);
    if (locked < 0) {
        close(fd);
        return locked;
    }
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        int code = failErrno(kComCannotOpen, path + " is not a serial device");
        letGo();
        close(fd);
        return code;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= size | CLOCAL | CREAD;
    if (parity != 0) tio.c_cflag |= PARENB | (parity == 1 ? PARODD : 0);
    if (stopBits == 2) tio.c_cflag |= CSTOPB;
    if (lines.hangup) tio.c_cflag = *lines.hangup ? (tio.c_cflag | HUPCL) : (tio.c_cflag & ~HUPCL);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // An arbitrary rate is set after the raw settings; until then the port keeps its old
    // rate (B0 would hang the line up).
    speed_t tableSpeed = speed != B0 ? speed : cfgetospeed(&tio) != B0 ? cfgetospeed(&tio) : B9600;
    cfsetispeed(&tio, tableSpeed);
    cfsetospeed(&tio, tableSpeed);
    termios check;
    bool taken = tcsetattr(fd, TCSANOW, &tio) == 0 && tcgetattr(fd, &check) == 0 && cfgetospeed(&check) == tableSpeed;
    if (taken && speed == B0) taken = rateCloseEnough(SetArbitraryBaud(fd, baudRate), baudRate);
    if (!taken) {
        letGo();
        close(fd);
        return ComFail(kComBadSettings, path + " refuses " + std::to_string(baudRate) + " baud");
    }
    setModemLines(fd, lines, held);  // before anything is sent
    tcflush(fd, TCIFLUSH);
    device = fd;
    return 0;
}

int ReceiveFromDevice(DeviceHandle device, std::string& into, const timespec& deadline) {
    int fd = static_cast<int>(device);
    for (;;) {
        int revents = WaitFor(fd, POLLIN, deadline);
        if (revents == 0) return 0;
        if (revents < 0) return failErrno(kComIoError, "line error");
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<size_t>(n));
            return static_cast<int>(n);
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (revents & (POLLHUP | POLLERR | POLLNVAL)) break;
            continue;
        }
        break;  // end of file or an I/O error: the device is gone
    }
    return ComFail(kComIoError, "the device is gone (unplugged or closed)");
}

int SendToDevice(DeviceHandle device, const char* data, int count, const timespec& deadline) {
    int fd = static_cast<int>(device);
    int written = 0;
    while (written < count) {
        ssize_t n = write(fd, data + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return failErrno(kComIoError, "writing to the device");
        int revents = WaitFor(fd, POLLOUT, deadline);
        if (revents == 0) return ComFail(kComWriteTimeout, "the device took no more bytes within the timeout (flow control held, or the device is stuck)");
        if (revents < 0 || (revents & (POLLERR | POLLHUP | POLLNVAL)))
            return ComFail(kComIoError, "the device is gone (unplugged or closed)");
    }
    return written;
}

void CloseDevice(DeviceHandle device) {
    if (static_cast<int>(device) == exclusiveDevice) letGo();
    close(static_cast<int>(device));
}
