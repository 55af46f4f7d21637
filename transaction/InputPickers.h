#pragma once

#include "core/uTransformator.h"

#include <string>

namespace zkt {

// What the ellipsis button of a query, closing or crediting input row calls
// up. Rows count from the grid's title row, which is row 0.
enum class InputPicker {
    None,
    StartedList, // the tab's list of started transactions
    PeriodStart, // the date and time pickers of "idoszakEleje"
    PeriodEnd,   // the date and time pickers of "idoszakVege"
};

InputPicker InputPickerOfRow(TTransactionKind kind, int row);

// The payment grids' row whose button fetches a new identifier, and the row
// the identifier generation takes from them.
inline constexpr const char *IdentifierRowName = "tranz.azon";
inline constexpr const char *PosIdRowName = "posId";

// A moment of the query period as the query grid holds it, "yyyy.mm.dd hh:mm:ss".
struct PeriodMoment {
    int year = 0;
    int month = 0; // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
std::string QueryPeriodValue(const PeriodMoment &moment);

} // namespace zkt
