/*
 * Checks how answers reach the rows of the window's grid, and how a parsed answer is kept for
 * paging. XML answers go through TOutputXml, and ShowAnswerRecord writes one record's fields over
 * a grid that begins as DefaultAnswerRows; the grid is carried from call to call, so what an
 * earlier record wrote can remain. Typed service results go through ShowServiceResult instead,
 * which returns the tab to show, a message and fresh rows. WorkflowAnswerCache stands before the
 * XML path and hands back the same parsed document as long as it is given the same stored state.
 */
#include "transaction/AnswerRows.h"
#include "transaction/WorkflowAnswerCache.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

namespace zkt {
namespace {

// Wraps the given records in the smallest answer these tests need: one message and a result set.
// The text goes in as it stands, so it must be well-formed XML.
TOutputXml Answer(const std::string &records)
{
    return TOutputXml::Create("<r><messagelist><m>OK</m></messagelist><resultset>" + records +
                              "</resultset></r>");
}

TEST(AnswerRows, RecordFieldsMappedNestedUnknownAndEmpty)
{
    NameValueList grid = DefaultAnswerRows(tkTransactionQuery);
    // Puts a value into the row first, so that the empty name element below can be seen to clear
    // it. The dereference relies on nev being one of the default rows.
    grid.SetValueFromIndex(*grid.IndexOfName("nev"), "old");
    const auto answer = Answer(
        "<record><posid>#1</posid><name></name><address><city><zipcode>1111</zipcode></city>"
        "</address><consumerregistrationid>R-1</consumerregistrationid><extra>x</extra>"
        "<narration><![CDATA[a < b]]></narration><!-- no field --></record>");
    ShowAnswerRecord(answer, tkTransactionQuery, 0, grid);

    EXPECT_EQ(grid.Value("posId"), "#1");
    EXPECT_EQ(grid.Value("nev"), ""); // an empty field empties its row
    EXPECT_EQ(grid.Value("iranyitoszam"), "1111");
    EXPECT_FALSE(grid.Contains("address")); // enclosing elements get no rows
    EXPECT_FALSE(grid.Contains("city"));
    EXPECT_EQ(grid.Value("kozlemeny"), "a < b");
    // Default rows keep their places; unknown fields are appended in document order.
    const auto defaults = DefaultAnswerRows(tkTransactionQuery);
    // Two rows are added to the defaults. consumerregistrationid has a mapped name but no default
    // row, so it is appended as regisztaltUgyfelId; extra has no mapping and is appended under its
    // own name. The comment in the record adds nothing.
    ASSERT_EQ(grid.Count(), defaults.Count() + 2);
    for (std::size_t i = 0; i < defaults.Count(); ++i)
        EXPECT_EQ(grid.Name(i), defaults.Name(i));
    EXPECT_EQ(grid.Line(defaults.Count()), "regisztaltUgyfelId=R-1");
    EXPECT_EQ(grid.Line(defaults.Count() + 1), "extra=x");

    // The next send empties the values but keeps every row.
    EmptyAnswerValues(grid);
    EXPECT_EQ(grid.Line(defaults.Count() + 1), "extra=");
}

// A record as libxml2 itself leaves it, entity references in place (our own
// parse refuses their declarations): only elements are walked, so nothing an
// entity holds becomes a field, and the declarations are never entered.
TEST(AnswerRows, OnlyTheRecordsElementsAreWalked)
{
    const std::string bytes =
        "<!DOCTYPE r [<!ENTITY inner \"<amount>1</amount>\"><!ENTITY outer \"&inner;\">]>"
        "<r><resultset><record><posid>7</posid>&outer;<shopcomment>&outer;</shopcomment>"
        "</record></resultset></r>";
    // Options of 0 leave out entity substitution, so the references stay in the tree as nodes of
    // their own. That is the state in which a careless walk could step from a reference into its
    // declaration.
    const XmlDocPtr document(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0));
    ASSERT_TRUE(document);
    // The root's first child element is the resultset, and the first child element of that is the
    // record.
    const xmlNode *record =
        xmlFirstElementChild(xmlFirstElementChild(xmlDocGetRootElement(document.get())));
    ASSERT_EQ(std::string_view(FromXml(record->name)), "record");

