/*
 * Saves a finished send's files and prints its request as a curl command, each only when asked
 * for.
 */
#include "cli/ExchangeOutputs.h"

#include "cli/ServerAddresses.h"
#include "core/Error.h"
#include "core/uTransformator.h"
#include "services/CurlCommand.h"
#include "services/uMWAccess.h"
#include "transaction/ExchangeFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zkt::cli {

void WriteExchangeOutputs(const SendOutcome &outcome, const ExchangeOutputs &outputs)
{
    if (!outputs.folder.empty())
        SaveExchange(outputs.folder, ExchangeOf(outcome));
    if (!outputs.curl)
        return;
    std::string url = outcome.soapUrl;
    std::string request = outcome.soapRequest;
    // The demo answer involved no call, so the address and the request are built here from the
    // configuration and the start document.
    if (outputs.demo) {
        url = LoadConfiguration(outputs.iniPath).MWAccessUrl();
        request = StartWorkflowSynchRequest(std::string(TemplateNames[outcome.kind]),
                                            outcome.startDocument);
    }
    // Checked after the demo branch, which may have just filled the request in.
    if (request.empty())
        return;
    const std::string command = CurlCommand(url, request);
    if (std::fwrite(command.data(), 1, command.size(), stdout) != command.size())
        throw Error(std::string("Cannot write the curl command: ") + std::strerror(errno));
}

} // namespace zkt::cli
