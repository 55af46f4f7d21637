/*
 * Moves gateway answers into name=value display rows, by two separate routes. XML answers go from
 * a chosen record through a recursive walk of its elements into a grid that the caller owns and
 * that may already hold rows. Typed results are instead turned into a fresh display value by an
 * overload chosen from the result's class, and no grid is touched. Filling overwrites or appends
 * but does not clear, so a row the new record lacks keeps its old value unless the grid is emptied
 * first.
 */
#include "transaction/AnswerRows.h"

#include "core/Text.h"
#include "xml/XmlNodes.h"

#include <unordered_map>

namespace zkt {

void SetRow(NameValueList &grid, std::string_view name, std::string_view value)
{
    // The test is whether an index was found, not its value, so a match in row 0 is still
    // replaced.
    if (const auto index = grid.IndexOfName(name))
        grid.SetValueFromIndex(*index, value);
    else
        grid.Add(name, value);
}

void EmptyAnswerValues(NameValueList &grid)
{
    for (std::size_t i = 0; i < grid.Count(); ++i)
        grid.SetValueFromIndex(i, {});
}

namespace {

// The grid's rows by name (first match), kept up to date as rows are added,
// so that a record of many fields fills the grid in one pass.
class RowsByName {
  public:
    // The stored indices stay right only while rows are added through Set and none is removed or
    // moved. With duplicate names, try_emplace keeps the earliest row.
    explicit RowsByName(const NameValueList &grid)
    {
        for (std::size_t i = 0; i < grid.Count(); ++i)
            FRows.try_emplace(SameTextKey(grid.Name(i)), i);
    }

    void Set(NameValueList &grid, std::string_view name, std::string_view value)
    {
        // The count is taken before the row is added, so it is the index the new row will get:
        // with 5 rows, a new name is stored as 5 and then appended there.
        const auto [row, added] = FRows.try_emplace(SameTextKey(name), grid.Count());
        if (added)
            grid.Add(name, value);
        else
            grid.SetValueFromIndex(row->second, value);
    }

