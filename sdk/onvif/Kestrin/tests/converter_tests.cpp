// The daylight-saving and time-zone converters, with the time zone fixed to
// UTC and the year injected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "DaylightConvert.h"
#include "ONVIF_CONFIG_SDK.h"
#include "OnvifTestSupport.h"

using onvif_tests::LogCapture;

namespace {

class Converters : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        savedTz_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static time_t Utc(int y, int mon, int d, int h, int mi, int s)
    {
        struct tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mon - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        return timegm(&tm);
    }
    LogCapture log;

private:
    std::string savedTz_;
    bool hadTz_ = false;
};

bool SameRule(const WeekDaylightRule& r, int m, int w, int d, int h, int mi)
{
    return r.month == m && r.weekOfMonth == w && r.dayOfWeek == d && r.hour == h && r.minute == mi;
}

TEST_F(Converters, PosixTextToRules)
{
    struct Case {
        const char* text;
        int result;
        const char* abbr;
        int offset, dst;
        WeekDaylightRule start, end;
        const char* printed;
    };
    const WeekDaylightRule kept{9, 9, 9, 9, 9};
    const Case cases[] = {
        {"CST-8", 0, "CST", 480, 0, kept, kept, "Posix start time string [] is error.\n"},
        {"EST5EDT,M3.2.0/2,M11.1.0", 0, "EST", -300, 1, {3, 2, 0, 2, 0}, {11, 1, 0, 2, 0}, ""},
        {"EST5EDT,M3.2.0/2:30,M11.1.0/1", 0, "EST", -300, 1, {3, 2, 0, 2, 30}, {11, 1, 0, 1, 0}, ""},
        {"IST-05:30", 0, "IST", 330, 0, kept, kept, "Posix start time string [] is error.\n"},
        {"NFT03:30NDT,M3.2.0", 0, "NFT", -210, 1, {3, 2, 0, 9, 9}, {9, 9, 9, 9, 9}, "Posix end time string [] is error.\n"},
        {"XYZ-3", -3, "", 0, 0, kept, kept,
         "Not find match information, timezone may be error.\n_Parsing_Timezone_String failed, error no = -2\n"},
        {"EST5EDT,J60/2,M11.1.0", -2, "EST", -300, 1, kept, kept, "Posix start time string [J60/2] is not 'M'.\n"},
        {"EST5EDT,M3.2.0/2,J300", -2, "EST", -300, 1, {3, 2, 0, 2, 0}, kept, "Posix end time string [J300] is not 'M'.\n"},
        {"", -1, "", 0, 0, kept, kept, "Posix timezone string can't be empty.\n"},
        {",M3.2.0", -1, "", 0, 0, kept, kept, "Posix timezone is empty.\n"},
    };
    for (const auto& c : cases) {
        log.Clear();
        PosixTimezoneInfo out{};
        out.start = kept;
        out.end = kept;
        EXPECT_EQ(c.result, PosixTimezoneStr_To_WeekDaylight(c.text, &out)) << c.text;
        EXPECT_STREQ(c.abbr, out.abbr) << c.text;
        EXPECT_EQ(c.offset, out.utcOffset) << c.text;
        EXPECT_EQ(c.dst, out.hasDst) << c.text;
        EXPECT_TRUE(SameRule(out.start, c.start.month, c.start.weekOfMonth, c.start.dayOfWeek, c.start.hour,
                             c.start.minute))
            << c.text;
        EXPECT_TRUE(SameRule(out.end, c.end.month, c.end.weekOfMonth, c.end.dayOfWeek, c.end.hour, c.end.minute))
            << c.text;
        EXPECT_EQ(c.printed, log.printed()) << c.text;
    }
    log.Clear();
    EXPECT_EQ(-1, PosixTimezoneStr_To_WeekDaylight(nullptr, nullptr));
    EXPECT_EQ("PosixTimezoneStr_To_WeekDaylight Pointer param can't be null.\n", log.printed());
    // Over-long rules are cut to the working buffers, never overflow them.
    PosixTimezoneInfo out{};
    EXPECT_EQ(0, PosixTimezoneStr_To_WeekDaylight(("EST5EDT,M3.2.0/2" + std::string(200, '9') + ",M11.1.0").c_str(), &out));
}

