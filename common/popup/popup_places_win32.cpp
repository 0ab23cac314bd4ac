/*
 * Keeps the shared popup list on Windows in one file in the user's temporary folder, locked over
 * its whole range for as long as a PopupPlacesFile lives. handle_ is set only after the lock is
 * held, so open() returning true means this process holds the lock. read and write both start from
 * offset 0, and write cuts the file at the end of the new text. Processes are named by id plus
 * creation time, so a reused id with another creation time counts as ended.
 */
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "popup/popup_places.h"

namespace {

HANDLE file(long long handle) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

// The creation time of process `id`, or 0 when it is gone.
unsigned long long creationTime(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    // A process that has exited can still be opened while handles to it remain; the exit code
    // check makes it count as gone.
    bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!alive || !known) return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

// In the user's temporary folder: one desktop a session, so one list.
PopupPlacesFile::PopupPlacesFile(const std::string&) : handle_(-1) {
    wchar_t dir[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    // GetTempPathW returns the needed size when the buffer is too small, so a result above
    // MAX_PATH is a failure.
    if (n == 0 || n > MAX_PATH) return;
    std::wstring path = std::wstring(dir) + L"steptools-popups";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits for the holder, and the full 64-bit range
    // covers any length the file reaches.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(h);
        return;
    }
    handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(h));
}

PopupPlacesFile::~PopupPlacesFile() {
    if (handle_ == -1) return;
    OVERLAPPED whole{};
    UnlockFileEx(file(handle_), 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file(handle_));
}

bool PopupPlacesFile::open() const {
    return handle_ != -1;
}

std::string PopupPlacesFile::read() {
    std::string text;
    SetFilePointer(file(handle_), 0, nullptr, FILE_BEGIN);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(file(handle_), buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    return text;
}

void PopupPlacesFile::write(const std::string& text) {
    SetFilePointer(file(handle_), 0, nullptr, FILE_BEGIN);
    DWORD n = 0;
    WriteFile(file(handle_), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    // Drops whatever an older, longer list left past the new text.
    SetEndOfFile(file(handle_));
}

std::string ThisProcess() {
    DWORD id = GetCurrentProcessId();
    return std::to_string(id) + "." + std::to_string(creationTime(id));
}

bool ProcessRunning(const std::string& process) {
    size_t dot = process.find('.');
    if (dot == std::string::npos) return false;
    unsigned long long created = creationTime(static_cast<DWORD>(std::strtoul(process.substr(0, dot).c_str(), nullptr, 10)));
    return created != 0 && std::to_string(created) == process.substr(dot + 1);
}
