#pragma once

#include "core/NameValueList.h"

#include <string>
#include <string_view>

namespace zkt {

// The value of the input row of that name (any case, first match), unchanged;
// empty when there is none.
inline std::string ReadInput(const NameValueList &inputs, std::string_view name)
{
    return inputs.Value(name);
}

// True for a number other than zero or the word true in any case; false for
// everything else, the empty text and zero included.
bool BooleanInput(std::string_view text);
inline bool ReadBooleanInput(const NameValueList &inputs, std::string_view name)
{
    return BooleanInput(inputs.Value(name));
}

} // namespace zkt
