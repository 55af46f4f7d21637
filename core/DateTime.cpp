#include "core/DateTime.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

namespace zkt {

std::string FormatDateTime(std::string_view pattern, std::chrono::system_clock::time_point moment)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    // localtime_r takes glibc's time-zone lock every time, which threads that
    // format many times a second (the sandbox's) wait for: a thread converts
    // each second once.
    thread_local bool converted = false;
    thread_local std::time_t convertedSeconds = 0;
    thread_local std::tm local{};
    if (!converted || convertedSeconds != seconds) {
        localtime_r(&seconds, &local);
        converted = true;
        convertedSeconds = seconds;
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count() %
        1000;
    return FormatDateTime(pattern, local, static_cast<int>(milliseconds));
}

namespace {

// A pattern character becomes at most this many characters: a field of two
// ("mm") at most 11, those of a negative int.
constexpr std::size_t MostPerCharacter = 6;

enum class Field { Year, Milliseconds, MonthOrMinute, Day, Hour, Minute, Second };

struct Token {
    std::string_view text;
    Field field;
};

// "mm" is the month, or the minutes right after the hours.
constexpr Token Tokens[] = {
    {"yyyy", Field::Year}, {"zzz", Field::Milliseconds}, {"mm", Field::MonthOrMinute},
    {"dd", Field::Day},    {"hh", Field::Hour},          {"nn", Field::Minute},
    {"ss", Field::Second},
};

// Writes the moment by the pattern at out, which has room for
// MostPerCharacter characters a pattern character; returns the end.
char *WriteDateTime(char *out, std::string_view pattern, const std::tm &local, int milliseconds)
{
    bool afterHour = false;
    const auto put = [&out](int value, int digits) {
        char buffer[16];
        std::size_t length = 0;
        if (value < 0) {
            length = static_cast<std::size_t>(
                std::snprintf(buffer, sizeof buffer, "%0*d", digits, value));
        } else {
            length = static_cast<std::size_t>(
                std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
            for (auto pad = static_cast<std::size_t>(digits); pad > length; --pad)
                *out++ = '0';
        }
        std::memcpy(out, buffer, length);
        out += length;
    };
    for (std::size_t i = 0; i < pattern.size();) {
        const std::string_view rest = pattern.substr(i);
        const auto token = std::find_if(std::begin(Tokens), std::end(Tokens), [&](const Token &t) {
            return t.text[0] == rest[0] && rest.starts_with(t.text);
        });
        if (token == std::end(Tokens)) {
            *out++ = pattern[i++];
            continue;
        }
        i += token->text.size();
        switch (token->field) {
        case Field::Year:
            put(local.tm_year + 1900, 4);
            break;
        case Field::Milliseconds:
            put(milliseconds, 3);
            break;
        case Field::MonthOrMinute:
            put(afterHour ? local.tm_min : local.tm_mon + 1, 2);
            break;
        case Field::Day:
            put(local.tm_mday, 2);
            break;
        case Field::Hour:
            put(local.tm_hour, 2);
            break;
        case Field::Minute:
            put(local.tm_min, 2);
            break;
        case Field::Second:
            put(local.tm_sec, 2);
            break;
        }
        if (token->field != Field::Milliseconds && token->field != Field::Day &&
            token->field != Field::Second)
            afterHour = token->field == Field::Hour;
    }
    return out;
}

} // namespace

std::string FormatDateTime(std::string_view pattern, const std::tm &local, int milliseconds)
{
    // The sandbox tells the time a few times a request: a short pattern is
    // written on the stack and made a string once.
    constexpr std::size_t Short = 40;
    if (pattern.size() <= Short) {
        char buffer[Short * MostPerCharacter];
        return std::string(buffer, WriteDateTime(buffer, pattern, local, milliseconds));
    }
    std::string text(pattern.size() * MostPerCharacter, '\0');
    text.resize(static_cast<std::size_t>(WriteDateTime(text.data(), pattern, local, milliseconds) -
                                         text.data()));
    return text;
}

std::string FormatNow(std::string_view pattern)
{
    return FormatDateTime(pattern, std::chrono::system_clock::now());
}

} // namespace zkt
