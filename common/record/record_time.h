// The records' time: RFC 3339 in UTC with milliseconds ("2026-12-12T12:41:21.336Z"), as the
// programs write it and the report prints it.
#pragma once

#include <cstdint>
#include <string>

// `ms` (milliseconds since 1970 UTC) as the records write a time.
std::string Rfc3339Utc(int64_t ms);

// Now, in milliseconds since 1970 UTC.
int64_t MillisecondsSinceEpoch();
