/*
 * Sends SOAP calls to one address through a replaceable HTTP transport and parses each answer into
 * a SoapResponse. The address and the transport settings are kept here as well as in the
 * transport, so one installed later starts with both. A call writes its envelope, runs the
 * transport and reads the body against the fault types.
 */
#include "services/THTTPRIO.h"

#include "core/Error.h"
#include "core/Text.h"

namespace zkt {

namespace {

constexpr const char *NoServiceAddress =
    "No URL was set for the SOAP call: the service address is empty.";

bool HasHttpScheme(std::string_view url)
{
    const auto end = url.find("://");
    if (end == std::string_view::npos)
        return false;
    const auto scheme = url.substr(0, end);
    return SameText(scheme, "http") || SameText(scheme, "https");
}

} // namespace

// Only the span is stored, so the array behind it must outlive the proxy.
THTTPRIO::THTTPRIO(std::span<const FaultType> faultTypes) : FFaultTypes(faultTypes) {}

void THTTPRIO::SetURL(const std::string &url)
{
    if (!url.empty() && !HasHttpScheme(url))
        throw Error("Invalid url '" + url + "' - only supports 'http' and 'https' schemes");
    FURL = url;
    Transport().SetURL(url);
}

void THTTPRIO::SetTransportSettings(TransportSettings settings)
{
    FSettings = std::move(settings);
    Transport().SetSettings(FSettings);
}

void THTTPRIO::SetTransport(std::unique_ptr<THTTPReqResp> transport)
{
    if (!transport)
        return;
    // The new transport is set up before it takes over, so an exception here leaves the old one in
    // place.
    transport->SetURL(FURL);
    transport->SetSettings(FSettings);
    FTransport = std::move(transport);
}

SoapResponse THTTPRIO::Invoke(std::string_view operationNamespace, std::string_view operation,
                              const std::vector<SoapArgument> &arguments)
{
    return InvokeRequest(WriteRequestEnvelope(operationNamespace, operation, arguments));
}

SoapResponse THTTPRIO::InvokeRequest(const std::string &request)
{
    FResponseBytes = 0;
    if (FURL.empty())
        throw Error(NoServiceAddress);
    THTTPReqResp &transport = Transport();
    std::string response;
    try {
        response = transport.Execute(request);
    } catch (const std::exception &) {
        FResponseBytes = transport.ResponseBytes();
        throw;
    }
    // Counted before parsing, so a body that Read rejects still has its size reported.
    FResponseBytes = response.size();
    return SoapResponse::Read(response, FFaultTypes);
}

} // namespace zkt
