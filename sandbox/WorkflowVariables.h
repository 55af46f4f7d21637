#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::sandbox {

// The variables of a workflow start, in document order; names are exact.
// The merchant road turns its typed arguments into the same variables.
struct WorkflowVariables {
    std::vector<std::pair<std::string, std::string>> values;

    // The first value of that name; empty when there is none.
    std::string Value(std::string_view name) const
    {
        for (const auto &[variable, value] : values)
            if (variable == name)
                return value;
        return {};
    }
};

} // namespace zkt::sandbox
