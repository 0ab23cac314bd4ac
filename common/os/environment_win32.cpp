/*
 * Reads the variable from the wide environment and converts it to UTF-8. An unset variable, a
 * failed read or an empty conversion gives an empty string.
 */
#include <windows.h>

#include "os/environment.h"

std::string EnvironmentText(const char* name) {
    std::wstring wideName(name, name + std::char_traits<char>::length(name));
    // With no buffer, the size returned counts the terminating null.
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return "";
    std::wstring value(size, L'\0');
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // A count of size or more means the value no longer fits the buffer.
    if (n == 0 || n >= size) return "";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
    return out;
}
