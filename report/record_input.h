// The report's input: record files (plain or gzip-compressed, as logrotate leaves them),
// folders, and standard input, read line by line with the lines' places.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One line, without its line feed, followed by a NUL, changeable in place. `text` is null
// for a line longer than the reader takes (kMaxLineBytes), which is skipped.
using TakeLine = std::function<void(const std::string& source, long long number, char* text, size_t length)>;

constexpr size_t kMaxLineBytes = size_t{16} << 20;

// The files to read for `paths`: a file as named, a folder's files whose names contain
// ".jsonl" (steps.jsonl, steps.jsonl.1, steps.jsonl.2.gz), in its subfolders too, sorted by
// path; "-" is standard input. No paths: standard input. False, with `error`, when a path
// does not exist or a folder cannot be listed.
bool ListInputs(const std::vector<std::string>& paths, std::vector<std::string>& files, std::string& error);

// Reads each file (gzip or plain, told apart by its content) and hands `take` every line.
// False, with `error` naming the file, when one cannot be opened or read.
bool ReadInputs(const std::vector<std::string>& files, const TakeLine& take, std::string& error);
