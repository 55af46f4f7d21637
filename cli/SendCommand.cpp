#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "cli/CommandInputs.h"
#include "cli/ExchangeOutputs.h"
#include "cli/ServerAddresses.h"
#include "core/uConfig.h"
#include "transaction/AnswerRows.h"
#include "transaction/StartDocument.h"
#include "transaction/TransactionKindNames.h"
#include "transaction/TransactionSend.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zkt::cli {

namespace {

struct SendOptions {
    std::string kind;
    std::string road = "direct";
    bool demo = false;
    std::string demoDir;
    std::string demoName;
    std::vector<std::string> settings;
    std::string inputsPath;
    int record = 1;
    bool raw = false;
    bool json = false;
    std::string iniPath;
    std::string certificate;
    bool noSignature = false;
    bool curl = false;
    std::string saveExchange;
};

std::string DemoFolderFor(const SendOptions &options)
{
    std::vector<std::string> parameters;
    if (!options.demoDir.empty())
        parameters.push_back("-demoDir=" + options.demoDir);
    else if (!options.demoName.empty())
        parameters.push_back("-demoName=" + options.demoName);
    return DemoFolder(parameters, ExecutablePath());
}

void RequireRecord(int index, std::size_t count)
{
    if (count > 0 && static_cast<std::size_t>(index) >= count)
        throw Error("--record " + std::to_string(index + 1) + ": the answer holds " +
                    std::to_string(count) + " records.");
}

SendOutcome Send(TTransactionKind kind, const NameValueList &inputs, const SendOptions &options)
{
    const int index = options.record - 1;
    SendOutcome outcome;
    if (options.road == "direct") {
        TInputXml document = BuildStartDocument(kind, inputs);
        if (!options.noSignature)
            SignWithCertificate(document, kind, options.certificate, DatabasePassword);
        DirectRoadTarget target;
        if (options.demo) {
            target.demoMode = true;
            target.demoFolder = DemoFolderFor(options);
        } else {
            target.url = MWAccessUrl(LoadConfiguration(options.iniPath));
        }
        TransactionLog log;
        outcome = SendDirect(kind, document, target, index, log);
    } else {
        outcome = SendIndirect(kind, inputs, KosarixServiceUrl(LoadConfiguration(options.iniPath)),
                               index);
    }
    WriteExchangeOutputs(outcome, {options.curl, options.saveExchange,
                                   options.demo && options.road == "direct", options.iniPath});
    if (outcome.failure)
        throw Error(*outcome.failure);
    if (kind == tkTransactionQuery)
        RequireRecord(index, outcome.recordCount);
    return outcome;
}

void Print(const std::string &text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw Error(std::string("Cannot write the answer: ") + std::strerror(errno));
}

void PrintHuman(const SendOutcome &report, const SendOptions &options)
{
    std::string out;
    for (const auto &message : report.messages)
        out += "message: " + message + "\n";
    for (const auto &line : report.rows.Lines())
        out += line + "\n";
    if (report.kind == tkTransactionQuery)
        out += "record: " + RecordPositionLabel(options.record - 1, report.recordCount) + "\n";
    if (options.raw) {
        const auto section = [&out](const char *title, const std::string &text) {
            out += std::string("--- ") + title + " ---\n" + text;
            if (!text.empty() && text.back() != '\n')
                out += "\n";
        };
        if (options.road == "direct") {
            section("start document", report.startDocument);
            section("answer document", report.answerDocument);
        }
        section("SOAP request", report.soapRequest);
        section("SOAP response", report.soapResponse);
    }
    Print(out);
}

void PrintJson(const SendOutcome &report, const SendOptions &options)
{
    nlohmann::ordered_json json;
    json["kind"] = std::string(TransactionKindName(report.kind));
    json["road"] = options.road;
    json["demo"] = options.demo;
    if (options.road == "direct")
        json["instanceId"] = report.instanceId;
    json["messages"] = report.messages;
    nlohmann::ordered_json rows = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < report.rows.Count(); ++i)
        rows[std::string(report.rows.Name(i))] = std::string(report.rows.ValueFromIndex(i));
    json["rows"] = rows;
    if (report.kind == tkTransactionQuery)
        json["record"] = {{"position", report.recordCount == 0 ? 0 : options.record},
                          {"count", report.recordCount}};
    if (options.raw) {
        // The SOAP texts are bytes as they travelled; the dump below replaces
        // whatever in them is not UTF-8.
        nlohmann::ordered_json raw;
        if (options.road == "direct") {
            raw["startDocument"] = report.startDocument;
            raw["answerDocument"] = report.answerDocument;
        }
        raw["soapRequest"] = report.soapRequest;
        raw["soapResponse"] = report.soapResponse;
        json["raw"] = raw;
    }
    Print(json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// What the merchant server's road cannot honour is refused, never dropped:
// an ignored --demo would send a live payment.
void RequireDirectRoadOptions(const SendOptions &options)
{
    if (options.road != "indirect")
        return;
    if (options.demo)
        throw UsageError("--demo answers the direct road only; the indirect road has no demo "
                         "answers and would call the merchant server.");
    if (!options.certificate.empty() || options.noSignature)
        throw UsageError(std::string(options.noSignature ? "--no-signature" : "--certificate") +
                         " applies to the direct road only; the indirect road sends no "
                         "signature.");
}

int RunSend(SendOptions options)
{
    const TTransactionKind kind = RequireTransactionKind(options.kind);
    if (options.record < 1)
        throw UsageError("--record counts from 1.");
    RequireDirectRoadOptions(options);
    const NameValueList inputs = InputRows(kind, options.inputsPath, options.settings);
    const SendOutcome report = Send(kind, inputs, options);
    if (options.json)
        PrintJson(report, options);
    else if (!options.curl)
        PrintHuman(report, options);
    if (std::fflush(stdout) != 0)
        throw Error(std::string("Cannot write the answer: ") + std::strerror(errno));
    return 0;
}

} // namespace

Command AddSendCommand(CLI::App &app)
{
    auto options = std::make_shared<SendOptions>();
    CLI::App *command =
        app.add_subcommand("send", "Send one transaction, as the window's Elküld button");
    command->add_option("KIND", options->kind, "Transaction kind: " + TransactionKindChoices())
        ->required();
    command
        ->add_option("--road", options->road,
                     "direct (middleware, default) or indirect (merchant server)")
        ->check(CLI::IsMember({"direct", "indirect"}));
    command->add_flag("--demo", options->demo,
                      "Answer the direct road from the canned demo answers; no network");
    CLI::Option *demoDir = command
                               ->add_option("--demo-dir", options->demoDir,
                                            "The folder of the demo answers (as -demoDir=)")
                               ->type_name("DIR");
    CLI::Option *demoName =
        command
            ->add_option("--demo-name", options->demoName,
                         "The demo answers in demoXml/NAME beside zkt (as -demoName=)")
            ->type_name("NAME")
            ->excludes(demoDir);
    command
        ->add_option("--set", options->settings,
                     "Replace the value of the input row NAME (any case); repeatable")
        ->type_name("NAME=VALUE");
    command
        ->add_option(
            "--inputs", options->inputsPath,
            "Replace all input rows with the name=value lines of FILE (- for standard input)")
        ->type_name("FILE|-");
    command
        ->add_option("--record", options->record, "The record of a query answer to show (from 1)")
        ->type_name("N");
    command->add_flag(
        "--raw", options->raw,
        "Also print the start and answer documents and the SOAP request and response");
    command->add_flag("--json", options->json, "Print one JSON object instead of lines");
    command->add_option("--ini", options->iniPath, IniOptionHelp);
    command
        ->add_flag("--curl", options->curl,
                   "Print, in place of the answer, a curl command that posts the request again "
                   "(with --demo: the request a start would have sent)")
        ->excludes("--json")
        ->excludes("--raw");
    command
        ->add_option("--save-exchange", options->saveExchange,
                     "Write the SOAP request and response (direct road: also the start and answer "
                     "documents) into DIR, as the window's Mentés… does")
        ->type_name("DIR");
    AddSigningOptions(*command, options->certificate, options->noSignature);
    demoDir->needs(command->get_option("--demo"));
    demoName->needs(command->get_option("--demo"));
    command->footer(
        "The direct road builds and signs the start document, calls startWorkflowSynch (or takes\n"
        "the demo answer) and appends an entry to ZAMKosarixTool.log in the working folder. The\n"
        "indirect road calls the merchant server's typed operation. zkt prints the message codes\n"
        "and the answer rows, and for a query the record position \"i / n\".\n"
        "Exit status 0 when the transaction was started and answered.");
    return {command, [options] { return RunSend(*options); }};
}

} // namespace zkt::cli
