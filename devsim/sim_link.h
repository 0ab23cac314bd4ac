// A place the simulated device talks through (its pseudo-terminal, or one Telnet
// connection), and the simulator's log of what passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

// Received bytes that wait this long for the rest of a command are dropped: a raw command
// that no rule takes must not prefix the next text command.
inline constexpr int kDropAfterMs = 500;

class Link {
public:
    virtual ~Link() = default;
    virtual std::string name() const = 0;
    virtual void send(const std::string& bytes) = 0;
    virtual void hangUp() = 0;
    virtual void reset() { hangUp(); }
    // Takes received bytes into the inbox.
    void receive(const std::string& bytes);
    // Drops an unfinished command that waited kDropAfterMs for its rest.
    void dropStale();

    std::string inbox;  // received bytes not yet taken as a command
    std::chrono::steady_clock::time_point lastReceived;
};

// Appends one event to the --log file, when there is one.
void SetLogFile(FILE* file);
void LogLine(const std::string& link, const std::string& what);

// Writes what the peer takes. Bytes that a peer leaves untaken for `stallMs` are dropped,
// as a serial line drops what nobody reads: the simulator never stalls on one client.
void WriteAll(int fd, const char* data, size_t size, int stallMs);
