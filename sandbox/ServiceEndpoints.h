#pragma once

#include "sandbox/FaultRules.h"
#include "sandbox/MiddlewareWorkflows.h"
#include "sandbox/SandboxBank.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zkt::sandbox {

// What an endpoint answers: HTTP status, the envelope, and a short summary
// for the request log.
struct EndpointAnswer {
    int status = 200;
    std::string body;
    std::string summary;
    std::string operation;    // once the service knows it
    std::string templateName; // of a start or a typed call, for the journal
    std::string posId;
    // The faults file's rule that acted on the call, if any. An HTTP status,
    // a reset or an empty answer is the server's to carry out.
    const FaultRule *rule = nullptr;
    // A three-party start waiting for its payment page: see PageWait.
    std::shared_ptr<struct PageWait> waiting;
};

// How a server finishes a waiting start without a thread: it waits for
// page.ticket (OnWake) or page.deadline, then asks resume for the answer,
// which is nothing while the payment is still open. A client that has gone
// gets the answer as the payment stands (clientGone), which nobody reads.
struct PageWait {
    PendingPage page;
    std::function<std::optional<EndpointAnswer>(PaymentWaits::Woken woken, bool clientGone)> resume;
};

struct EndpointSettings {
    bool multiref = false;              // complex values as multi-reference elements
    const FaultRules *faults = nullptr; // none when null
};

// POST /mwaccesspublic/services/MWAccess: the seven operations of the
// middleware.
EndpointAnswer HandleMWAccess(MiddlewareWorkflows &workflows, const EndpointSettings &settings,
                              std::string_view body);

// POST /zamkosarix/services/ZAMKosarix: the nine typed operations of the
// merchant server, on the same bank.
EndpointAnswer HandleKosarix(SandboxBank &bank, const EndpointSettings &settings,
                             std::string_view body);

} // namespace zkt::sandbox
