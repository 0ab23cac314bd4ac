/*
 * Joins the pieces into one string, opens the file for appending only and writes it with one
 * WriteFile. The write runs under an exclusive LockFileEx over the largest range, so programs
 * appending at once don't interleave. A failure's reason comes from lastErrorText.
 */
#include <windows.h>

#include "record/record_file.h"

namespace {

// Turns the last system error into text and strips any trailing newline, carriage return or period
// from it; when nothing is left, it gives "Windows error" and the code.
std::string lastErrorText() {
    char text[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                             text, sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    return out.empty() ? "Windows error " + std::to_string(GetLastError()) : out;
}

}  // namespace

bool AppendWhole(const std::string& path, const std::string_view* pieces, size_t count, std::string* error) {
    std::string line;
    for (size_t i = 0; i < count; ++i) line.append(pieces[i]);
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = lastErrorText();
        return false;
    }
    OVERLAPPED whole{};
    LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    DWORD written = 0;
    bool ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
    if (!ok && error != nullptr) *error = written == 0 ? lastErrorText() : "short write";
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
    return ok;
}