    NameValueList grid = DefaultAnswerRows(tkTransactionQuery);
    FillAnswerGrid(record, tkTransactionQuery, grid);
    // The amount element exists only inside the entity. Had the walk gone into it, osszeg would
    // read 1; the unchanged row count shows that no row was appended either.
    EXPECT_EQ(grid.Value("posId"), "7");
    EXPECT_EQ(grid.Value("osszeg"), "");
    EXPECT_EQ(grid.Count(), DefaultAnswerRows(tkTransactionQuery).Count());
}

TEST(AnswerRows, PagingCountsRecordsByName)
{
    const auto answer = Answer("<record><posid>1</posid><name>A</name></record><!-- c -->"
                               "<other><posid>x</posid></other><record><posid>2</posid></record>");
    // Records() holds the four child nodes of the result set, with the comment and the other
    // element among them, so its size is not the number of pages. ShowAnswerRecord takes an index
    // that counts only the elements named record.
    EXPECT_EQ(answer.Records().size(), 4u);
    NameValueList grid = DefaultAnswerRows(tkTransactionQuery);
    ShowAnswerRecord(answer, tkTransactionQuery, 0, grid);
    ShowAnswerRecord(answer, tkTransactionQuery, 1, grid);
    EXPECT_EQ(grid.Value("posId"), "2"); // "other" is no record
    EXPECT_EQ(grid.Value("nev"), "A");   // a field the record lacks keeps its value
    ShowAnswerRecord(answer, tkTransactionQuery, 2, grid);
    EXPECT_EQ(grid.Value("posId"), "2"); // no such record: nothing written

    // The index counts from zero and the label from one, so index 2 of 3 reads 3 / 3. With no
    // records the label is 0 / 0 and not 1 / 0.
    EXPECT_EQ(RecordPositionLabel(0, 3), "1 / 3");
    EXPECT_EQ(RecordPositionLabel(2, 3), "3 / 3");
    EXPECT_EQ(RecordPositionLabel(0, 0), "0 / 0");
}

TEST(AnswerRows, TypedResultsGoToTheirTabs)
{
    KosarixFizetesValasz valasz{"#1", "T-1", "2026", "000", "A-1"};
    KosarixFizetesJovairasValasz jovairas{"000", "A-2", "MW-3"};
    KosarixTranzAzon azon{"#1", "T-9", "2026", "OK"};
    struct Case {
        ServiceResult result;
        TTransactionKind current;
        TTransactionKind target;
    };
    // An identifier result moves to the identifier tab from wherever it was asked. A payment
    // answer stays on the two-party or the closing tab when one of them is current; from the query
    // tab it goes to closing. A payment list stays on the current tab.
    const Case cases[] = {
        {azon, tkThreePartyPayment, tkTransactionIdGeneration},
        {valasz, tkTwoPartyPayment, tkTwoPartyPayment},
        {valasz, tkPaymentClosing, tkPaymentClosing},
        {valasz, tkTransactionQuery, tkPaymentClosing},
        {jovairas, tkPaymentCrediting, tkPaymentCrediting},
        {KosarixFizetesAdatokLista{}, tkThreePartyPayment, tkThreePartyPayment},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShowServiceResult(c.result, c.current, 0).target, c.target) << c.current;

    // The message is the response code. The rows have an order of their own: the authorisation
    // code comes before the response code, although the initialiser above gives them the other way
    // round.
    const auto shown = ShowServiceResult(valasz, tkTwoPartyPayment, 0);
    EXPECT_EQ(shown.message, "000");
    EXPECT_EQ(shown.rows, (std::vector<std::pair<std::string, std::string>>{
                              {"posId", "#1"},
                              {"tranz.azon", "T-1"},
                              {"teljesites", "2026"},
                              {"authorizaciosKod", "A-1"},
                              {"valaszKod", "000"}}));
    // Crediting names its rows differently from a payment, valasz.kod here against valaszKod
    // there, and puts the transaction identifier first although it is the last value of the
    // initialiser.
    const auto credited = ShowServiceResult(jovairas, tkPaymentCrediting, 0);
    EXPECT_EQ(credited.message, "000");
    EXPECT_EQ(credited.rows, (std::vector<std::pair<std::string, std::string>>{
                                 {"tranz.azon", "MW-3"},
                                 {"authorizaciosKod", "A-2"},
                                 {"valasz.kod", "000"}}));
}

TEST(AnswerRows, PaymentListItemsByTabAndIndex)
{
    KosarixFizetesAdatokLista list;
    list.posId = "#1";
    list.valaszKod = "";
    KosarixFizetesAdatok item;
    item.azonosito = "T-1";
    item.varos = "Győr";
    item.autorizaciosKod = "A-1";
    item.nevKell = true;
    // The two items differ only in azonosito, so that field tells which of them was shown.
    list.kosarixFizetesAdatok = {item, item};
    list.kosarixFizetesAdatok[1].azonosito = "T-2";

    const auto threeParty = ShowServiceResult(list, tkThreePartyPayment, 0);
    EXPECT_EQ(threeParty.message, "");
    EXPECT_EQ(threeParty.rows.size(), 12u); // posId and eleven item rows
    EXPECT_EQ(threeParty.rows[5], (std::pair<std::string, std::string>{"telepules", "Győr"}));

    // The same list gives 31 rows on the query tab against 12 on the three-party tab. Index 1
    // picks the second item, hence T-2, and booleans are written as True and False.
    const auto query = ShowServiceResult(list, tkTransactionQuery, 1);
    EXPECT_EQ(query.rows.size(), 31u);
    EXPECT_EQ(query.rows[9], (std::pair<std::string, std::string>{"tranz.azon", "T-2"}));
    EXPECT_EQ(query.rows[12], (std::pair<std::string, std::string>{"nevKell", "True"}));
    EXPECT_EQ(query.rows[13], (std::pair<std::string, std::string>{"iranyitoszamKell", "False"}));

    // Index 2 is past the two items, so a single row is left and nothing is read beyond the end of
    // the list.
    EXPECT_EQ(ShowServiceResult(list, tkTransactionQuery, 2).rows.size(), 1u);
    EXPECT_EQ(ServiceResultRecordCount(list), 2u);
    EXPECT_EQ(ServiceResultRecordCount(KosarixTranzAzon{}), 0u);
}

// Paging parses a stored answer once; the key is the stored object, never its
// address or its bytes, and the cache keeps nothing alive.
TEST(WorkflowAnswerCache, OneParsePerStoredAnswer)
{
    // Returns a new object on each call, even for equal text, because the cache tells answers
    // apart by object. The state is filled in first and turned const as it is handed out.
    auto stateWith = [](const std::string &result) {
        auto state = std::make_shared<WorkflowState>();
        state->result = result;
        return std::shared_ptr<const WorkflowState>(std::move(state));
    };
    const std::string bytes = "<r><messagelist><m>OK</m></messagelist><resultset><record/>"
                              "</resultset></r>";
    WorkflowAnswerCache cache;
    auto first = stateWith(bytes);
    const ParsedWorkflowAnswer *parsed = &cache.Answer(first);
    EXPECT_EQ(parsed->document.Messages(), std::vector<std::string>{"OK"});
    EXPECT_EQ(parsed->text, TOutputXml::Create(bytes).Text());
    const xmlNode *record = parsed->document.Records().at(0);
    EXPECT_EQ(cache.Answer(first).document.Records().at(0), record); // not parsed again
    // The test's own pointer is the only owner, so an answer can be freed while the cache still
    // remembers it.
    EXPECT_EQ(first.use_count(), 1);

    // Another object is another answer, even where it takes the old one's place.
    first.reset();
    // The reset above frees the first state, so this one may be given the same address. A cache
    // that compared bare addresses could then return the old messages.
    auto second = stateWith("<r><messagelist><m>NEW</m></messagelist><resultset/></r>");
    EXPECT_EQ(cache.Answer(second).document.Messages(), std::vector<std::string>{"NEW"});

    // A failed parse keeps nothing: the next good answer is read afresh.
    EXPECT_THROW(cache.Answer(stateWith("not xml")), Error);
    EXPECT_EQ(cache.Answer(second).document.Messages(), std::vector<std::string>{"NEW"});
}

} // namespace
} // namespace zkt
