/*
 * Keeps whole lines and splits them at the first "=" on each request, so a line without one is
 * stored unchanged and reads as an empty name with an empty value. Value and Contains both rest on
 * IndexOfName, a linear scan. Text joins with CR LF even where FromText split on a bare LF.
 */
#include "core/NameValueList.h"

#include "core/Text.h"

namespace zkt {

NameValueList::NameValueList(std::vector<std::string> lines) : FLines(std::move(lines)) {}

NameValueList NameValueList::FromText(std::string_view text)
{
    return NameValueList(SplitLines(text));
}

std::string_view NameValueList::NameOfLine(std::string_view line)
{
    const auto separator = line.find('=');
    return separator == std::string_view::npos ? std::string_view{} : line.substr(0, separator);
}

std::string_view NameValueList::ValueOfLine(std::string_view line)
{
    const auto separator = line.find('=');
    return separator == std::string_view::npos ? std::string_view{} : line.substr(separator + 1);
}

std::optional<std::size_t> NameValueList::IndexOfName(std::string_view name) const
{
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (SameText(NameOfLine(FLines[i]), name))
            return i;
    return std::nullopt;
}

std::string NameValueList::Value(std::string_view name) const
{
    const auto index = IndexOfName(name);
    // An absent name and an empty value look the same here; Contains tells them apart.
    return index ? std::string(ValueFromIndex(*index)) : std::string();
}

void NameValueList::Add(std::string_view name, std::string_view value)
{
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).append("=").append(value);
    FLines.push_back(std::move(line));
}

void NameValueList::SetValueFromIndex(std::size_t index, std::string_view value)
{
    std::string &line = FLines.at(index);
    // NameOfLine gives a view into line itself, so the new text is built in full before it
    // replaces the old.
    line = std::string(NameOfLine(line)) + "=" + std::string(value);
}

std::string NameValueList::Text() const
{
    std::string text;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += FLines[i];
    }
    return text;
}

} // namespace zkt
