#include "transaction/DemoWorkflowState.h"

#include "core/DateTime.h"
#include "core/Error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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
    // In one piece of the file's size: a demo answer may be megabytes.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0);
    if (size < 0 || !file)
        throw cannotOpen(errno);
    state.result.resize(static_cast<std::size_t>(size));
    if (!file.read(state.result.data(), size))
        throw cannotOpen(file.bad() ? errno : EIO);

    // Two readings of the clock, as the answers have always had them.
    state.startTime = FormatNow(WorkflowTimeFormat);
    state.endTime = state.startTime;
    state.instanceId = FormatNow("yyyymmddhhnnsszzz");
    return state;
}

} // namespace zkt
