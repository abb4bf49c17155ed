/*
 * Turns seconds since the epoch into UTC date texts by integer arithmetic, without the C library's
 * time functions. iso_at and month_at split off whole days and pass them to civil_from_days;
 * iso_now and local_month feed them the wall clock.
 */
#include "pull/service/calendar.hpp"

#include <chrono>
#include <cstdio>

namespace orvane_pull::service {

namespace {

constexpr int64_t kSecsPerDay = 86'400;

}  // namespace

// The published days-to-civil conversion over 400-year eras of 146,097 days,
// counted from 0000-03-01 so that the leap day ends each year.
CivilDate civil_from_days(int64_t days) {
    const int64_t z = days + 719'468;
    // Division truncates toward zero, so negative days are shifted first to round down: z = -1
    // gives era -1 and doe 146,096, keeping doe in 0..146,096.
    const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const int64_t doe = z - era * 146'097;
    const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 0 has doe 135,080, yoe 369 and doy 306, hence mp 10 and
    // day 1: January.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil one: 369 +
    // 1,600 + 1 = 1970.
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

int64_t wall_clock_secs() {
    using namespace std::chrono;
    const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

std::string iso_at(int64_t secs) {
    if (secs < 0) secs = 0;
    const CivilDate date = civil_from_days(secs / kSecsPerDay);
    // 90,061 seconds are day 1 with 3,661 left over: 1970-01-02T01:01:01.
    const int64_t rest = secs % kSecsPerDay;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                  static_cast<long long>(date.year), static_cast<long long>(date.month),
                  static_cast<long long>(date.day), static_cast<long long>(rest / 3'600),
                  static_cast<long long>(rest % 3'600 / 60), static_cast<long long>(rest % 60));
    return buf;
}

std::string iso_now() {
    return iso_at(wall_clock_secs());
}

std::string month_at(int64_t secs) {
    if (secs < 0) secs = 0;
    const CivilDate date = civil_from_days(secs / kSecsPerDay);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld%02lld", static_cast<long long>(date.year),
                  static_cast<long long>(date.month));
    return buf;
}

std::string local_month() {
    return month_at(wall_clock_secs());
}

}  // namespace orvane_pull::service
