#pragma once

#include "core/uTransformator.h"

#include <optional>
#include <string>
#include <string_view>

namespace zkt {

// A kind as zkt and scenario files name it: its ordinal 0-5 or its short name
// (three-party, two-party, id-gen, query, closing, crediting).
std::optional<TTransactionKind> ParseTransactionKind(std::string_view text);
std::string_view TransactionKindName(TTransactionKind kind);
// "0-5 or three-party, two-party, ..." for help and error texts.
std::string TransactionKindChoices();

} // namespace zkt
