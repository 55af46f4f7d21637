#pragma once

#include "core/NameValueList.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// The ordinal of a transaction kind: the Tag of its tab and the index of every
// per-kind table below.
enum TTransactionKind : int {
    tkThreePartyPayment = 0,
    tkTwoPartyPayment = 1,
    tkTransactionIdGeneration = 2,
    tkTransactionQuery = 3,
    tkPaymentClosing = 4,
    tkPaymentCrediting = 5,
};

inline constexpr std::size_t TransactionKindCount = 6;
inline constexpr std::array<TTransactionKind, TransactionKindCount> AllTransactionKinds = {
    tkThreePartyPayment, tkTwoPartyPayment, tkTransactionIdGeneration,
    tkTransactionQuery,  tkPaymentClosing,  tkPaymentCrediting,
};

// The kind for an ordinal 0..5; nullopt for anything else.
std::optional<TTransactionKind> TransactionKindFromOrdinal(int ordinal);

inline constexpr std::array<std::string_view, TransactionKindCount> TemplateNames = {
    "KOSARIXFIZETES",
    "KOSARIXFIZETESKETSZEREPLOS",
    "KOSARIXTRANZAZONGENERALAS",
    "KOSARIXTRANZAKCIOLEKERDEZES",
    "KOSARIXFIZETESLEZARAS",
    "KOSARIXFIZETESJOVAIRAS",
};

inline constexpr std::string_view ClientSignatureVariable = "isClientSignature";
inline constexpr std::string_view ClientCodeVariable = "isClientCode";
inline constexpr std::string_view ClientCodeValue = "KOSARIX";

// Screen input names to workflow variable names, one list per kind; built once
// on first use (the program builds them at start-up).
const std::array<NameValueList, TransactionKindCount> &InputNameMaps();
// Answer field names to screen answer names, one list per kind.
const std::array<NameValueList, TransactionKindCount> &OutputNameMaps();
// Builds both tables now rather than on first use.
void BuildNameMaps();

namespace detail {
inline constexpr std::string_view SignatureFields0[] = {"isPOSID", "isTransactionID", "isAmount",
                                                        "isExchange", "isConsumerRegistrationID"};
inline constexpr std::string_view SignatureFields1[] = {
    "isPOSID",      "isTransactionID", "isAmount",         "isExchange",
    "isCardNumber", "isCVCCVV",        "isExpirationDate", "isConsumerRegistrationID"};
inline constexpr std::string_view SignatureFields2[] = {"isPOSID"};
inline constexpr std::string_view SignatureFields3[] = {"isPOSID", "isTransactionID",
                                                        "isMaxRecords", "isStartDate", "isEndDate"};
inline constexpr std::string_view SignatureFields4[] = {"isPOSID", "isTransactionID"};
inline constexpr std::string_view SignatureFields5[] = {"isPOSID", "isTransactionID", "isAmount"};
} // namespace detail

// The workflow variables the client signature covers, in signing order.
inline constexpr std::array<std::span<const std::string_view>, TransactionKindCount>
    SignatureFieldLists = {
        detail::SignatureFields0, detail::SignatureFields1, detail::SignatureFields2,
        detail::SignatureFields3, detail::SignatureFields4, detail::SignatureFields5,
};

// The initial rows of the kind's input grid and answer grid.
NameValueList DefaultInputRows(TTransactionKind kind);
NameValueList DefaultAnswerRows(TTransactionKind kind);

// The values offered in the drop-down list of an input row's value cell (the
// input grids of kinds 0, 1 and 4); appends to values.
void lstWf3TranDataInputGetPickList(std::string_view rowName, std::vector<std::string> &values);

// Whether the kind's input grid offers drop-down lists at all.
bool HasInputPickLists(TTransactionKind kind);
// The drop-down list of the kind's input row of that name, as the window
// offers it; empty for a row without one.
std::vector<std::string> InputPickList(TTransactionKind kind, std::string_view rowName);

} // namespace zkt
