// The programs' side of the Telnet operations: loads the Telnet library at the first call
// (library_loader.h) and forwards each call to it. The load is kept single by a lock; a
// failed load is tried again at the next call.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "telnet/inet.h"
#include "os/library_loader.h"
#include "record/step_record.h"

namespace {

struct Library {
    decltype(&InetTelnetOpen) open = nullptr;
    decltype(&InetTelnetWrite) write = nullptr;
    decltype(&InetTelnetReadUntil) readUntil = nullptr;
    decltype(&InetTelnetRead) read = nullptr;
    decltype(&InetTelnetLastReadCount) lastReadCount = nullptr;
    decltype(&InetTelnetPendingCount) pendingCount = nullptr;
    decltype(&InetTelnetClose) close = nullptr;
    decltype(&InetGetErrorMessage) errorMessage = nullptr;
};

std::mutex loadLock;
bool loaded = false;
Library library;

template <typename Function>
void lookUp(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(FindFunction(handle, name));
}

// Returns 0 once the library is loaded, or kInetLoadFailed.
int loadLibrary() {
    std::lock_guard<std::mutex> guard(loadLock);
    if (loaded) return 0;
    void* handle = LoadModule("stepinet");
    if (handle == nullptr) return kInetLoadFailed;
    lookUp(handle, "InetTelnetOpen", library.open);
    lookUp(handle, "InetTelnetWrite", library.write);
    lookUp(handle, "InetTelnetReadUntil", library.readUntil);
    lookUp(handle, "InetTelnetRead", library.read);
    lookUp(handle, "InetTelnetLastReadCount", library.lastReadCount);
    lookUp(handle, "InetTelnetPendingCount", library.pendingCount);
    lookUp(handle, "InetTelnetClose", library.close);
    lookUp(handle, "InetGetErrorMessage", library.errorMessage);
    loaded = true;  // never unloaded
    return 0;
}

// "host port N" of each connection, and of the last open tried (what a failure on a handle
// that never opened is reported under).
std::map<int, std::string> linkNames;
std::string lastOpenName = "Telnet";

std::string linkName(int handle) {
    auto found = linkNames.find(handle);
    return found != linkNames.end() ? found->second : lastOpenName;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

// The reason of a failed read or write in words, reported on standard error; empty when
// the call did not fail.
std::string failure(int handle, const char* what, int result, double timeoutSeconds) {
    if (result >= 0) return {};
    std::string reason;
    if (result == kInetTimeout) {
        int pending = library.pendingCount != nullptr ? library.pendingCount(handle) : 0;
        reason = pending > 0 ? std::to_string(pending) + " bytes then silence, without the reply's end, within " + seconds(timeoutSeconds)
                             : "nothing within " + seconds(timeoutSeconds);
    } else if (result == kInetConnectionClosed) {
        reason = "the connection was closed or reset by the peer";
    } else if (result == kInetBadHandle) {
        reason = "not connected";
    } else {
        reason = InetGetErrorMessage(result);
    }
    reason = std::string(what) + " failed: " + reason;
    ReportLinkFailure(linkName(handle), reason);
    return reason;
}

// Says a read's failure on standard error and records the `stored` bytes it gave.
void reportRead(int handle, double start, const char* buffer, int r, int stored, double timeoutSeconds) {
    std::string error = failure(handle, "read", r, timeoutSeconds);
    if (Recording()) RecordRead(start, std::string_view(buffer, static_cast<size_t>(stored > 0 ? stored : 0)), r, error);
}

// Runs the load step and finds the entry point: 0 when `function` can be called.
template <typename Function>
int ready(Function& function) {
    int r = loadLibrary();
    if (r < 0) return r;
    return function == nullptr ? kInetMissingFunction : 0;
}

}  // namespace

extern "C" {

int InetTelnetOpen(const char* host, unsigned short port, int connectTimeoutMs) {
    int r = ready(library.open);
    lastOpenName = std::string(host != nullptr ? host : "") + " port " + std::to_string(port);
    if (r == 0) r = library.open(host, port, connectTimeoutMs);
    if (r >= 0) linkNames[r] = lastOpenName;
    return r;
}

int InetTelnetWrite(int handle, const char* data, const char* lineTerminator, long count,
                    long* bytesWritten, double timeoutSeconds) {
    double start = RecordClock();
    int r = ready(library.write);
    if (r == 0) r = library.write(handle, data, lineTerminator, count, bytesWritten, timeoutSeconds);
    std::string error = failure(handle, "write", r, timeoutSeconds);
    if (Recording()) {
        // The data and its line end as handed over (before 0xFF is escaped on the wire).
        std::string bytes = data == nullptr ? "" : count < 0 ? std::string(data) : std::string(data, static_cast<size_t>(count));
        if (lineTerminator != nullptr) bytes += lineTerminator;
        RecordSend(start, bytes, r, error);
    }
    return r;
}

int InetTelnetReadUntil(int handle, char* buffer, long maxBytes, const char* match, double timeoutSeconds) {
    double start = RecordClock();
    int r = ready(library.readUntil);
    if (r == 0) r = library.readUntil(handle, buffer, maxBytes, match, timeoutSeconds);
    reportRead(handle, start, buffer, r, r, timeoutSeconds);
    return r;
}

int InetTelnetRead(int handle, char* buffer, long maxBytes, const char* endText, double timeoutSeconds) {
    double start = RecordClock();
    int r = ready(library.read);
    if (r == 0) r = library.read(handle, buffer, maxBytes, endText, timeoutSeconds);
    // It returns 0 for a reply: the count stored is the last read's.
    int stored = r == 0 && library.lastReadCount != nullptr ? library.lastReadCount(handle) : 0;
    reportRead(handle, start, buffer, r, stored, timeoutSeconds);
    return r;
}

int InetTelnetLastReadCount(int handle) {
    int r = ready(library.lastReadCount);
    return r < 0 ? r : library.lastReadCount(handle);
}

int InetTelnetPendingCount(int handle) {
    int r = ready(library.pendingCount);
    return r < 0 ? r : library.pendingCount(handle);
}

int InetTelnetClose(int handle) {
    int r = ready(library.close);
    return r < 0 ? r : library.close(handle);
}

const char* InetGetErrorMessage(int error) {
    // While the library cannot be used, the text tells why instead of the library's.
    int r = ready(library.errorMessage);
    if (r < 0) error = r;
    switch (error) {
        case kInetLoadFailed: return "Failed to load library DLL";
        case kInetMissingFunction: return "Failed to find a function in library DLL";
        case kInetLockFailed: return "Failed to create necessary lock object";
        default: return library.errorMessage(error);
    }
}

}  // extern "C"
