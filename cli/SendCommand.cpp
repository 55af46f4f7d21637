#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "cli/CommandInputs.h"
#include "cli/ConnectionOptions.h"
#include "cli/ExchangeOutputs.h"
#include "cli/HistoryOptions.h"
#include "cli/Output.h"
#include "cli/ProfileOption.h"
#include "cli/ServerAddresses.h"
#include "core/HugePageHeap.h"
#include "core/uConfig.h"
#include "transaction/AnswerRows.h"
#include "transaction/PaymentPage.h"
#include "transaction/StartDocument.h"
#include "transaction/TransactionKindNames.h"
#include "transaction/TransactionSend.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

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
    bool recordGiven = false;
    bool raw = false;
    bool json = false;
    std::string iniPath;
    std::string url;
    std::string logPath = TransactionLogFileName;
    std::string certificate;
    bool noSignature = false;
    bool curl = false;
    std::string saveExchange;
    ConnectionOptions connection;
    HistoryOptions history;
};

// What zkt knows before the call: where it goes and what it sends.
struct PreparedSend {
    TTransactionKind kind = tkTransactionIdGeneration;
    NameValueList inputs;
    std::optional<TInputXml> document; // direct road
    std::string url;                   // empty in demo mode
    std::string paymentPage;           // three-party payments over the network
};

bool IsDirect(const SendOptions &options)
{
    return options.road == "direct";
}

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

// The page the window puts on the clipboard: WebCustomerUrl of the INI file
// with the payment's posId, id and language. Without it the send goes on and
// zkt says why there is no address.
std::string PaymentPageAddress(const SendOptions &options, const NameValueList &inputs)
{
    try {
        const ServerConfiguration config = LoadConfiguration(options.iniPath);
        if (config.values.FWebCustomerUrl.empty())
            throw Error("\"" + config.path + "\" has no WebCustomerUrl in [ZAMServer].");
        return CustomerPaymentPageAddress(config.values.FWebCustomerUrl, inputs);
    } catch (const Error &error) {
        std::fprintf(stderr, "zkt: No payment page address: %s\n", error.what());
        return {};
    }
}

// What the merchant server's road cannot honour is refused, never dropped:
// an ignored --demo would send a live payment.
void RequireDirectRoadOptions(const SendOptions &options)
{
    if (IsDirect(options))
        return;
    if (options.demo)
        throw UsageError("--demo answers the direct road only; the indirect road has no demo "
                         "answers and would call the merchant server.");
    RequireNoSigningOptions(options.certificate, options.noSignature);
}

PreparedSend Prepare(const SendOptions &options)
{
    PreparedSend send;
    send.kind = RequireTransactionKind(options.kind);
    if (options.record < 1)
        throw UsageError("--record counts from 1.");
    if (options.recordGiven && send.kind != tkTransactionQuery)
        throw UsageError("--record picks a record of a query's answer; a " +
                         std::string(TransactionKindName(send.kind)) + " answer has one.");
    RequireDirectRoadOptions(options);
    send.inputs = InputRows(send.kind, options.inputsPath, options.settings);
    // Demo answers serve only the direct road, as in the window.
    const bool network = !(options.demo && IsDirect(options));
    if (network) {
        send.url = options.url;
        if (send.url.empty()) {
            const ServerConfiguration config = LoadConfiguration(options.iniPath);
            send.url = IsDirect(options) ? config.MWAccessUrl() : config.KosarixServiceUrl();
        }
        if (send.kind == tkThreePartyPayment)
            send.paymentPage = PaymentPageAddress(options, send.inputs);
    }
    if (IsDirect(options)) {
        send.document = BuildStartDocument(send.kind, send.inputs);
        SignUnlessTurnedOff(*send.document, send.kind, options.certificate, options.noSignature);
    }
    return send;
}

SendOutcome Call(const PreparedSend &send, const SendOptions &options)
{
    const int index = options.record - 1;
    const TransportSettings transport =
        CallSettings(options.connection, send.kind == tkThreePartyPayment);
    if (!IsDirect(options))
        return SendIndirect(send.kind, send.inputs, send.url, index, transport);
    DirectRoadTarget target;
    if (options.demo) {
        target.demoMode = true;
        target.demoFolder = DemoFolderFor(options);
    } else {
        target.url = send.url;
    }
    // The answer's text is shown or saved only on request.
    target.keepAnswerText = options.raw || !options.saveExchange.empty();
    TransactionLog log(options.logPath);
    return SendDirect(send.kind, *send.document, target, index, log, transport);
}

