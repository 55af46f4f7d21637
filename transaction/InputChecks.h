#pragma once

#include "core/NameValueList.h"
#include "core/uTransformator.h"

#include <optional>
#include <string>

namespace zkt {

// Why input rows cannot go to the bank as they are, for the sends that have no
// window to keep the user's hand: a value that the row's drop-down list does
// not offer (compared exactly, as the window's list finds an entry), or a
// character that XML 1.0 cannot carry (the direct road's document would not be
// well-formed, the indirect road's would drop it). None when they are fine.
std::optional<std::string> InputRowsProblem(TTransactionKind kind, const NameValueList &rows);

// The choices of a pick list as a message lists them: "", "true", "false".
std::string QuotedChoices(const std::vector<std::string> &choices);

} // namespace zkt
