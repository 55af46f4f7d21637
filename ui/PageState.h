#pragma once

#include "core/uTransformator.h"

namespace zkt::ui {

// The four pages of every tab's inner page control, in their order.
enum InnerPage : int {
    ipData = 0,          // "Adatok"
    ipWfXml = 1,         // "Tranzakciós xml"
    ipMWAccess = 2,      // "MWAccess"
    ipKosarixService = 3 // "KosarixService"
};
inline constexpr int InnerPageCount = 4;

// Whether the call-mode step offers an inner page. The crediting tab is left
// out of that step, so it keeps all four pages in both modes.
bool InnerPageOffered(TTransactionKind kind, InnerPage page, bool direct);

// The rule of the tab change and of the inner-page change: only the data page,
// only in direct mode. Whether a certificate exists is not asked.
inline bool SignatureButtonEnabled(bool dataPageActive, bool direct)
{
    return dataPageActive && direct;
}

} // namespace zkt::ui