// A three-party payment waits for the buyer: the page's address first, and on
// a terminal a line that counts the seconds.
SendOutcome CallAndWait(const PreparedSend &send, const SendOptions &options)
{
    if (!send.paymentPage.empty())
        std::fprintf(stderr, "Payment page: %s\n", send.paymentPage.c_str());
    CatchInterruptions();
    if (send.paymentPage.empty() || !isatty(STDERR_FILENO))
        return Call(send, options);

    auto answer = std::async(std::launch::async, [&] { return Call(send, options); });
    long seconds = 0;
    while (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
        std::fprintf(stderr, "\rWaiting for the buyer on the payment page: %ld s", ++seconds);
    if (seconds > 0)
        std::fprintf(stderr, "\n");
    return answer.get();
}

void PrintHuman(const SendOutcome &report, const SendOptions &options)
{
    std::string out;
    for (const auto &message : report.messages)
        out += "message: " + LineText(message) + "\n";
    for (std::size_t i = 0; i < report.rows.Count(); ++i)
        out += LineText(report.rows.Name(i)) + "=" + LineText(report.rows.ValueFromIndex(i)) + "\n";
    if (report.kind == tkTransactionQuery)
        out += "record: " + RecordPositionLabel(options.record - 1, report.recordCount) + "\n";
    if (options.raw) {
        if (IsDirect(options)) {
            out += RawSection("start document", report.startDocument);
            out += RawSection("answer document", report.answerDocument);
        }
        out += RawSection(SoapRequestTitle, report.soapRequest);
        out += RawSection(SoapResponseTitle, report.soapResponse);
    }
    Print(out);
}

void PrintJson(const SendOutcome &report, const PreparedSend &send, const SendOptions &options)
{
    nlohmann::ordered_json json;
    json["kind"] = std::string(TransactionKindName(report.kind));
    json["road"] = options.road;
    json["demo"] = options.demo;
    if (IsDirect(options))
        json["instanceId"] = report.instanceId;
    if (!send.paymentPage.empty())
        json["paymentPage"] = send.paymentPage;
    json["messages"] = report.messages;
    nlohmann::ordered_json rows = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < report.rows.Count(); ++i)
        rows[std::string(report.rows.Name(i))] = std::string(report.rows.ValueFromIndex(i));
    json["rows"] = rows;
    if (report.kind == tkTransactionQuery)
        json["record"] = {{"position", report.recordCount == 0 ? 0 : options.record},
                          {"count", report.recordCount}};
    if (options.raw) {
        nlohmann::ordered_json raw;
        if (IsDirect(options)) {
            raw["startDocument"] = report.startDocument;
            raw["answerDocument"] = report.answerDocument;
        }
        raw["soapRequest"] = report.soapRequest;
        raw["soapResponse"] = report.soapResponse;
        json["raw"] = raw;
    }
    cli::PrintJson(json);
}

// A failed send: its own failure first, then what became of its log entry,
// and after Ctrl-C what the bank may have done meanwhile.
int ReportFailure(const SendOutcome &report, const PreparedSend &send, const SendOptions &options)
{
    std::fprintf(stderr, "zkt: %s\n", report.failure->c_str());
    if (report.logFailure)
        std::fprintf(stderr, "zkt: Its failure entry could not be written to the log: %s\n",
                     report.logFailure->c_str());
    const auto interrupted = InterruptionExitCode();
    if (options.json)
        PrintJsonError(interrupted ? InterruptedKind : FailureKind(report.failureClass),
                       *report.failure, interrupted.value_or(1));
    if (!interrupted)
        return 1;
    const std::string id = send.inputs.Value("tranz.azon");
    if (id.empty())
        std::fprintf(stderr, "zkt: The bank may have registered the transaction all the same.\n");
    else
        std::fprintf(stderr,
                     "zkt: The bank may have registered the transaction %s all the same; look "
                     "it up with: zkt send query --set tranz.azon=%s\n",
                     id.c_str(), id.c_str());
    return *interrupted;
}

