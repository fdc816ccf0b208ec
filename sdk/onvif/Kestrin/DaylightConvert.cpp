// The four daylight-saving and time-zone converters and their zone table.
// Messages go to the print output (standard output).
#include "DaylightConvert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OnvifCall.h"

static_assert(sizeof(time_t) == 8, "dates are 64-bit");

using onvif::PrintOut;

namespace {

struct Zone {
    const char* abbr;
    const char* offset;  // POSIX: hours west of UTC ("-8" is UTC+8)
    const char* name;    // English name (not read by the converters)
    int group;           // region, for the daylight-saving partner
};

// 103 rows; the first row of an abbreviation wins wherever one is searched.
const Zone kZones[] = {
    {"NZDT", "-13", "New Zealand Daylight Time", 4}, {"IDLE", "-12", "International Date Line East", 8},
    {"NZST", "-12", "New Zealand Standard Time", 4}, {"NZT", "-12", "New Zealand Time", 4},
    {"AESST", "-11", "Australian Eastern Summer Standard Time", 4},
    {"ACSST", "-10:30", "Central Australia Summer Standard Time", 4},
    {"CADT", "-10:30", "Central Australia Daylight Savings Time", 4},
    {"SADT", "-10:30", "South Australian Daylight Time", 4}, {"AEST", "-10", "Australian Eastern Standard Time", 4},
    {"EAST", "-10", "Eastern Australian Standard Time", 4}, {"GST", "-10", "Guam Standard Time", 8},
    {"SAST", "-09:30", "South Australia Standard Time", 4}, {"CAST", "-09:30", "Central Australia Standard Time", 4},
    {"AWSST", "-9", "Australia Western Summer Standard Time", 4}, {"JST", "-9", "Japan Standard Time", 1},
    {"KST", "-9", "Korea Standard Time", 1}, {"CHDT", "-9", "China Daylight Time", 1},
    {"MT", "-08:30", "Moluccas Time", 1}, {"CST", "-8", "China Standard Time", 1},
    {"CCT", "-8", "China Coastal Time", 1}, {"BJT", "-8", "Beijing Time", 1}, {"TST", "-8", "Taipei Standard Time", 1},
    {"WADT", "-8", "West Australian Daylight Time", 4}, {"JT", "-07:30", "Java Time", 1},
    {"ALMST", "-7", "Almaty Summer Time", 1}, {"WAST", "-7", "West Australian Standard Time", 4},
    {"CXT", "-7", "Christmas Island Time", 4}, {"MMT", "-06:30", "Myanmar Time", 1},
    {"ALMT", "-6", "Almaty Time", 1}, {"MAWT", "-6", "Mawson Time", 4}, {"IST", "-05:30", "Indian Standard Time", 1},
    {"INT", "-05:30", "India Time", 1}, {"IOT", "-5", "Indian Chagos Time", 9}, {"MVT", "-5", "Maldives Time", 9},
    {"TFT", "-5", "Kerguelen Time", 9}, {"AFT", "-04:30", "Afghanistan Time", 1},
    {"IRDT", "-04:30", "Iran Daylight Time", 1}, {"EAST", "-4", "Antananarivo Summer Time", 9},
    {"MUT", "-4", "Mauritius Time", 9}, {"RET", "-4", "Reunion Island Time", 9}, {"SCT", "-4", "Mahe Island Time", 9},
    {"IRT", "-03:30", "Iran Time", 1}, {"IT", "-03:30", "Iran Time", 1}, {"EAT", "-3", "East Africa Time", 9},
    {"BT", "-3", "Baghdad Time", 1}, {"EETDST", "-3", "Eastern Europe Daylight Savings Time", 3},
    {"HMT", "-3", "Hellas Mediterranean Time", 3}, {"BDST", "-2", "British Double Standard Time", 3},
    {"CEST", "-2", "Central European Summer Time", 3}, {"CETDST", "-2", "Central European Daylight Savings Time", 3},
    {"EET", "-2", "Eastern Europe Time", 3}, {"FWT", "-2", "French Winter Time", 3},
    {"IST", "-2", "Israel Standard Time", 1}, {"MEST", "-2", "Middle Europe Summer Time", 3},
    {"METDST", "-2", "Middle Europe Daylight Time", 3}, {"SST", "-2", "Swedish Summer Time", 3},
    {"BST", "-1", "British Summer Time", 3}, {"CET", "-1", "Central European Time", 3},
    {"DNT", "-1", "Dansk Normal Time", 3}, {"FST", "-1", "French Summer Time", 3},
    {"MET", "-1", "Middle Europe Time", 3}, {"MEWT", "-1", "Middle Europe Winter Time", 3},
    {"MEZ", "-1", "Mitteleuropaeische Zeit", 3}, {"NOR", "-1", "Norway Standard Time", 3},
    {"SET", "-1", "Seychelles Time", 9}, {"SWT", "-1", "Swedish Winter Time", 3},
    {"WETDST", "-1", "Western Europe Daylight Savings Time", 3}, {"GMT", "0", "Greenwich mean time", 3},
    {"UT", "0", "Universal Time", 3}, {"UTC", "0", "Coordinated Universal Time", 3}, {"ZULU", "0", "Zulu", 3},
    {"WET", "0", "Western Europe Time", 3}, {"WAT", "1", "West Africa Time", 2},
    {"FNST", "1", "Fernando de Noronha Summer Time", 5}, {"FNT", "2", "Fernando de Noronha Time", 5},
    {"BRST", "2", "Brasilia Summer Time", 5}, {"NDT", "02:30", "Newfoundland Daylight Time", 6},
    {"ADT", "3", "Atlantic Daylight Time", 10}, {"BRT", "3", "Brasilia Time", 5},
    {"NFT", "03:30", "Newfoundland Standard Time", 6}, {"NST", "03:30", "Newfoundland Standard Time", 6},
    {"AST", "4", "Atlantic Standard Time", 10}, {"ACST", "4", "Atlantic/Porto Acre Summer Time", 10},
    {"EDT", "4", "Eastern Daylight Time", 6}, {"ACT", "5", "Atlantic/Porto Acre Standard Time", 10},
    {"CDT", "5", "Central Daylight Time", 6}, {"EST", "5", "Eastern Standard Time", 6},
    {"CST", "6", "Central Standard Time", 6}, {"MDT", "6", "Mountain Daylight Time", 6},
    {"MST", "7", "Mountain Standard Time", 6}, {"PDT", "7", "Pacific Daylight Time", 8},
    {"AKDT", "8", "Alaska Daylight Time", 6}, {"PST", "8", "Pacific Standard Time", 8},
    {"YDT", "8", "Yukon Daylight Time", 6}, {"AKST", "9", "Alaska Standard Time", 6},
    {"HDT", "9", "Hawaii/Alaska Daylight Time", 6}, {"YST", "9", "Yukon Standard Time", 6},
    {"MART", "09:30", "Marquesas Time", 6}, {"AHST", "10", "Alaska-Hawaii Standard Time", 6},
    {"HST", "10", "Hawaii Standard Time", 6}, {"CAT", "10", "Central Alaska Time", 6},
    {"NT", "11", "Nome Time", 6}, {"IDLW", "12", "International Date Line West", 8},
};
static_assert(sizeof kZones / sizeof kZones[0] == 103, "the zone table has 103 rows");

bool LocalTm(time_t t, struct tm* out) { return localtime_r(&t, out) != nullptr; }

int GetWeekOfMonthByDate(time_t date, int* week)
{
    if (week == nullptr) {
        PrintOut("_Get_WeekOfMonth_By_Date Pointer param can't be null.\n");
        return -1;
    }
    struct tm tm;
    if (!LocalTm(date, &tm)) {
        return -2;
    }
    *week = (tm.tm_mday - tm.tm_wday + 6 + 6) / 7;  // ceil((mday - wday + 6) / 7)
    return 0;
}

int GetDayOfWeekByDate(time_t date, int* day)
{
    if (day == nullptr) {
        PrintOut("_Get_DayOfWeek_By_Date Pointer param can't be null.\n");
        return -1;
    }
    struct tm tm;
    if (!LocalTm(date, &tm)) {
        return -2;
    }
    *day = tm.tm_wday;
    return 0;
}

// The first row whose abbreviation is `abbr`, or null.
const Zone* FindAbbr(const char* abbr)
{
    for (const Zone& z : kZones) {
        if (std::strcmp(z.abbr, abbr) == 0) {
            return &z;
        }
    }
    return nullptr;
}

const Zone* FindInGroup(int group, const std::string& offset)
{
    for (const Zone& z : kZones) {
        if (z.group == group && offset == z.offset) {
            return &z;
        }
    }
    return nullptr;
}

// The daylight-saving partner of a zone: one hour further east in its group.
const Zone* Partner(const Zone& zone)
{
    char text[32];
    const char* colon = std::strchr(zone.offset, ':');
    if (colon != nullptr) {
        const int h = std::atoi(std::string(zone.offset, colon).c_str()) - 1;
        const char* minutes = colon + 1;
        if (h > 9) {
            std::snprintf(text, sizeof text, "%d:%s", h, minutes);
        } else if (h >= 1) {
            std::snprintf(text, sizeof text, "0%d:%s", h, minutes);
        } else if (h >= -9 && h <= -1) {
            std::snprintf(text, sizeof text, "-0%d:%s", -h, minutes);
        } else {
            std::snprintf(text, sizeof text, "-%d:%s", -h, minutes);
        }
        if (const Zone* z = FindInGroup(zone.group, text)) {
            return z;
        }
        if (h > 0) {
            std::snprintf(text, sizeof text, "%d", h);
        } else {
            std::snprintf(text, sizeof text, "-%d", -h);
        }
        return FindInGroup(zone.group, text);
    }
    std::snprintf(text, sizeof text, "%d", std::atoi(zone.offset) - 1);
    return FindInGroup(zone.group, text);
}

// The POSIX base name (EST5, EST5EDT) into a 32-byte buffer.
int PackageTimezoneString(const WeekDaylightTimezone* tz, char* base)
{
    if (tz == nullptr || base == nullptr) {
        PrintOut("_Package_Timezone_String Pointer param can't be null.\n");
        return -1;
    }
    char abbr[sizeof tz->abbr];
    onvif::CopyText(abbr, sizeof abbr, tz->abbr);
    const Zone* zone = FindAbbr(abbr);
    if (zone == nullptr) {
        PrintOut("Not find match information from timezone table.\n");
        return -2;
    }
    std::string text = std::string(zone->abbr) + zone->offset;
    if (tz->daylight != 0) {
        if (const Zone* partner = Partner(*zone)) {
            text += partner->abbr;
        }
    }
    onvif::CopyText(base, 32, text.c_str());
    return 0;
}

int ParsingTimezoneString(const char* base, PosixTimezoneInfo* info)
{
    if (base == nullptr || info == nullptr) {
        PrintOut("_Parsing_Timezone_String Pointer param can't be null.\n");
        return -1;
    }
    for (const Zone& z : kZones) {
        const std::string row = std::string(z.abbr) + z.offset;
        if (std::strncmp(base, row.c_str(), row.size()) != 0) {
            continue;
        }
        onvif::CopyText(info->abbr, sizeof info->abbr, z.abbr);
        info->hasDst = std::strlen(base) > row.size() ? 1 : 0;
        const char* colon = std::strchr(z.offset, ':');
        if (colon == nullptr) {
            info->utcOffset = -60 * std::atoi(z.offset);
        } else {
            const bool west = z.offset[0] != '-';
            const int hours = std::abs(std::atoi(std::string(z.offset, colon).c_str()));
            const int minutes = 60 * hours + std::atoi(colon + 1);
            info->utcOffset = west ? -minutes : minutes;
        }
        return 0;
    }
    PrintOut("Not find match information, timezone may be error.\n");
    return -2;
}

std::string RuleText(const WeekDaylightRule& r)
{
    char buf[32];
    if (r.minute == 0) {
        std::snprintf(buf, sizeof buf, "M%d.%d.%d/%d", r.month, r.weekOfMonth, r.dayOfWeek, r.hour);
    } else {
        std::snprintf(buf, sizeof buf, "M%d.%d.%d/%d:%d", r.month, r.weekOfMonth, r.dayOfWeek, r.hour, r.minute);
    }
    return buf;
}

// Reads "M<month>.<week>.<day>[/<hour>[:<minute>]]" into rule; the parts that
// are absent leave their fields. Returns whether a time part was there.
bool ReadRule(const char* text, WeekDaylightRule* rule)
{
    const std::string rest(text + 1);
    const auto slash = rest.find('/');
    const std::string date = rest.substr(0, slash);
    const std::string time = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (!date.empty()) {
        uint8_t* fields[3] = {&rule->month, &rule->weekOfMonth, &rule->dayOfWeek};
        size_t pos = 0;
        for (int i = 0; i < 3 && pos <= date.size(); ++i) {
            const auto dot = date.find('.', pos);
            const std::string part = date.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            *fields[i] = static_cast<uint8_t>(std::atoi(part.c_str()));
            if (dot == std::string::npos) {
                break;
            }
            pos = dot + 1;
        }
    }
    if (!time.empty()) {
        const auto colon = time.find(':');
        rule->hour = static_cast<uint8_t>(std::atoi(time.substr(0, colon).c_str()));
        rule->minute = static_cast<uint8_t>(colon == std::string::npos ? 0 : std::atoi(time.c_str() + colon + 1));
    }
    return !time.empty();
}

}  // namespace

