#pragma once
// Dates and the system's own UTC time text. No time zone is ever applied.

#include <cstdint>
#include <string>

namespace orvane_pull::service {

struct CivilDate {
    int64_t year = 1970;
    int64_t month = 1;  // 1..12
    int64_t day = 1;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The proleptic Gregorian date of a day counted from 1970-01-01 (day 0).
CivilDate civil_from_days(int64_t days);

// Whole seconds since the epoch on the wall clock; 0 before the epoch.
int64_t wall_clock_secs();

// "YYYY-MM-DDTHH:MM:SS" (the year at least four digits) of seconds since the
// epoch, negative counting as 0.
std::string iso_at(int64_t secs);
// iso_at of the wall clock.
std::string iso_now();

// The year zero-padded to at least four digits and the two-digit month of
// seconds since the epoch, in UTC: "202607".
std::string month_at(int64_t secs);
// month_at of the wall clock: the month directory of inbound mail.
std::string local_month();

}  // namespace orvane_pull::service
