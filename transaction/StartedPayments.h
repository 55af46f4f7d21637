#pragma once

#include "core/NameValueList.h"
#include "core/uTransformator.h"

#include <string>

namespace zkt {

// Only the two payment kinds are remembered among the started transactions.
inline bool IsPaymentKind(TTransactionKind kind)
{
    return kind == tkThreePartyPayment || kind == tkTwoPartyPayment;
}

// A payment waits for its closing when its "ketlepcsos" row reads true.
bool IsTwoStagePayment(TTransactionKind kind, const NameValueList &inputs);

// The caption of a started-transaction entry: the local time now, "[hh:nn:ss]".
std::string StartedPaymentCaption();

} // namespace zkt
