#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "record/kill_watch.h"

namespace {

void (*killed)(const char*, long long) = nullptr;
void (*cleanups[4])() = {};
std::atomic<int> cleanupCount{0};
// How deep the step's thread is in KillsHeldBack, and the signal that came meanwhile.
std::atomic<int> heldBack{0};
std::atomic<int> pending{0};
// Handlers deciding whether they may write now; once one has decided to, the others wait
// for it to end the process.
std::atomic<int> deciding{0};
std::atomic<bool> ending{false};

const char* signalName(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "SIGHUP";
    }
}

// Ends the process as the signal ends it: the parent sees the signal, the shell 128+n.
[[noreturn]] void endBy(int s) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(s, &byDefault, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, s);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(s);
    _exit(128 + s);
}

// The signal may come on any thread (a gui toolkit starts some) and at any moment. While
// the step's thread is changing the record, the write is left to it (~KillsHeldBack);
// otherwise this handler writes and ends the process, and the step's thread, should it
// start a change meanwhile, waits for that.
void onSignal(int s) {
    if (ending.load()) {
        for (;;) pause();  // another handler is writing the record and ends the process
    }
    deciding.fetch_add(1);
    if (heldBack.load() > 0) {
        pending.store(s);
        deciding.fetch_sub(1);
        return;
    }
    if (ending.exchange(true)) {
        for (;;) pause();
    }
    for (int i = 0; i < cleanupCount.load(); ++i) cleanups[i]();
    if (killed != nullptr) killed(signalName(s), 128 + s);
    endBy(s);
}

void watch() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    struct sigaction watch {};
    watch.sa_handler = onSignal;
    watch.sa_flags = SA_RESTART;  // a deferred kill must not break the record's locked write
    sigfillset(&watch.sa_mask);   // nothing else interrupts the handler
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &watch, nullptr);
}

}  // namespace

void WatchForKill(void (*onKill)(const char*, long long)) {
    killed = onKill;
    watch();
}

void AtKill(void (*cleanup)()) {
    int n = cleanupCount.load();
    if (n >= 4) return;
    cleanups[n] = cleanup;
    cleanupCount.store(n + 1);
    watch();
}

KillsHeldBack::KillsHeldBack() {
    heldBack.fetch_add(1);
    // A handler that saw no change under way is writing: it ends the process soon.
    while (deciding.load() > 0) {
        if (ending.load()) {
            for (;;) pause();
        }
    }
}

KillsHeldBack::~KillsHeldBack() {
    if (heldBack.fetch_sub(1) != 1) return;
    int s = pending.exchange(0);
    if (s != 0) raise(s);  // handled now, on this thread, with nothing half changed
}
