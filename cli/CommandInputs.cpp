/*
 * Builds the grid of name=value rows a transaction starts from and declares the command-line
 * options that commands sending one kind share. InputRows takes the default rows or the rows read
 * from a file or standard input, lays each setting over them in turn, and only then checks the
 * result. Text problems the user can correct on the command line end in a UsageError, while an
 * unreadable file or bad UTF-8 ends in a plain Error. The Add... functions bind options to the
 * caller's variables, which therefore have to outlive the parse.
 */
#include "cli/CommandInputs.h"

#include "cli/Command.h"
#include "core/Text.h"
#include "transaction/InputChecks.h"
#include "transaction/TransactionKindNames.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace zkt::cli {

TTransactionKind RequireTransactionKind(const std::string &text)
{
    const auto kind = ParseTransactionKind(text);
    if (!kind)
        throw UsageError("Unknown transaction kind \"" + text + "\"; use " +
                         TransactionKindChoices() + ".");
    return *kind;
}

namespace {

std::string ReadAll(const std::string &path)
{
    if (path == "-") {
        std::ostringstream content;
        content << std::cin.rdbuf();
        return content.str();
    }
    // A folder reads as nothing at all and would send an empty document; a
    // pipe (as from <(...)) is read like a file.
    struct stat status {};
    // A failed stat is let through on purpose: the open below then fails too and reports the
    // system's reason, such as a missing file.
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode))
        throw UsageError("--inputs \"" + path + "\" is not a file; give a file of name=value " +
                         "lines, or - for standard input.");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw Error("Cannot read input file \"" + path + "\": " + std::strerror(errno));
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad())
        throw Error("Cannot read input file \"" + path + "\": " + std::strerror(errno));
    return content.str();
}

NameValueList ReadInputLines(const std::string &path)
{
    const std::string all = ReadAll(path);
    // This is a view into all, so all has to stay alive and unchanged while content is in use.
    std::string_view content = all;
    // Editors put a byte order mark first; it is no part of the first name.
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    const auto lines = SplitLines(content);
    const std::string source = path == "-" ? std::string("standard input") : "\"" + path + "\"";
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!IsValidUtf8(lines[i]))
            throw Error("Line " + std::to_string(i + 1) + " of " + source +
                        " is not valid UTF-8 text.");
    return NameValueList(lines);
}

std::string RowNames(const NameValueList &rows)
{
    std::string names;
    for (std::size_t i = 0; i < rows.Count(); ++i) {
        if (i > 0)
            names += ", ";
        names += rows.Name(i);
    }
    return names;
}

// Splits at the first equals sign, so a value may hold more of them: "a=b=c" sets row a to "b=c".
// The name has to match an existing row; a setting never adds one, and the error lists the names
// to choose from.
void ApplySetting(NameValueList &rows, const std::string &setting)
{
    const auto separator = setting.find('=');
    if (separator == std::string::npos)
        throw UsageError("--set needs NAME=VALUE, got \"" + setting + "\".");
    const std::string_view name = std::string_view(setting).substr(0, separator);
    const auto index = rows.IndexOfName(name);
    if (!index)
        throw UsageError("No input row named \"" + std::string(name) +
                         "\". The rows are: " + RowNames(rows) + ".");
    // For "NAME=" the start equals the length of the text, which substr accepts, and the value is
    // empty.
    rows.SetValueFromIndex(*index, std::string_view(setting).substr(separator + 1));
}

} // namespace

NameValueList InputRows(TTransactionKind kind, const std::string &inputsPath,
                        const std::vector<std::string> &settings)
{
    NameValueList rows = inputsPath.empty() ? DefaultInputRows(kind) : ReadInputLines(inputsPath);
    // Settings apply in the order given, so of two for the same row the last one stands. The check
    // comes after them all, which lets a setting replace a value from the file that would have
    // been refused.
    for (const auto &setting : settings)
        ApplySetting(rows, setting);
    if (const auto problem = InputRowsProblem(kind, rows))
        throw UsageError(*problem);
    return rows;
}

void AddKindAndRoadOptions(CLI::App &command, std::string &kind, std::string &road)
{
    command.add_option("KIND", kind, "Transaction kind: " + TransactionKindChoices())->required();
    command
        .add_option("--road", road, "direct (middleware, default) or indirect (merchant server)")
        ->check(CLI::IsMember({"direct", "indirect"}));
}

void AddSigningOptions(CLI::App &command, std::string &certificate, bool &noSignature)
{
    // The option is kept so that the flag below can exclude it: the parser then refuses a
    // certificate together with sending unsigned.
    CLI::Option *certificateOption =
        command
            .add_option("--certificate", certificate,
                        "Direct road: sign with the first certificate whose subject contains NAME")
            ->type_name("NAME");
    command.add_flag("--no-signature", noSignature, "Direct road: send unsigned")
        ->excludes(certificateOption);
}

void RequireNoSigningOptions(const std::string &certificate, bool noSignature)
{
    if (!certificate.empty() || noSignature)
        throw UsageError(std::string(noSignature ? "--no-signature" : "--certificate") +
                         " applies to the direct road only; the indirect road sends no "
                         "signature.");
}

} // namespace zkt::cli