namespace kestrin {

int WeekDaylightToDate(const WeekDaylightRule& rule, time_t* out, time_t now)
{
    if (out == nullptr) {
        PrintOut("WeekDaylight_To_DateDaylight Pointer param can't be null.\n");
        return -1;
    }
    struct tm tm;
    if (!LocalTm(now, &tm)) {
        return -3;
    }
    tm.tm_mday = 1;
    tm.tm_mon = rule.month - 1;
    tm.tm_isdst = -1;
    const time_t first = mktime(&tm);
    int w1 = 0;
    const int r = GetDayOfWeekByDate(first, &w1);
    if (r != 0) {
        PrintOut("_Get_DayOfWeek_By_Date failed, error no = %d\n", r);
        return -3;
    }
    tm.tm_mday = 7 * rule.weekOfMonth + rule.dayOfWeek - w1 - 6;
    tm.tm_hour = rule.hour;
    tm.tm_min = rule.minute;
    tm.tm_isdst = -1;
    *out = mktime(&tm);
    return 0;
}

}  // namespace kestrin

extern "C" {

int32_t STDCALL WeekDaylight_To_DateDaylight(WeekDaylightRule rule, time_t* out)
{
    return kestrin::WeekDaylightToDate(rule, out, time(nullptr));
}

int32_t STDCALL DateDaylight_To_WeekDaylight(time_t date, WeekDaylightRule* out)
{
    if (out == nullptr) {
        PrintOut("DateDaylight_To_WeekDaylight Pointer param can't be null.\n");
        return -1;
    }
    struct tm tm;
    if (!LocalTm(date, &tm)) {
        return -3;
    }
    int week = 0;
    int r = GetWeekOfMonthByDate(date, &week);
    if (r != 0) {
        PrintOut("_Get_WeekOfMonth_By_Date failed, error no = %d\n", r);
        return -3;
    }
    int day = 0;
    r = GetDayOfWeekByDate(date, &day);
    if (r != 0) {
        PrintOut("_Get_DayOfWeek_By_Date failed, error no = %d\n", r);
        return -3;
    }
    out->month = static_cast<uint8_t>(tm.tm_mon + 1);
    out->weekOfMonth = static_cast<uint8_t>(week);
    out->dayOfWeek = static_cast<uint8_t>(day);
    out->hour = static_cast<uint8_t>(tm.tm_hour);
    out->minute = static_cast<uint8_t>(tm.tm_min);
    return 0;
}

int32_t STDCALL WeekDaylight_To_PosixTimezoneStr(WeekDaylightTimezone tz, char* out)
{
    if (out == nullptr) {
        PrintOut("WeekDaylight_To_PosixTimezoneStr Pointer param can't be null.\n");
        return -1;
    }
    char base[32];
    const int r = PackageTimezoneString(&tz, base);
    if (r != 0) {
        PrintOut("_Package_Timezone_String failed, error no = %d\n", r);
        return r;
    }
    std::string text = base;
    if (tz.daylight == 1) {
        if (tz.start == nullptr || tz.end == nullptr) {
            PrintOut("Pointer param can't be null.\n");
            return -1;
        }
        text += "," + RuleText(*tz.start) + "," + RuleText(*tz.end);
    }
    if (text.size() >= ONVIF_TZ_TEXT_SIZE) {
        PrintOut("Posix timezone string [%s] is longer than %d bytes.\n", text.c_str(), ONVIF_TZ_TEXT_SIZE - 1);
        return -4;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

int32_t STDCALL PosixTimezoneStr_To_WeekDaylight(const char* text, PosixTimezoneInfo* out)
{
    if (text == nullptr || out == nullptr) {
        PrintOut("PosixTimezoneStr_To_WeekDaylight Pointer param can't be null.\n");
        return -1;
    }
    if (*text == '\0') {
        PrintOut("Posix timezone string can't be empty.\n");
        return -1;
    }
    char base[32] = "";
    char start[16] = "";
    char end[16] = "";
    std::sscanf(text, "%31[^,],%15[^,],%15s", base, start, end);
    if (base[0] == '\0') {
        PrintOut("Posix timezone is empty.\n");
        return -1;
    }
    PosixTimezoneInfo parsed = *out;
    const int r = ParsingTimezoneString(base, &parsed);
    if (r != 0) {
        PrintOut("_Parsing_Timezone_String failed, error no = %d\n", r);
        return -3;
    }
    std::memcpy(out->abbr, parsed.abbr, sizeof out->abbr);
    out->utcOffset = parsed.utcOffset;
    out->hasDst = parsed.hasDst;

    if (std::strlen(start) < 2) {
        PrintOut("Posix start time string [%s] is error.\n", start);
        return 0;
    }
    if (start[0] != 'M') {
        PrintOut("Posix start time string [%s] is not 'M'.\n", start);
        return -2;
    }
    ReadRule(start, &out->start);
    if (std::strlen(end) < 2) {
        PrintOut("Posix end time string [%s] is error.\n", end);
        return 0;
    }
    if (end[0] != 'M') {
        PrintOut("Posix end time string [%s] is not 'M'.\n", end);
        return -2;
    }
    if (!ReadRule(end, &out->end)) {
        out->end.hour = out->start.hour;
        out->end.minute = out->start.minute;
    }
    return 0;
}

}  // extern "C"
