/*
 * Turns CSV text into one set of variables per data row. LoadDataRows reads the file and passes
 * its text to ParseDataRows, which has Records split it into values and then checks the header
 * names and the length of each row. Records keep the line they start on, so that an error can
 * point into the file even when quoted values span several lines.
 */
#include "scenario/DataRows.h"

#include <regex>

namespace zkt::scenario {

namespace {

struct Record {
    int line = 0; // where it starts
    std::vector<std::string> values;
};

std::vector<Record> Records(std::string_view csv, const std::string &file)
{
    if (csv.starts_with("\xEF\xBB\xBF")) // a spreadsheet's byte order mark
        csv.remove_prefix(3);
    std::vector<Record> records;
    Record record{1, {}};
    std::string value;
    bool quoted = false;
    int line = 1;
    // Closes the current value and record. The line count must be raised before the call, since
    // the next record takes its starting line from it.
    const auto endRecord = [&] {
        record.values.push_back(std::move(value));
        value.clear();
        // Blank lines separate nothing.
        if (record.values.size() > 1 || !record.values.front().empty())
            records.push_back(std::move(record));
        record = Record{line, {}};
    };
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote character, and the index skips
            // its partner; a single one ends the quoted part.
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"')
                value += csv[++i];
            else if (c == '"')
                quoted = false;
            else
                value += c;
            line += c == '\n' ? 1 : 0;
        } else if (c == '"' && value.empty()) {
            quoted = true;
        } else if (c == ',') {
            record.values.push_back(std::move(value));
            value.clear();
        } else if (c == '\n' || c == '\r') {
            // Takes CR LF as one line break, so that Windows files do not count lines twice.
            if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n')
                ++i;
            ++line;
            endRecord();
        } else {
            value += c;
        }
    }
    if (quoted)
        throw ScenarioError(file + ":" + std::to_string(record.line) +
                            ": A quoted value has no closing quote.");
    // The last line may lack a line break. Text ending in "1," still gives two values, the second
    // one empty, because record.values is no longer empty.
    if (!value.empty() || !record.values.empty())
        endRecord();
    return records;
}

} // namespace

std::vector<Variables> ParseDataRows(const std::string &csv, const std::string &file)
{
    const std::vector<Record> records = Records(csv, file);
    // The header alone is not enough: without a row there would be nothing to run.
    if (records.size() < 2)
        throw ScenarioError(file + ": A data file needs a line of variable names and a row of "
                                   "values at least.");
    // Static, so the pattern is compiled on the first call only.
    static const std::regex name("[A-Za-z_][A-Za-z0-9_.-]*");
    const auto &names = records.front().values;
    for (const auto &column : names)
        if (!std::regex_match(column, name))
            throw ScenarioError(file + ":1: \"" + column +
                                "\" is no variable name: a letter or \"_\", then letters, "
                                "digits, \"_\", \".\" or \"-\".");
    std::vector<Variables> rows;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Record &record = records[i];
        // Short rows are refused rather than filled up, so a forgotten comma cannot shift values
        // to the wrong variable; this also makes the index into record.values below valid.
        if (record.values.size() != names.size())
            throw ScenarioError(file + ":" + std::to_string(record.line) + ": " +
                                std::to_string(record.values.size()) + " values for " +
                                std::to_string(names.size()) + " variables.");
        Variables row;
        for (std::size_t j = 0; j < names.size(); ++j)
            row[names[j]] = record.values[j];
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<Variables> LoadDataRows(const std::string &path)
{
    return ParseDataRows(ReadRunFile(path, "data file"), path);
}

} // namespace zkt::scenario
