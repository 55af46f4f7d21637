#pragma once

#include "sandbox/SandboxBank.h"

#include <string>

namespace zkt::sandbox {

// The workflow answer document of an outcome, as the middleware's result
// bytes: ISO-8859-2 with its declaration, a root holding messagelist (one
// message element per code) and resultset (one record per answer record,
// one child element per answer field).
std::string WriteWorkflowAnswer(const WorkflowOutcome &outcome);

} // namespace zkt::sandbox
