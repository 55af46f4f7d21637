#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "cli/CommandInputs.h"
#include "core/Text.h"
#include "core/uTransformator.h"
#include "signature/uDigitalSignature.h"
#include "transaction/StartDocument.h"
#include "transaction/TransactionKindNames.h"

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

int RunStartDocument(const StartDocumentOptions &options)
{
    const auto kind = RequireTransactionKind(options.kind);

    const NameValueList rows = InputRows(kind, options.inputsPath, options.settings);

    TInputXml document = BuildStartDocument(kind, rows);
    SignUnlessTurnedOff(document, kind, options.certificate, options.noSignature);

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
        "certificate of zkt certificates (or the one --certificate names); unsigned, with a word\n"
        "on stderr, when the certificate database (ZKT_CERT_DB, else ~/.pki/nssdb) cannot be\n"
        "opened or has none. A protected database asks for its password on the terminal, or\n"
        "takes it from ZKT_CERT_DB_PASSWORD. The output is the document's exact bytes\n"
        "(ISO-8859-2, CR LF).\n\n"
        "Example: zkt start-document two-party --set osszeg=2500 --set nyelvkod=en");
    return {command, [options] { return RunStartDocument(*options); }};
}

} // namespace zkt::cli
