// The device's serial side: a pseudo-terminal reachable under a port name (a symbolic link
// to its slave), which greets each open with the @open rules and can hang up and come back
// under the same name.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "sim_link.h"

class PtyLink : public Link {
public:
    explicit PtyLink(std::string linkPath) : linkPath_(std::move(linkPath)) {}
    ~PtyLink() override {
        closeFds();
        closeRetired();
    }

    // Makes a new pseudo-terminal and points the port name at it. False on failure (errno).
    bool create();
    int fd() const { return master_; }
    int opensFd() const { return opens_; }
    const std::string& linkPath() const { return linkPath_; }
    // Reads what the master holds: data into the inbox (true when any came); a flush of the
    // other end's input, after an open, plays the @open rules.
    bool readMaster();
    // An open of the device: the greeting follows the program's flush of its input, or
    // kGreetAfterMs after the open for a program that does not flush. A program that
    // flushes later than that has thrown the greeting away, and gets it again.
    void takeOpens();
    bool awaitingGreeting() const { return opened_; }
    void greetWhenDue();
    std::string name() const override { return "pty"; }
    void send(const std::string& bytes) override;
    void hangUp() override;
    // Whether the device hung up since the last call: the main loop makes a new one.
    bool takeHangUp();

private:
    static constexpr int kGreetAfterMs = 100;
    static constexpr int kLateFlushMs = 2000;
    bool greetingMayBeFlushed() const;
    void greet(bool beforeAnyFlush);
    void closeFds();
    void closeRetired();

    int opens_ = -1;  // inotify: opens of the slave by others
    bool opened_ = false;
    bool greetedUnflushed_ = false;
    std::chrono::steady_clock::time_point openedAt_;
    std::string linkPath_;
    std::string slavePath_;
    int master_ = -1;
    int slave_ = -1;
    bool hungUp_ = false;
    std::array<int, 3> retired_ = {-1, -1, -1};  // the hung-up pty's descriptors, until the next is linked
};
