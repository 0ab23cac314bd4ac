/*
 * Keeps each link's inbox of received bytes with the time they last grew, drops an inbox left
 * unfinished too long, writes event lines to an optional log file, and writes to nonblocking
 * descriptors without letting one slow reader hold the simulator.
 */
#include "sim_link.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "log_escape.h"

namespace {

FILE* logFile = nullptr;

}  // namespace

void Link::receive(const std::string& bytes) {
    inbox.append(bytes);
    lastReceived = std::chrono::steady_clock::now();
}

void Link::dropStale() {
    // The wait counts from the latest arrival, so each new chunk of a slow command restarts the
    // kDropAfterMs window.
    if (inbox.empty() || std::chrono::steady_clock::now() - lastReceived < std::chrono::milliseconds(kDropAfterMs)) return;
    LogLine(name(), "dropped " + std::to_string(inbox.size()) + " bytes that no rule takes: " + LogEscaped(inbox));
    inbox.clear();
}

void SetLogFile(FILE* file) {
    logFile = file;
}

void LogLine(const std::string& link, const std::string& what) {
    if (logFile == nullptr) return;
    std::fprintf(logFile, "%s %s\n", link.c_str(), what.c_str());
    std::fflush(logFile);
}

void WriteAll(int fd, const char* data, size_t size, int stallMs) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, stallMs) <= 0) {
                LogLine("devsim", "dropped " + std::to_string(size) + " bytes nobody read");
                return;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else return;
    }
}