// A started transaction: its answer, and a log entry that could not be written.
int ReportStarted(const SendOutcome &report, const PreparedSend &send, const SendOptions &options)
{
    if (report.kind == tkTransactionQuery)
        RequireRecord(options.record - 1, report.recordCount);
    if (options.json)
        PrintJson(report, send, options);
    else if (!options.curl)
        PrintHuman(report, options);
    if (report.logFailure) {
        std::fprintf(
            stderr,
            "zkt: The transaction started (the bank's transaction id %s), but its log entry "
            "could not be written: %s\n",
            report.instanceId.c_str(), report.logFailure->c_str());
        return 3;
    }
    return 0;
}

// zkt ends after one send: its answer's document, a node or two for every
// field of every record, is left to the process's exit rather than freed a
// node at a time. A holder that is never destroyed keeps it reachable.
void KeepUntilExit(std::shared_ptr<const void> kept)
{
    static auto *const holder = new std::vector<std::shared_ptr<const void>>;
    holder->push_back(std::move(kept));
}

int RunSend(const SendOptions &options)
{
    // One answer, then the process ends: its tree may take the heap's huge pages.
    UseHugePageHeaps();
    const PreparedSend send = Prepare(options);
    const auto started = std::chrono::steady_clock::now();
    const SendOutcome report = CallAndWait(send, options);
    HistoryRecorderFor(options.history, options.iniPath)
        .Record(history::EntryFromSend(history::SourceSend, send.kind, IsDirect(options),
                                       send.inputs, report,
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started),
                                       InterruptionExitCode().has_value()));
    std::optional<std::string> unwritten;
    try {
        WriteExchangeOutputs(report, {options.curl, options.saveExchange,
                                      options.demo && IsDirect(options), options.iniPath});
    } catch (const Error &error) {
        // A failed or unlogged start is said first: the files matter less.
        if (!report.failure && !report.logFailure)
            throw;
        unwritten = error.what();
    }
    const int status = report.failure ? ReportFailure(report, send, options)
                                      : ReportStarted(report, send, options);
    if (unwritten)
        std::fprintf(stderr, "zkt: %s\n", unwritten->c_str());
    KeepUntilExit(report.answer);
    return status;
}

} // namespace

Command AddSendCommand(CLI::App &app)
{
    auto options = std::make_shared<SendOptions>();
    CLI::App *command =
        app.add_subcommand("send", "Send one transaction, as the window's Elküld button");
    AddKindAndRoadOptions(*command, options->kind, options->road);
    CLI::Option *demo = command->add_flag(
        "--demo", options->demo, "Answer the direct road from the canned demo answers; no network");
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
    CLI::Option *record = command
                              ->add_option("--record", options->record,
                                           "The record of a query answer to show (from 1)")
                              ->type_name("N");
    command->add_flag(
        "--raw", options->raw,
        "Also print the start and answer documents and the SOAP request and response");
    command->add_flag("--json", options->json, "Print one JSON object instead of lines");
    command
        ->add_option("--url", options->url,
                     "The address of the road's server (default: from the INI file)")
        ->excludes(demo);
    command->add_option("--ini", options->iniPath, IniOptionHelp);
    AddProfileOption(*command, options->iniPath);
    command
        ->add_option("--log", options->logPath,
                     "Append the direct road's log entries to FILE (default: ZAMKosarixTool.log "
                     "in the working folder)")
        ->type_name("FILE");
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
    AddConnectionOptions(*command, options->connection);
    AddHistoryOptions(*command, options->history);
    demoDir->needs(demo);
    demoName->needs(demo);
    command->footer(
        "The direct road builds and signs the start document, calls startWorkflowSynch (or takes\n"
        "the demo answer) and appends an entry to the log. The indirect road calls the merchant\n"
        "server's typed operation. zkt prints the message codes (one a line) and the answer rows,\n"
        "and for a query the record position \"i / n\"; control characters in them show as \\xNN.\n"
        "A three-party payment prints the payment page's address on stderr first, then waits.\n"
        "Exit status: 0 when the transaction was started and answered, 1 when the work failed, 2\n"
        "for a usage error, 3 when the transaction started but its log entry could not be\n"
        "written, 130 after Ctrl-C (the transfer is aborted; the bank may have registered it).");
    return {command, [options, record] {
                options->recordGiven = record->count() > 0;
                return RunSend(*options);
            }};
}

} // namespace zkt::cli
