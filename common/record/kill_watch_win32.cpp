#include <windows.h>

#include <mutex>

#include "record/kill_watch.h"

namespace {

void (*killed)(const char*, long long) = nullptr;
void (*cleanups[4])() = {};
int cleanupCount = 0;
// Held by KillsHeldBack on the step's thread and by the control handler's thread.
std::recursive_mutex heldBack;

// Windows runs console control handlers on a thread of their own.
BOOL WINAPI onControl(DWORD event) {
    const char* name = event == CTRL_C_EVENT       ? "CTRL_C_EVENT"
                       : event == CTRL_BREAK_EVENT ? "CTRL_BREAK_EVENT"
                       : event == CTRL_CLOSE_EVENT ? "CTRL_CLOSE_EVENT"
                                                   : nullptr;
    if (name == nullptr) return FALSE;
    std::lock_guard<std::recursive_mutex> hold(heldBack);
    for (int i = 0; i < cleanupCount; ++i) cleanups[i]();
    if (killed != nullptr) killed(name, static_cast<long long>(STATUS_CONTROL_C_EXIT));
    return FALSE;  // the default handler ends the process, as without us
}

void watch() {
    static bool watching = SetConsoleCtrlHandler(onControl, TRUE) != 0;
    (void)watching;
}

}  // namespace

void WatchForKill(void (*onKill)(const char*, long long)) {
    killed = onKill;
    watch();
}

void AtKill(void (*cleanup)()) {
    std::lock_guard<std::recursive_mutex> hold(heldBack);
    if (cleanupCount >= 4) return;
    cleanups[cleanupCount++] = cleanup;
    watch();
}

KillsHeldBack::KillsHeldBack() {
    heldBack.lock();
}

KillsHeldBack::~KillsHeldBack() {
    heldBack.unlock();
}