TEST_F(Converters, RulesToPosixText)
{
    const WeekDaylightRule start{3, 2, 0, 2, 0};
    const WeekDaylightRule end{11, 1, 0, 2, 30};
    struct Case {
        const char* abbr;
        int daylight;
        bool rules;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"EST", 1, true, 0, "EST5EDT,M3.2.0/2,M11.1.0/2:30"},
        {"CST", 1, true, 0, "CST-8JST,M3.2.0/2,M11.1.0/2:30"},
        {"CST", 2, false, 0, "CST-8JST"},
        {"CST", 0, false, 0, "CST-8"},
        {"GMT", 2, false, 0, "GMT0BST"},
        {"PST", 2, false, 0, "PST8PDT"},
        {"IST", 2, false, 0, "IST-05:30MMT"},   // the group-1 zone at -06:30
        {"NFT", 2, false, 0, "NFT03:30NDT"},    // 02:30 found in its group
        {"EST", 1, false, -1, "untouched"},
        {"XYZ", 0, false, -2, "untouched"},
    };
    for (const auto& c : cases) {
        WeekDaylightTimezone tz{};
        std::strcpy(tz.abbr, c.abbr);
        tz.daylight = c.daylight;
        tz.start = c.rules ? &start : nullptr;
        tz.end = c.rules ? &end : nullptr;
        char out[ONVIF_TZ_TEXT_SIZE] = "untouched";
        EXPECT_EQ(c.result, WeekDaylight_To_PosixTimezoneStr(tz, out)) << c.abbr << c.daylight;
        EXPECT_STREQ(c.text, out) << c.abbr << c.daylight;
    }
    // The longest rules still fit the caller's 64 bytes.
    const WeekDaylightRule big{255, 255, 255, 255, 255};
    WeekDaylightTimezone tz{};
    std::strcpy(tz.abbr, "CETDST");
    tz.daylight = 1;
    tz.start = &big;
    tz.end = &big;
    char out[ONVIF_TZ_TEXT_SIZE + 8];
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(0, WeekDaylight_To_PosixTimezoneStr(tz, out));
    EXPECT_LT(std::strlen(out), static_cast<size_t>(ONVIF_TZ_TEXT_SIZE));
    EXPECT_EQ(-1, WeekDaylight_To_PosixTimezoneStr(tz, nullptr));
}

TEST_F(Converters, WeekRulesAndDatesInAYearWhoseMarchStartsOnWednesday)
{
    const time_t now = Utc(2023, 7, 14, 10, 20, 33);  // 1 March 2023 is a Wednesday
    struct Case {
        WeekDaylightRule rule;
        time_t date;
    };
    const Case cases[] = {
        {{3, 1, 0, 2, 0}, Utc(2023, 2, 26, 2, 0, 33)},  // row 1's Sunday lies before the 1st
        {{3, 2, 0, 2, 0}, Utc(2023, 3, 5, 2, 0, 33)},
        {{11, 1, 0, 2, 30}, Utc(2023, 10, 29, 2, 30, 33)},
        {{3, 5, 6, 23, 59}, Utc(2023, 4, 1, 23, 59, 33)},  // past the month's end
    };
    for (const auto& c : cases) {
        time_t out = 0;
        EXPECT_EQ(0, kestrin::WeekDaylightToDate(c.rule, &out, now));
        EXPECT_EQ(c.date, out) << int(c.rule.month) << "." << int(c.rule.weekOfMonth) << "." << int(c.rule.dayOfWeek);
    }
    EXPECT_EQ(-1, kestrin::WeekDaylightToDate(cases[0].rule, nullptr, now));

    WeekDaylightRule r{};
    ASSERT_EQ(0, DateDaylight_To_WeekDaylight(Utc(2023, 3, 5, 2, 15, 0), &r));
    EXPECT_TRUE(SameRule(r, 3, 2, 0, 2, 15));
    ASSERT_EQ(0, DateDaylight_To_WeekDaylight(Utc(2023, 3, 1, 0, 0, 0), &r));
    EXPECT_TRUE(SameRule(r, 3, 1, 3, 0, 0));
    // 64-bit dates beyond 2038.
    ASSERT_EQ(0, DateDaylight_To_WeekDaylight(Utc(2040, 3, 11, 2, 0, 0), &r));  // 1 March 2040: Thursday
    EXPECT_TRUE(SameRule(r, 3, 3, 0, 2, 0));
    log.Clear();
    EXPECT_EQ(-1, DateDaylight_To_WeekDaylight(0, nullptr));
    EXPECT_EQ("DateDaylight_To_WeekDaylight Pointer param can't be null.\n", log.printed());
}

}  // namespace
