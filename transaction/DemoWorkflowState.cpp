#include "transaction/DemoWorkflowState.h"

#include "core/DateTime.h"
#include "core/Error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zkt {

WorkflowState DemoWorkflowState(const std::string &templateName, const std::string &demoFolder)
{
    WorkflowState state;
    state.completed = true;
    state.timeout = false;
    state.templateName = templateName;

    const std::string path = demoFolder + "/" + templateName + DemoAnswerSuffix;
    const auto cannotOpen = [&path](int error) {
        return Error("Cannot open file \"" + path + "\". " + std::strerror(error));
    };
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        throw cannotOpen(EISDIR);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw cannotOpen(errno);
    state.result.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad())
        throw cannotOpen(errno);

    // Two readings of the clock, as the answers have always had them.
    state.startTime = FormatNow(WorkflowTimeFormat);
    state.endTime = state.startTime;
    state.instanceId = FormatNow("yyyymmddhhnnsszzz");
    return state;
}

} // namespace zkt
