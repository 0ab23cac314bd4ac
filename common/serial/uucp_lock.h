// UUCP lock files, as minicom, picocom and other serial programs honour them: in the
// system's lock folder (/var/lock, which is /run/lock; STEPTOOLS_LOCK_DIR names another),
// LCK..<device> holds the process id of the program that has the device, in ten columns.
// Linux only: Windows keeps a port exclusive by itself.
#pragma once

#include <string>

// Takes the lock of the device at `path` (its name after links are followed: LCK..ttyUSB0
// for /dev/serial/by-id/...) for this process. Returns 0, or kComPortInUse with the
// holder's process id and name as the reason when another live process holds it; a lock
// whose process is gone is taken over. A folder that cannot be written is said in
// `warning` and the result is 0: the port is still opened.
int TakeUucpLock(const std::string& path, std::string& warning);

// Removes the lock file this process took, if any. Safe in a signal handler.
void ReleaseUucpLock();