  private:
    std::unordered_map<std::string, std::size_t> FRows;
};

// The same rows object goes down through the recursion, so nested fields share one flat set of
// names. When two leaves end up with the same name, the later one in document order overwrites the
// earlier.
void FillFields(const xmlNode *node, const NameValueList &map, RowsByName &rows,
                NameValueList &grid)
{
    // Elements only: nothing else in a record is a field or holds one.
    for (const xmlNode *child : ElementChildren(node)) {
        // An element without children is not descended into, even if it is no text element; it is
        // written as a field, so its row still appears.
        if (!IsTextElement(child) && child->children) {
            FillFields(child, map, rows, grid);
            continue;
        }
        std::string name = FromXml(child->name);
        // A name the map doesn't know is kept as the element wrote it.
        if (const auto entry = map.IndexOfName(name))
            name = map.ValueFromIndex(*entry);
        rows.Set(grid, name, NodeText(child));
    }
}

} // namespace

void FillAnswerGrid(const xmlNode *node, TTransactionKind kind, NameValueList &grid)
{
    RowsByName rows(grid);
    FillFields(node, OutputNameMaps()[kind], rows, grid);
}

void ShowAnswerRecord(const TOutputXml &answer, TTransactionKind kind, int index,
                      NameValueList &grid)
{
    int count = 0;
    for (const xmlNode *node : answer.Records()) {
        if (node->type != XML_ELEMENT_NODE || FromXml(node->name) != std::string_view("record"))
            continue;
        // The count moves on only for record elements, so whitespace nodes between them don't
        // shift the index: index 1 is the second record. A negative index matches none.
        if (count++ == index) {
            FillAnswerGrid(node, kind, grid);
            return;
        }
    }
}

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

std::string Text(bool value)
{
    return value ? "True" : "False";
}

ServiceResultDisplay Display(const KosarixTranzAzon &r, TTransactionKind, int)
{
    return {tkTransactionIdGeneration,
            r.valaszKod,
            {{"posId", r.posId}, {"tranz.azon", r.azonosito}, {"teljesites", r.teljesites}}};
}

// The two-party tab is kept only when it is the current one; from any other tab the result goes to
// payment closing. The answer code serves both as message and as a row.
ServiceResultDisplay Display(const KosarixFizetesValasz &r, TTransactionKind current, int)
{
    return {current == tkTwoPartyPayment ? tkTwoPartyPayment : tkPaymentClosing,
            r.valaszKod,
            {{"posId", r.posId},
             {"tranz.azon", r.azonosito},
             {"teljesites", r.teljesites},
             {"authorizaciosKod", r.authorizaciosKod},
             {"valaszKod", r.valaszKod}}};
}

ServiceResultDisplay Display(const KosarixFizetesJovairasValasz &r, TTransactionKind, int)
{
    return {tkPaymentCrediting,
            r.valaszKod,
            {{"tranz.azon", r.mwAzonosito},
             {"authorizaciosKod", r.authorizaciosKod},
             {"valasz.kod", r.valaszKod}}};
}

ServiceResultDisplay Display(const KosarixFizetesAdatokLista &r, TTransactionKind current,
                             int index)
{
    ServiceResultDisplay display{current, r.valaszKod, {{"posId", r.posId}}};
    // With 2 items, index 2 gives the message and the posId row alone, as does any index on an
    // empty list.
    if (index < 0 || static_cast<std::size_t>(index) >= r.kosarixFizetesAdatok.size())
        return display;
    const KosarixFizetesAdatok &a = r.kosarixFizetesAdatok[static_cast<std::size_t>(index)];
    Rows &rows = display.rows;
    rows.insert(rows.end(), {{"nev", a.nev},
                             {"iranyitoszam", a.iranyitoszam},
                             {"orszag", a.orszag},
                             {"megye", a.megye},
                             {"telepules", a.varos},
                             {"utcaHazszam", a.utcaHazszam},
                             {"kozlemeny", a.kozlemeny},
                             {"mailCim", a.mailCim},
                             {"tranz.azon", a.azonosito},
                             {"teljesites", a.teljesites},
                             {"authorizaciosKod", a.autorizaciosKod}});
    // A query shows 31 rows, other kinds 12. authorizaciosKod then occurs twice with the same
    // value, so names in these rows are not unique.
    if (current == tkTransactionQuery)
        rows.insert(rows.end(), {{"nevKell", Text(a.nevKell)},
                                 {"iranyitoszamKell", Text(a.iranyitoszamKell)},
                                 {"orszagKell", Text(a.orszagKell)},
                                 {"megyeKell", Text(a.megyeKell)},
                                 {"telepulesKell", Text(a.telepulesKell)},
                                 {"utcaHazszamKell", Text(a.utcaHazszamKell)},
                                 {"kozlemenyKell", Text(a.kozlemenyKell)},
                                 {"mailCimKell", Text(a.mailCimKell)},
                                 {"vevoVisszaigazolasKell", Text(a.vevoVisszaigazolasKell)},
                                 {"ugyfelRegisztracioKell", Text(a.ugyfelRegisztracioKell)},
                                 {"regisztraltUgyfelId", a.regisztraltUgyfelId},
                                 {"statuszKod", a.statuszKod},
                                 {"posValaszkod", a.posValaszkod},
                                 {"authorizaciosKod", a.autorizaciosKod},
                                 {"devizanem", a.devizanem},
                                 {"osszeg", a.osszeg},
                                 {"nyelvkod", a.nyelvkod},
                                 {"shopMegjegyzes", a.shopMegjegyzes},
                                 {"backURL", a.backURL}});
    return display;
}

} // namespace

ServiceResultDisplay ShowServiceResult(const ServiceResult &result, TTransactionKind currentKind,
                                       int index)
{
    // The overload is picked at compile time for each alternative, so a class added to
    // ServiceResult needs its own Display to build.
    return std::visit([&](const auto &r) { return Display(r, currentKind, index); }, result);
}

std::size_t ServiceResultRecordCount(const ServiceResult &result)
{
    // get_if gives null when the result holds another class, which is how those come to count 0.
    const auto *list = std::get_if<KosarixFizetesAdatokLista>(&result);
    return list ? list->kosarixFizetesAdatok.size() : 0;
}

std::string RecordPositionLabel(int index, std::size_t count)
{
    // Index 0 of 3 gives "1 / 3", and a count of 0 gives "0 / 0" whatever the index. The index is
    // not checked against the count, so callers must keep it in range.
    return std::to_string(count == 0 ? 0 : index + 1) + " / " + std::to_string(count);
}

} // namespace zkt
