/*
 * Writes the range, speed and frame-rate parts of automatic export names, and tests whether a
 * piece of text has the form of such a part. The writers leave out the joining '_', which the
 * caller adds. The two splitters cut at the last '_', so a caller can peel a name from its end,
 * testing one token at a time. The tests see only the text, so a user's own word of the same form
 * passes too.
 */
#include "app/export/model/OutputNameTokens.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An empty span gives false, which is why isAllDigits rejects an empty string. The caller keeps
// `to` within the string.
bool digitsIn(const std::string& s, size_t from, size_t to)
{
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i) {
        if (!isDigit(s[i]))
            return false;
    }
    return true;
}

// Nothing is checked here: the span must already be known to hold digits. The spans of two or four
// digits read below cannot overflow an int.
int number(const std::string& s, size_t from, size_t count)
{
    int v = 0;
    for (size_t i = from; i < from + count; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

bool isLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool isValidDate(int y, int m, int d)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    const int days = (m == 2 && isLeapYear(y)) ? 29 : kDays[m - 1];
    return d <= days;
}

// x with `decimals` decimals and a '.' whatever the process locale says, so
// that names read the same on every machine.
std::string fixedText(double x, int decimals)
{
    // Fixed notation writes out every integer digit. The largest double has 309 of them, so 400
    // bytes leave ample room for the few decimals asked for.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

std::string stripLeadingZeros(const std::string& s)
{
    size_t i = 0;
    // Stops before the last character, so "000" becomes "0" and not an empty string.
    while (i + 1 < s.size() && s[i] == '0')
        ++i;
    return s.substr(i);
}

} // namespace

std::string rangeToken(const ExportItem& item)
{
    if (item.rangeEnd < item.rangeStart)
        return std::string();
    char buf[32];
    std::snprintf(buf, sizeof(buf), "f%d-%d", item.rangeStart, item.rangeEnd);
    return buf;
}

std::string speedToken(const ExportItem& item, bool enabled)
{
    const float speed = item.uiParams.playbackSpeedFactor;
    // The negated comparison also catches a NaN speed, which gives no token.
    if (!enabled || !(speed > 1.0001f))
        return std::string();
    const double clamped = std::clamp(static_cast<double>(speed), 1.0, 16.0);
    return "s" + fixedText(clamped, 1) + "x";
}

std::string fpsToken(float rate)
{
    double x = rate;
    if (!(x > 0.001) || !std::isfinite(x))
        x = 24.0;
    std::string s = fixedText(x, 3);
    // Three decimals are always present, so this stops at the point at the latest: 30 goes from
    // "30.000" to "30." and then "30", keeping its own zero.
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

std::string lastNameToken(const std::string& name)
{
    const size_t pos = name.rfind('_');
    if (pos == std::string::npos)
        return std::string();
    return name.substr(pos + 1);
}

std::string dropLastNameToken(const std::string& name)
{
    const size_t pos = name.rfind('_');
    if (pos == std::string::npos)
        return std::string();
    return name.substr(0, pos);
}

bool isAllDigits(const std::string& s)
{
    return digitsIn(s, 0, s.size());
}

bool hasKnownMediaExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    // A name that ends in a dot has no extension, but ".dng" alone counts as one.
    if (dot == std::string::npos || dot + 1 >= name.size())
        return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == "krvc" || ext == "dng" || ext == "mp4" || ext == "mov";
}

bool isFormatToken(const std::string& token)
{
    static const char* const kTokens[] = {"krvc", "dng", "h264", "h265",
                                          "prores422hq", "prores422lt", "video"};
    for (const char* t : kTokens) {
        if (token == t)
            return true;
    }
    return false;
}

// Accepts "s2.0x" and "s2x": at most one point, with a digit on both sides, and some digit other
// than zero, so "s0.0x" fails. The 1 to 16 limits of speedToken are not tested.
bool isSpeedToken(const std::string& token)
{
    if (token.size() < 3 || token.front() != 's' || token.back() != 'x')
        return false;
    const std::string mid = token.substr(1, token.size() - 2);
    int dots = 0;
    bool nonZero = false;
    for (size_t i = 0; i < mid.size(); ++i) {
        const char c = mid[i];
        if (c == '.') {
            if (++dots > 1 || i == 0 || i + 1 == mid.size())
                return false;
        } else if (isDigit(c)) {
            if (c != '0')
                nonZero = true;
        } else {
            return false;
        }
    }
    return nonZero;
}

bool isFpsToken(const std::string& token)
{
    if (token.size() < 4 || token.compare(token.size() - 3, 3, "fps") != 0)
        return false;
    // Borrows the number test of speed tokens: "23.976fps" is checked as "s23.976x".
    return isSpeedToken("s" + token.substr(0, token.size() - 3) + "x");
}

bool isRangeToken(const std::string& token)
{
    if (token.size() < 4 || token.front() != 'f')
        return false;
    const size_t dash = token.find('-');
    // At least one character must stand between the 'f' and the first dash, so "f-5-10" is
    // rejected.
    if (dash == std::string::npos || dash < 2 || dash + 1 >= token.size())
        return false;
    const std::string a = token.substr(1, dash - 1);
    const std::string b = token.substr(dash + 1);
    if (!isAllDigits(a) || !isAllDigits(b))
        return false;
    // Compared as text, so that frame numbers of any length cannot overflow. Without leading zeros
    // the longer number is the larger, and equal lengths compare digit by digit: "f7-12" passes,
    // "f12-7" fails.
    const std::string sa = stripLeadingZeros(a);
    const std::string sb = stripLeadingZeros(b);
    if (sa.size() != sb.size())
        return sa.size() < sb.size();
    return sa <= sb;
}

bool isTimestampToken(const std::string& t)
{
    const size_t n = t.size();
    auto sepAt = [&](size_t i) { return i < n && (t[i] == '_' || t[i] == '-'); };
    bool shape = false;
    if ((n == 12 || n == 15 || n == 18) && isAllDigits(t))
        shape = true;
    else if ((n == 13 || n == 16) && sepAt(6) && digitsIn(t, 0, 6) && digitsIn(t, 7, n))
        shape = true;
    else if ((n == 15 || n == 18) && sepAt(8) && digitsIn(t, 0, 8) && digitsIn(t, 9, n))
        shape = true;
    else if (n == 17 && t[6] == '_' && t[13] == '_' && digitsIn(t, 0, 6) && digitsIn(t, 7, 13) &&
             digitsIn(t, 14, 17))
        shape = true;
    if (!shape)
        return false;

    std::string d;
    for (char c : t) {
        if (c != '_' && c != '-')
            d += c;
    }
    // Only a separator after eight digits marks a four-digit year; digits without separators are
    // read with a two-digit one. In "241215_004101123" the month is 12, the day 15 and the time
    // 00:41:01, and the milliseconds may be any digits.
    const bool longDate = n >= 15 && sepAt(8);
    const size_t len = d.size();
    if (longDate) {
        if (len != 14 && len != 17 && len != 20)
            return false;
    } else if (len != 12 && len != 15 && len != 18) {
        return false;
    }
    int year;
    size_t pos;
    if (longDate) {
        year = number(d, 0, 4);
        pos = 4;
    } else {
        year = 1900 + number(d, 0, 2);
        pos = 2;
    }
    if (year == 0)
        return false; // there is no year zero
    const int month = number(d, pos, 2);
    const int day = number(d, pos + 2, 2);
    if (!isValidDate(year, month, day))
        return false;
    pos += 4;
    const int hh = number(d, pos, 2);
    const int mm = number(d, pos + 2, 2);
    const int ss = number(d, pos + 4, 2);
    return hh <= 23 && mm <= 59 && ss <= 59;
}
