#pragma once

#include "services/SoapEnvelope.h"
#include "services/SoapResponse.h"
#include "services/THTTPReqResp.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zkt {

// The remote-interface proxy of one service: an address, a transport and the
// service's fault types. Calls are synchronous and independent.
class THTTPRIO {
  public:
    explicit THTTPRIO(std::span<const FaultType> faultTypes = {});

    // Fails at once for another scheme than http or https; an empty address
    // is accepted here and fails at the next call.
    void SetURL(const std::string &url);
    const std::string &URL() const { return FURL; }

    // The transport calls go through: the built-in one until another replaces it.
    THTTPReqResp &Transport() { return FTransport ? *FTransport : FBuiltInTransport; }

    // For every call from now on, through this transport and the ones set later.
    void SetTransportSettings(TransportSettings settings);

    // Takes over a transport and carries the address and the transport
    // settings to it; a transport set before is released, the built-in one stays.
    void SetTransport(std::unique_ptr<THTTPReqResp> transport);

    SoapResponse Invoke(std::string_view operationNamespace, std::string_view operation,
                        const std::vector<SoapArgument> &arguments);
    // Invoke with the request envelope written before (WriteRequestEnvelope):
    // a call sent again and again need not write it anew.
    SoapResponse InvokeRequest(const std::string &request);

    // The bytes of response body the last Invoke received, also when it
    // failed; 0 when it failed before reaching the server.
    std::size_t ResponseBytes() const { return FResponseBytes; }

  private:
    std::string FURL;
    TransportSettings FSettings;
    THTTPReqResp FBuiltInTransport;
    std::unique_ptr<THTTPReqResp> FTransport;
    std::span<const FaultType> FFaultTypes;
    std::size_t FResponseBytes = 0;
};

} // namespace zkt
