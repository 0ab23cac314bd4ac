// The ends of a step that a program can catch: SIGTERM, SIGINT and SIGHUP on Linux (a
// sequencer's timeout, Ctrl-C, a closed terminal), CTRL_C, CTRL_BREAK and CTRL_CLOSE on
// Windows. kill_watch_posix.cpp and kill_watch_win32.cpp implement it. SIGKILL and
// TerminateProcess cannot be caught.
#pragma once

// From now on, such an end runs `onKill` once, with its name ("SIGTERM", "CTRL_C_EVENT")
// and the exit status it gives, and then ends the process as that signal or event would.
// On Linux `onKill` runs inside the signal handler, so it may only make system calls: no
// locks, no allocation, no stdio. (A watch thread would cost every step its start and end.)
// On Windows it runs on the console control handler's thread.
void WatchForKill(void (*onKill)(const char* name, long long status));

// Also runs `cleanup` at such an end, before onKill, and watches for the ends from now on
// when nothing did yet (the process still ends as the signal or event would). The same
// rules as for onKill; at most four.
void AtKill(void (*cleanup)());

// While one lives, an end waits: `onKill` never sees what the code under it changes half
// done, and runs as soon as the last one ends. Nests; for the thread that runs the step.
class KillsHeldBack {
public:
    KillsHeldBack();
    ~KillsHeldBack();
    KillsHeldBack(const KillsHeldBack&) = delete;
    KillsHeldBack& operator=(const KillsHeldBack&) = delete;
};
