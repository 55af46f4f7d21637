#pragma once

#include "core/NameValueList.h"
#include "core/uTransformator.h"
#include "transaction/TransactionStart.h"
#include "xml/uXmlTools.h"

#include <string>
#include <utility>
#include <vector>

namespace zkt {

// Replaces the value of the row of that name (any case, first match), or
// appends the row at the end. Rows are never removed or reordered.
void SetRow(NameValueList &grid, std::string_view name, std::string_view value);

// Every row keeps its name and loses its value ("name=").
void EmptyAnswerValues(NameValueList &grid);

// Writes the leaf elements under node into the grid, at any depth, named by
// the kind's output name map where it knows the name.
void FillAnswerGrid(const xmlNode *node, TTransactionKind kind, NameValueList &grid);

// Fills the grid from the record at index among the result set's "record"
// elements; nothing is written when there is no such record.
void ShowAnswerRecord(const TOutputXml &answer, TTransactionKind kind, int index,
                      NameValueList &grid);

// What a typed result shows: the tab whose message list and grid it writes
// (fixed for some classes, whichever tab is active), its one message and its
// rows in order.
struct ServiceResultDisplay {
    TTransactionKind target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> rows;
};

ServiceResultDisplay ShowServiceResult(const ServiceResult &result, TTransactionKind currentKind,
                                       int index);

// The number of records paging counts: the items of a payment list, 0 for the
// other classes.
std::size_t ServiceResultRecordCount(const ServiceResult &result);

// "i / n": the shown position (index + 1, or 0 when there are no records) and the count.
std::string RecordPositionLabel(int index, std::size_t count);

} // namespace zkt
