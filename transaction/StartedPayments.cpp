/*
 * Tests for two-stage payments and makes the time captions of started entries.
 */
#include "transaction/StartedPayments.h"

#include "core/DateTime.h"
#include "transaction/InputReading.h"

namespace zkt {

namespace {

constexpr const char *StartedPaymentTimeFormat = "hh:nn:ss";

} // namespace

bool IsTwoStagePayment(TTransactionKind kind, const NameValueList &inputs)
{
    // The kind is tested first: other kinds give false whatever the row holds.
    return IsPaymentKind(kind) && ReadBooleanInput(inputs, "ketlepcsos");
}

std::string StartedPaymentCaption()
{
    return std::string("[").append(FormatNow(StartedPaymentTimeFormat)).append("]");
}

} // namespace zkt
