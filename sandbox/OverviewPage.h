#pragma once

#include "sandbox/FaultRules.h"
#include "sandbox/PaymentPage.h"
#include "sandbox/RequestJournal.h"
#include "sandbox/SandboxBank.h"

namespace zkt::sandbox {

// How many payments the page lists, newest first.
inline constexpr int OverviewPaymentLimit = 200;

// GET /: what the sandbox holds, for the shop's developers: the three-party
// payments waiting for their payment page (with a link to it), the payments
// newest first, the fault rules in force with how often each acted, and the
// journal of the last requests, each request and answer shown on demand. One page, no script,
// nothing loaded from elsewhere; every value HTML-escaped.
PageAnswer ShowOverviewPage(SandboxBank &bank, const RequestJournal &journal,
                            const FaultRules *rules);

} // namespace zkt::sandbox
