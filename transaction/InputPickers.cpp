#include "transaction/InputPickers.h"

#include "core/DateTime.h"

namespace zkt {

namespace {

constexpr const char *QueryPeriodFormat = "yyyy.mm.dd hh:mm:ss";

} // namespace

TInputPicker InputPickerOfRow(TTransactionKind kind, int row)
{
    // The input rows are fixed, so a row's position names it.
    switch (kind) {
    case tkTransactionQuery:
        if (row == 2)
            return TInputPicker::StartedList;
        if (row == 3)
            return TInputPicker::PeriodStart;
        if (row == 4)
            return TInputPicker::PeriodEnd;
        return TInputPicker::None;
    case tkPaymentClosing:
        return row == 2 ? TInputPicker::StartedList : TInputPicker::None;
    case tkPaymentCrediting:
        return row == 1 ? TInputPicker::StartedList : TInputPicker::None;
    case tkThreePartyPayment:
    case tkTwoPartyPayment:
    case tkTransactionIdGeneration:
        break;
    }
    return TInputPicker::None;
}

std::string QueryPeriodValue(const TPeriodMoment &moment)
{
    // Calendar fields straight through: a time in a daylight-saving gap is
    // written as picked, not moved by a time zone.
    std::tm fields{};
    fields.tm_year = moment.year - 1900;
    fields.tm_mon = moment.month - 1;
    fields.tm_mday = moment.day;
    fields.tm_hour = moment.hour;
    fields.tm_min = moment.minute;
    fields.tm_sec = moment.second;
    return FormatDateTime(QueryPeriodFormat, fields);
}

} // namespace zkt
