/*
 * Translates transaction kinds to their short names and back through one table indexed by the kind
 * itself, so the table's order must follow the kinds' ordinals.
 */
#include "transaction/TransactionKindNames.h"

namespace zkt {

namespace {

constexpr std::string_view KindNames[TransactionKindCount] = {
    "three-party", "two-party", "id-gen", "query", "closing", "crediting",
};

} // namespace

std::optional<TTransactionKind> ParseTransactionKind(std::string_view text)
{
    // A single digit is taken as an ordinal and never compared with the names; "12" or an empty
    // text equals no name and gives none.
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9')
        return TransactionKindFromOrdinal(text[0] - '0');
    for (const auto kind : AllTransactionKinds)
        if (text == KindNames[kind])
            return kind;
    return std::nullopt;
}

std::string_view TransactionKindName(TTransactionKind kind)
{
    return KindNames[kind];
}

std::string TransactionKindChoices()
{
    std::string choices = "0-5 or ";
    for (const auto kind : AllTransactionKinds) {
        if (kind != AllTransactionKinds.front())
            choices += ", ";
        choices += KindNames[kind];
    }
    return choices;
}

} // namespace zkt
