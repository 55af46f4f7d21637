#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "cli/TransactionKindArgument.h"
#include "core/Text.h"
#include "core/uTransformator.h"
#include "signature/uDigitalSignature.h"
#include "transaction/StartDocument.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

namespace zkt::cli {

namespace {

struct StartDocumentOptions {
    std::string kind;
    std::vector<std::string> settings;
    std::string inputsPath;
    std::string certificate;
    bool noSignature = false;
};

std::string ReadAll(const std::string &path)
{
    if (path == "-") {
        std::ostringstream content;
        content << std::cin.rdbuf();
        return content.str();
    }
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
    const std::string content = ReadAll(path);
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
    rows.SetValueFromIndex(*index, std::string_view(setting).substr(separator + 1));
}

// Without a name, the first listed certificate signs, as in the window; with
// no certificate at all the document stays unsigned.
void Sign(TInputXml &document, TTransactionKind kind, const std::string &certificate)
{
    std::string failure;
    const auto names = ListSigningCertificates(&failure);
    if (!certificate.empty() && !failure.empty())
        throw Error("Cannot open " + CertificateDatabaseDescription() + ": " + failure);
    const std::string name = certificate.empty() && !names.empty() ? names.front() : certificate;
    if (name.empty())
        return;
    // The window would send an empty signature; a name typed here that matches
    // nothing is a mistake worth stopping for.
    if (SignStartDocument(document, kind, name, DatabasePassword).empty())
        throw Error("No certificate with a private key whose subject contains \"" + name +
                    "\" in " + CertificateDatabaseDescription() + ".");
}

int RunStartDocument(const StartDocumentOptions &options)
{
    const auto kind = ParseTransactionKind(options.kind);
    if (!kind)
        throw UsageError("Unknown transaction kind \"" + options.kind + "\"; use " +
                         TransactionKindChoices() + ".");

    NameValueList rows =
        options.inputsPath.empty() ? DefaultInputRows(*kind) : ReadInputLines(options.inputsPath);
    for (const auto &setting : options.settings)
        ApplySetting(rows, setting);

    TInputXml document = BuildStartDocument(*kind, rows);
    if (!options.noSignature)
        Sign(document, *kind, options.certificate);

    const std::string text = document.Text();
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw Error(std::string("Cannot write the document: ") + std::strerror(errno));
    return 0;
}

} // namespace

Command AddStartDocumentCommand(CLI::App &app)
{
    auto options = std::make_shared<StartDocumentOptions>();
    CLI::App *command = app.add_subcommand(
        "start-document", "Print the workflow start document of a transaction kind");
    command->add_option("KIND", options->kind, "Transaction kind: " + TransactionKindChoices())
        ->required();
    command
        ->add_option("--set", options->settings,
                     "Replace the value of the input row NAME (any case); repeatable")
        ->type_name("NAME=VALUE");
    command
        ->add_option("--inputs", options->inputsPath,
                     "Replace all input rows with the name=value lines of FILE (- for "
                     "standard input; UTF-8, LF or CR LF)")
        ->type_name("FILE|-");
    CLI::Option *certificate =
        command
            ->add_option("--certificate", options->certificate,
                         "Sign with the first certificate whose subject contains NAME (any "
                         "case); see zkt certificates")
            ->type_name("NAME");
    command->add_flag("--no-signature", options->noSignature, "Leave the document unsigned")
        ->excludes(certificate);
    command->footer(
        "The document is built as the window builds it for the direct road: the kind's input\n"
        "rows under their workflow variable names, then isClientCode=KOSARIX, then\n"
        "isClientSignature, the signature of the kind's signed values made with the first\n"
        "certificate of zkt certificates (or the one --certificate names); unsigned when the\n"
        "certificate database (ZKT_CERT_DB, else ~/.pki/nssdb) has none. A protected database\n"
        "asks for its password on the terminal, or takes it from ZKT_CERT_DB_PASSWORD. The\n"
        "output is the document's exact bytes (ISO-8859-2, CR LF).\n\n"
        "Example: zkt start-document two-party --set osszeg=2500 --set nyelvkod=en");
    return {command, [options] { return RunStartDocument(*options); }};
}

} // namespace zkt::cli
