#pragma once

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
};

// POST /mwaccesspublic/services/MWAccess: the seven operations of the
// middleware. clientGone tells a waiting three-party start that its client
// has gone.
EndpointAnswer HandleMWAccess(MiddlewareWorkflows &workflows, bool multiref, std::string_view body,
                              const ClientGone &clientGone = {});

// POST /zamkosarix/services/ZAMKosarix: the nine typed operations of the
// merchant server, on the same bank.
EndpointAnswer HandleKosarix(SandboxBank &bank, bool multiref, std::string_view body,
                             const ClientGone &clientGone = {});

} // namespace zkt::sandbox
