#include "transaction/InputPickers.h"

#include "core/DateTime.h"

namespace zkt {

namespace {

constexpr const char *QueryPeriodFormat = "yyyy.mm.dd hh:mm:ss";

} // namespace

InputPicker InputPickerOfRow(TTransactionKind kind, int row)
{
    // The input rows are fixed, so a row's position names it.
    switch (kind) {
    case tkTransactionQuery:
        if (row == 2)
            return InputPicker::StartedList;
        if (row == 3)
            return InputPicker::PeriodStart;
        if (row == 4)
            return InputPicker::PeriodEnd;
        return InputPicker::None;
    case tkPaymentClosing:
        return row == 2 ? InputPicker::StartedList : InputPicker::None;
    case tkPaymentCrediting:
        return row == 1 ? InputPicker::StartedList : InputPicker::None;
    case tkThreePartyPayment:
    case tkTwoPartyPayment:
    case tkTransactionIdGeneration:
        break;
    }
    return InputPicker::None;
}

std::string QueryPeriodValue(const PeriodMoment &moment)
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
