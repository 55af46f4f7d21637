#pragma once

#include "services/uMWAccess.h"

#include <string>

namespace zkt {

inline constexpr const char *DemoAnswerSuffix = "_output.xml";

// The answer of demo mode: a WorkflowState built from the canned file
// "<demo folder>/<template name>_output.xml", without any network. A file that
// cannot be read throws "Cannot open file "<path>". <reason>".
WorkflowState DemoWorkflowState(const std::string &templateName, const std::string &demoFolder);

} // namespace zkt
