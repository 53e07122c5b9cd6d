// SPDX-License-Identifier: MIT
#include "FileTime.h"

namespace {

constexpr int64_t kIntervalsPerMillisecond = 10000;
constexpr int64_t kIntervalsPerDay = 864000000000;
// Days from 0000-03-01 (proleptic Gregorian) to 1601-01-01.
constexpr int64_t kDaysTo1601 = 584694;

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 0000-03-01; counting years from March puts the leap day last in the year.
int64_t daysFromCivil(int64_t year, int month, int day) {
    // January and February belong to the year before, so 2001-01-15 is counted in year 2000.
    year -= month <= 2;
    const int64_t era = year / 400;
    const int64_t yearOfEra = year - era * 400;
    // The month becomes 0 for March through 11 for February, and (153 * m + 2) / 5 is the number
    // of days before it: 31 for April (m = 1), 61 for May (m = 2).
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

} // namespace

bool fileTimeFromSystemTime(const perf::SYSTEMTIME &st, int64_t &fileTime) {
    // The month has to pass before daysInMonth uses it as a table index; the short-circuit
    // guarantees that. wDayOfWeek is not checked.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > daysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
        st.wSecond > 59 || st.wMilliseconds > 999) {
        return false;
    }
    // 1601-01-01 gives 0: era 4 contributes 584388 days and January's offset 306, together
    // kDaysTo1601.
    const int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay) - kDaysTo1601;
    const int64_t milliseconds =
        ((int64_t{st.wHour} * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    fileTime = days * kIntervalsPerDay + milliseconds * kIntervalsPerMillisecond;
    return true;
}

perf::SYSTEMTIME systemTimeFromFileTime(int64_t fileTime) {
    const int64_t days = fileTime / kIntervalsPerDay;
    // The division drops whatever is finer than a millisecond, so a round trip can lose up to 9999
    // intervals.
    int64_t rest = (fileTime % kIntervalsPerDay) / kIntervalsPerMillisecond;

    // Inverse of daysFromCivil.
    const int64_t z = days + kDaysTo1601;
    const int64_t era = z / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. On the last day of an era,
    // 146096, the final term matters: 145999 / 365 is 399, where 146000 would give year 400.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Day 306 gives mp 10 and day 1, which is 1 January; the year then goes up by one to undo the
    // shift.
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2);

    perf::SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    // 1601-01-01 was a Monday; Sunday is 0.
    st.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    st.wMilliseconds = static_cast<uint16_t>(rest % 1000);
    rest /= 1000;
    st.wSecond = static_cast<uint16_t>(rest % 60);
    rest /= 60;
    st.wMinute = static_cast<uint16_t>(rest % 60);
    st.wHour = static_cast<uint16_t>(rest / 60);
    return st;
}
