#pragma once

#include "sandbox/FaultRules.h"
#include "sandbox/MiddlewareWorkflows.h"
#include "sandbox/SandboxBank.h"

#include <string>
#include <string_view>

namespace zkt::sandbox {

// What an endpoint answers: HTTP status, the envelope, and a short summary
// for the request log.
struct EndpointAnswer {
    int status = 200;
    std::string body;
    std::string summary;
    std::string operation; // once the service knows it
    // The faults file's rule that acted on the call, if any. An HTTP status,
    // a reset or an empty answer is the server's to carry out.
    const FaultRule *rule = nullptr;
};

struct EndpointSettings {
    bool multiref = false;              // complex values as multi-reference elements
    const FaultRules *faults = nullptr; // none when null
};

// POST /mwaccesspublic/services/MWAccess: the seven operations of the
// middleware. clientGone tells a waiting three-party start that its client
// has gone.
EndpointAnswer HandleMWAccess(MiddlewareWorkflows &workflows, const EndpointSettings &settings,
                              std::string_view body, const ClientGone &clientGone = {});

// POST /zamkosarix/services/ZAMKosarix: the nine typed operations of the
// merchant server, on the same bank.
EndpointAnswer HandleKosarix(SandboxBank &bank, const EndpointSettings &settings,
                             std::string_view body, const ClientGone &clientGone = {});

} // namespace zkt::sandbox
