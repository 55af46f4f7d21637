#pragma once

#include "sandbox/FaultRules.h"
#include "sandbox/HttpServer.h"
#include "sandbox/RequestJournal.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zkt::sandbox {

inline constexpr std::string_view AdminPrefix = "/__admin/";

// What the admin API works on: the sandbox's own journal and rules, and its
// reset.
struct AdminTarget {
    RequestJournal &journal;
    // The rules in force; null when there are none.
    std::function<std::shared_ptr<const FaultRules>()> rules;
    std::function<void(std::shared_ptr<const FaultRules>)> replaceRules;
    // No payments, no waiting starts, an empty journal, the faults file's rules.
    std::function<void()> reset;
    std::chrono::steady_clock::time_point started;
};

// Whether a request may use the admin API: from 127.0.0.1 or ::1, or from
// anywhere with "Authorization: Bearer TOKEN" when a token is set. Other
// loopback addresses (127.0.0.2…) count as another machine, so that a test
// can try the refusal.
bool AdminAdmitted(const HttpRequest &request, std::string_view token);

// The refusal AdminAdmitted calls for.
HttpReply AdminForbidden();

// GET /__admin/health, GET and DELETE /__admin/journal, POST
// /__admin/requests/count, GET, PUT and DELETE /__admin/rules, POST
// /__admin/reset: JSON in and out.
HttpReply HandleAdmin(const HttpRequest &request, AdminTarget &target);

} // namespace zkt::sandbox
