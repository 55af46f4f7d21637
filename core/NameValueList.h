#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// An ordered list of "name=value" lines: the name is the text before the first
// "=", the value everything after it. Grids, name maps and INI sections share
// this form; names are looked up without regard to case, first match wins.
class NameValueList {
  public:
    NameValueList() = default;
    explicit NameValueList(std::vector<std::string> lines);

    // Lines separated by CR LF (or LF); a trailing line break adds no line.
    static NameValueList FromText(std::string_view text);

    static std::string_view NameOfLine(std::string_view line);
    static std::string_view ValueOfLine(std::string_view line);

    std::size_t Count() const { return FLines.size(); }
    bool Empty() const { return FLines.empty(); }
    const std::vector<std::string> &Lines() const { return FLines; }
    const std::string &Line(std::size_t index) const { return FLines.at(index); }

    std::string_view Name(std::size_t index) const { return NameOfLine(Line(index)); }
    std::string_view ValueFromIndex(std::size_t index) const { return ValueOfLine(Line(index)); }

    std::optional<std::size_t> IndexOfName(std::string_view name) const;
    bool Contains(std::string_view name) const { return IndexOfName(name).has_value(); }
    // The value of the first line of that name; empty when there is none.
    std::string Value(std::string_view name) const;

    void Add(std::string line) { FLines.push_back(std::move(line)); }
    void Add(std::string_view name, std::string_view value);
    void SetValueFromIndex(std::size_t index, std::string_view value);

    // The lines joined by CR LF, with no break after the last one.
    std::string Text() const;

    friend bool operator==(const NameValueList &, const NameValueList &) = default;

  private:
    std::vector<std::string> FLines;
};

} // namespace zkt
