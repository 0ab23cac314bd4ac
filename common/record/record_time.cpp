#include "record/record_time.h"

#include <chrono>
#include <cstdio>

// Computed with calendar arithmetic alone: the C library's gmtime and strftime would read
// the time zone database at every run.
std::string Rfc3339Utc(int64_t ms) {
    using namespace std::chrono;
    sys_time<milliseconds> t{milliseconds(ms)};
    auto day = floor<days>(t);
    year_month_day date{day};
    hh_mm_ss<milliseconds> time{t - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()), static_cast<long long>(time.subseconds().count()));
    return text;
}

int64_t MillisecondsSinceEpoch() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
