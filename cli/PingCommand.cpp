#include "cli/Command.h"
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
};

struct PingTexts {
    std::string_view running;
    std::string_view succeeded;
};

// The status texts the window shows for each server.
constexpr PingTexts MWAccessPingTexts = {MWAccessPingRunningText, MWAccessPingSucceededText};
constexpr PingTexts KosarixPingTexts = {KosarixPingRunningText, KosarixPingSucceededText};

void PrintExchange(const THTTPReqRespLogger &transport)
{
    std::printf("--- request ---\n%s\n--- response ---\n%s\n", transport.RequestText().c_str(),
                transport.ResponseText().c_str());
}

int RunPing(const PingOptions &options)
{
    const bool bank = options.server == "mw";
    const std::string url = !options.url.empty()
                                ? options.url
                                : (bank ? MWAccessUrl(LoadConfiguration(options.iniPath))
                                        : KosarixServiceUrl(LoadConfiguration(options.iniPath)));
    const PingTexts &texts = bank ? MWAccessPingTexts : KosarixPingTexts;

    THTTPRIO proxy(bank ? MWAccessFaultTypes() : std::span<const FaultType>{});
    const THTTPReqRespLogger &capture = InstallCapturingTransport(proxy);
    try {
        proxy.SetURL(url);
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(texts.running.size()),
                     texts.running.data(), url.c_str());
        if (bank)
            MWAccessService(proxy).ping();
        else
            KosarixService(proxy).ping();
    } catch (const std::exception &error) {
        if (options.raw)
            PrintExchange(capture);
        std::fprintf(stderr, "%.*s\n", static_cast<int>(PingFailedText.size()),
                     PingFailedText.data());
        throw;
    }
    std::printf("%.*s\n", static_cast<int>(texts.succeeded.size()), texts.succeeded.data());
    if (options.raw)
        PrintExchange(capture);
    return 0;
}

} // namespace

Command AddPingCommand(CLI::App &app)
{
    auto options = std::make_shared<PingOptions>();
    CLI::App *command =
        app.add_subcommand("ping", "Ping the middleware (mw) or the merchant server");
    command->add_option("SERVER", options->server, "mw (bank middleware) or merchant")
        ->required()
        ->check(CLI::IsMember({"mw", "merchant"}));
    command->add_option("--url", options->url, "The service address (default: from the INI file)");
    command->add_option("--ini", options->iniPath, IniOptionHelp);
    command->add_flag("--raw", options->raw, "Print the captured SOAP request and response");
    command->footer("Exit status 0 when the server answered the ping.");
    return {command, [options] { return RunPing(*options); }};
}

} // namespace zkt::cli
