// Calendar dates of day counts, the time text and the month text.

#include "pull/service/calendar.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/tests/scoped_env.hpp"

namespace {

using namespace orvane_pull::service;

// Pins both sides of the turns that go wrong easily. Year 0 exists and is a leap year, and the day
// before it falls in year -1. For 1900, 31 + 28 days after -25,567 is -25,508, already 1 March.
TEST(CivilFromDays, KnownDays) {
    const std::pair<int64_t, CivilDate> cases[] = {
        {0, {1970, 1, 1}},           {-1, {1969, 12, 31}},       {11'016, {2000, 2, 29}},
        {19'783, {2024, 3, 1}},      {10'956, {1999, 12, 31}},   {-719'468, {0, 3, 1}},
        {-719'469, {0, 2, 29}},      {-719'528, {0, 1, 1}},      {-719'529, {-1, 12, 31}},
        {2'932'896, {9999, 12, 31}}, {2'932'897, {10000, 1, 1}}, {-25'567, {1900, 1, 1}},
        {-25'508, {1900, 3, 1}},  // 1900 is no leap year
    };
    for (const auto& [days, date] : cases)
        EXPECT_EQ(civil_from_days(days), date) << days;
}

TEST(CivilFromDays, ConsecutiveDaysWalkTheCalendar) {
    // Every day of 1600..2400 follows its predecessor by one calendar day.
    CivilDate prev = civil_from_days(-135'140);  // 1600-01-01
    // The walk below checks only steps from day to day, so a constant shift would pass without
    // this fixed start.
    ASSERT_EQ(prev, (CivilDate{1600, 1, 1}));
    auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    // Ends on 2400-01-01, two full cycles of 146,097 days after the start, so century years of
    // both kinds are crossed.
    for (int64_t d = -135'139; d <= 157'054; ++d) {
        const CivilDate next = civil_from_days(d);
        const int64_t month_days[] = {
            31, leap(prev.year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        CivilDate want = prev;
        // 31 December becomes day 32, then month 13, and so 1 January of the next year.
        if (++want.day > month_days[prev.month - 1]) {
            want.day = 1;
            if (++want.month > 12) {
                want.month = 1;
                ++want.year;
            }
        }
        ASSERT_EQ(next, want) << d;
        prev = next;
    }
}

TEST(TimeText, OfSeconds) {
    EXPECT_EQ(iso_at(0), "1970-01-01T00:00:00");
    // Times before 1970 are held at the epoch.
    EXPECT_EQ(iso_at(-5), "1970-01-01T00:00:00");
    EXPECT_EQ(iso_at(951'782'400), "2000-02-29T00:00:00");
    EXPECT_EQ(iso_at(1'772'694'249), "2026-03-05T07:04:09");
    EXPECT_EQ(iso_at(86'399), "1970-01-01T23:59:59");
    // The year grows to five digits instead of being cut.
    EXPECT_EQ(iso_at(253'402'300'800), "10000-01-01T00:00:00");
}

TEST(TimeText, NowHasTheForm) {
    EXPECT_TRUE(std::regex_match(iso_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
        << iso_now();
}

TEST(MonthText, OfSeconds) {
    EXPECT_EQ(month_at(0), "197001");
    EXPECT_EQ(month_at(-1), "197001");
    // Just after and just before midnight UTC at the turn of a month.
    EXPECT_EQ(month_at(1'782'864'000), "202607");
    EXPECT_EQ(month_at(1'782'863'999), "202606");
    EXPECT_EQ(month_at(253'402'300'800), "1000001");
}

TEST(MonthText, LocalMonthIsUtcWhateverTheZone) {
    std::string month;
    {
        // At 10:00 UTC on 2026-03-31 a clock there already shows 1 April, so a month taken from
        // local time would read 202604, not 202603.
        const base_test::ScopedEnv zone("TZ", "Pacific/Kiritimati");  // UTC+14
        ::tzset();
        month = local_month();
    }
    ::tzset();
    EXPECT_EQ(month, month_at(wall_clock_secs()));
    EXPECT_EQ(iso_now().substr(0, 7), month.substr(0, 4) + "-" + month.substr(4));
}

}  // namespace
