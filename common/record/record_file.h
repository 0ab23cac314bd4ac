// Appends a step record to its file in one piece: under an exclusive lock and in a single
// write, so that programs running at once never interleave or lose a line.
// record_file_posix.cpp and record_file_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends the line made of `count` pieces to the file at `path`, creating it. False, with
// the reason in `error` when one is given, when it could not be written whole (nothing of
// it stays in the file). On Linux it makes only system calls when `error` is null, so a
// signal handler may call it.
bool AppendWhole(const std::string& path, const std::string_view* pieces, size_t count, std::string* error);
