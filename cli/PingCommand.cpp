/*
 * Pings one of two servers through a SOAP proxy whose transport keeps the texts exchanged. The
 * address comes from --url or else from the INI file, and the same choice of server picks the
 * status texts, the fault types and the service called. Progress and failure lines go to stderr,
 * the answer to standard output as plain lines or one JSON object. A failed ping is rethrown to
 * the caller after its lines are printed.
 */
#include "cli/Command.h"
#include "cli/ConnectionOptions.h"
#include "cli/Output.h"
#include "cli/ProfileOption.h"
#include "cli/ServerAddresses.h"
#include "services/uHTTPReqRespLogger.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "transaction/StatusTexts.h"

#include <cstdio>

namespace zkt::cli {

namespace {

struct PingOptions {
    std::string server;
    std::string url;
    std::string iniPath;
    bool raw = false;
    bool json = false;
    ConnectionOptions connection;
};

struct PingTexts {
    std::string_view running;
    std::string_view succeeded;
};

// The status texts the window shows for each server.
constexpr PingTexts MWAccessPingTexts = {MWAccessPingRunningText, MWAccessPingSucceededText};
constexpr PingTexts KosarixPingTexts = {KosarixPingRunningText, KosarixPingSucceededText};

std::string Exchange(const THTTPReqRespLogger &transport)
{
    return RawSection(SoapRequestTitle, transport.RequestText()) +
           RawSection(SoapResponseTitle, transport.ResponseText());
}

void PrintSuccess(const PingOptions &options, const std::string &url, const PingTexts &texts,
                  const THTTPReqRespLogger &capture)
{
    if (!options.json) {
        Print(std::string(texts.succeeded) + "\n" + (options.raw ? Exchange(capture) : ""));
        return;
    }
    nlohmann::ordered_json json;
    json["server"] = options.server;
    json["url"] = url;
    json["status"] = std::string(texts.succeeded);
    // Inner lists of a string and a value make the JSON library build an object here, not an array
    // of arrays.
    if (options.raw)
        json["raw"] = {{"soapRequest", capture.RequestText()},
                       {"soapResponse", capture.ResponseText()}};
    PrintJson(json);
}

int RunPing(const PingOptions &options)
{
    // The option's check lets through "mw" and "merchant" alone, so whatever is not "mw" is the
    // merchant server.
    const bool bank = options.server == "mw";
    std::string url = options.url;
    // With --url no INI file is read, so a ping then works without one.
    if (url.empty()) {
        const ServerConfiguration config = LoadConfiguration(options.iniPath);
        url = bank ? config.MWAccessUrl() : config.KosarixServiceUrl();
    }
    const PingTexts &texts = bank ? MWAccessPingTexts : KosarixPingTexts;

    THTTPRIO proxy(bank ? MWAccessFaultTypes() : std::span<const FaultType>{});
    proxy.SetTransportSettings(CallSettings(options.connection));
    // Taken before the try block so that the handler below can still print what was exchanged when
    // the call throws.
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    try {
        proxy.SetURL(url);
        // A string_view need not end in a null character, so its length is passed as the
        // precision.
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(texts.running.size()),
                     texts.running.data(), url.c_str());
        CatchInterruptions();
        if (bank)
            MWAccessService(proxy).ping();
        else
            KosarixService(proxy).ping();
    } catch (const std::exception &error) {
        // With --json the raw sections are left out, since plain text would spoil the JSON on
        // standard output.
        if (options.raw && !options.json)
            Print(Exchange(capture));
        std::fprintf(stderr, "%.*s\n", static_cast<int>(PingFailedText.size()),
                     PingFailedText.data());
        throw;
    }
    PrintSuccess(options, url, texts, capture);
    return 0;
}

} // namespace

Command AddPingCommand(CLI::App &app)
{
    // CLI11 fills these fields while parsing, after this function has returned; the copy of the
    // pointer in the returned callback keeps them alive until the command has run.
    auto options = std::make_shared<PingOptions>();
    CLI::App *command =
        app.add_subcommand("ping", "Ping the middleware (mw) or the merchant server");
    command->add_option("SERVER", options->server, "mw (bank middleware) or merchant")
        ->required()
        ->check(CLI::IsMember({"mw", "merchant"}));
    command->add_option("--url", options->url, "The service address (default: from the INI file)");
    command->add_option("--ini", options->iniPath, IniOptionHelp);
    AddProfileOption(*command, options->iniPath);
    command->add_flag("--raw", options->raw, "Also print the SOAP request and response");
    command->add_flag("--json", options->json, "Print one JSON object instead of lines");
    AddConnectionOptions(*command, options->connection);
    command->footer("Exit status 0 when the server answered the ping, 1 when it did not, 2 for a "
                    "usage error,\n130 after Ctrl-C.");
    return {command, [options] { return RunPing(*options); }};
}

} // namespace zkt::cli
