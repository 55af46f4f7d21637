/*
 * Drives the sandbox bank through its SOAP services and its payment page and compares the answers
 * with the codes a shop would get. In most tests the server runs inside the test process; a Client
 * connects to its two service addresses, builds start documents and turns the returned workflow
 * state into messages and records. A three-party start blocks until the buyer has acted, so such
 * tests start it on a second thread and play the buyer on the main one. Payments of one test share
 * the server's store, which makes the order of calls part of what is checked. Further tests use
 * the bank class directly, run the executable as a process of its own, or read the INI text.
 */
#include "core/uTransformator.h"
#include "sandbox/MessageCodes.h"
#include "sandbox/SandboxServer.h"
#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "tests/SandboxProcess.h"
#include "tests/SandboxSupport.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"
#include "transaction/StartDocument.h"
#include "xml/XmlNodes.h"
#include "xml/uXmlTools.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <iconv.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace zkt {
namespace {

namespace Code = sandbox::MessageCode;
using sandbox::SandboxServer;
using test::BuyerEntry;

// The default input rows carry this same POS id, so a start that names no posId and a page address
// built with Pos meet at the same payment. In an address the leading # has to be written as %23.
constexpr const char *Pos = "#02299991";

// The start document's text as the direct road sends it: the document's
// characters in the UTF-8 envelope, its declaration unchanged.
std::string SentText(const TInputXml &document)
{
    // A character of ISO-8859-2 is one byte here and at most two in UTF-8, so a buffer of twice
    // the length holds any text. For example, á is the byte E1 before and the bytes C3 A1 after.
    const std::string latin2 = document.Text();
    iconv_t converter = iconv_open("UTF-8", "ISO-8859-2");
    std::string utf8(latin2.size() * 2, '\0');
    // iconv asks for a pointer to non-const text although it only reads the input, hence the cast.
    // It moves both pointers on and counts both lengths down as it works.
    char *in = const_cast<char *>(latin2.data());
    std::size_t inLeft = latin2.size();
    char *out = utf8.data();
    std::size_t outLeft = utf8.size();
    iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    // What iconv left unused is cut off. Ten input bytes with two accented letters get a buffer of
    // 20, fill 12 and leave 8, so the text ends at 12; without this the request would carry
    // trailing zero bytes.
    utf8.resize(utf8.size() - outLeft);
    return utf8;
}

// The kind's default input rows with some values replaced.
NameValueList Inputs(TTransactionKind kind, std::map<std::string, std::string> values = {})
{
    // The map is taken by value because it is used up below. Replacing values in place keeps the
    // rows in their default order.
    NameValueList rows = DefaultInputRows(kind);
    for (std::size_t i = 0; i < rows.Count(); ++i) {
        const auto found = values.find(std::string(rows.Name(i)));
        if (found != values.end()) {
            rows.SetValueFromIndex(i, found->second);
            // A name that found its row is removed, so what remains after the loop is just the
            // names without a default row. A second row of the same name would keep its default
            // value.
            values.erase(found);
        }
    }
    // Names the kind has no default row for are added at the end, in the map's alphabetical order.
    for (const auto &[name, value] : values)
        rows.Add(name, value);
    return rows;
}

// A workflow answer as a test reads it: the messages and each record's fields.
struct Answer {
    // A refused request has messages and usually no records, so tests look at both. The field maps
    // are keyed by the element names of the answer, not by the input row names such as tranz.azon.
    std::vector<std::string> messages;
    std::vector<std::map<std::string, std::string>> records;

    // Reads the first record only. A missing record and a missing field come back as marker texts
    // instead of an exception, so a failed comparison prints what was lacking, and an absent
    // element can be told from an empty one.
    std::string Field(const std::string &name) const
    {
        if (records.empty())
            return "<no record>";
        const auto found = records[0].find(name);
        return found == records[0].end() ? "<absent>" : found->second;
    }
};

// Parses the result document of a finished workflow. The result of an open one is empty, so tests
// check completed before they come here.
Answer ReadAnswer(const WorkflowState &state)
{
    const TOutputXml output = TOutputXml::Create(state.result);
    Answer answer{output.Messages(), {}};
    for (const xmlNode *record : output.Records()) {
        // The list of records can hold text nodes, such as white space between elements; they
        // would otherwise count as empty records and spoil the size checks.
        if (record->type != XML_ELEMENT_NODE)
            continue;
        std::map<std::string, std::string> fields;
        // Fields are stored by element name, so if a record repeated an element, the last one
        // would stay.
        for (const xmlNode *field : ElementChildren(record))
            fields[FromXml(field->name)] = NodeText(field);
        answer.records.push_back(std::move(fields));
    }
    return answer;
}

using Messages = std::vector<std::string>;

// The client side of both roads, as the tool holds it.
struct Client {
    // The addresses come from the running server, which makes the client follow whatever port it
    // was given. The server has to outlive the calls made here.
    explicit Client(const SandboxServer &server)
    {
        mwProxy.SetURL(server.MWAccessUrl());
        shopProxy.SetURL(server.KosarixUrl());
    }

    WorkflowState Start(TTransactionKind kind, const NameValueList &inputs)
    {
        return Send(TemplateNames[kind], BuildStartDocument(kind, inputs));
    }
    // The template name is passed beside the document and not read from it, so a test can send a
    // document under another template's name and see the mismatch refused.
    WorkflowState Send(std::string_view templateName, const TInputXml &document)
    {
        auto state = mw.startWorkflowSynch(std::string(templateName), SentText(document));
        // An answer without a state would make the dereference below undefined. The exception
        // fails the test instead, and when thrown on a std::async thread it comes out of the
        // future's get().
        if (!state)
            throw std::runtime_error("no workflow state");
        return *state;
    }
    Answer Run(TTransactionKind kind, std::map<std::string, std::string> values = {})
    {
        return ReadAnswer(Start(kind, Inputs(kind, std::move(values))));
    }
    // The id is taken from the answer without a check of its messages. If generation failed, the
    // caller goes on with the marker text of Field and its own expectations fail.
    std::string NewTransactionId() { return Run(tkTransactionIdGeneration).Field("id"); }

    // Each proxy is declared before the service that is built on it, since members are constructed
    // in the order of declaration. Tests that wait on a second thread create a Client there
    // instead of sharing this one.
    THTTPRIO mwProxy{MWAccessFaultTypes()};
    MWAccessService mw{mwProxy};
    THTTPRIO shopProxy;
    KosarixService shop{shopProxy};
};

// Sends a body as it is, past the SOAP client classes, for requests they would not build and for
// answers whose raw text matters. Without any response the status is -1, the body is empty and
// contentType keeps its old value.
std::string Post(const SandboxServer &server, std::string_view path, const std::string &body,
                 int &status, std::string *contentType = nullptr)
{
    httplib::Client client("127.0.0.1", server.Port());
    const auto response = client.Post(std::string(path).c_str(), body, "text/xml");
    status = response ? response->status : -1;
    if (contentType && response)
        *contentType = response->get_header_value("Content-Type");
    return response ? response->body : std::string();
}

class Sandbox : public test::TempFolderTest {};

// Each test of this fixture runs twice, once per form of the SOAP answers. The expectations are
// the same for both, so the client has to read either form to the same values.
class SandboxRoads : public test::TempFolderTest, public ::testing::WithParamInterface<bool> {
  protected:
    sandbox::SandboxOptions Options()
    {
        auto options = test::SandboxTestOptions();
        options.multiref = GetParam();
        return options;
    }
};

// The generator gives false and then true; the lambda turns them into readable suffixes in place
// of numbered test names.
INSTANTIATE_TEST_SUITE_P(InlineAndMultiref, SandboxRoads, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Multiref" : "Inline"; });

// Every template on the direct road, through a payment's whole life: an id,
// a two-stage card payment, a three-party payment paid on the page, the query
// that finds both, closing and crediting with their amount rules.
TEST_P(SandboxRoads, DirectRoadRunsEveryTemplate)
{
    const auto server = test::StartSandbox(Options());
    Client client(*server);

    // The generated id is kept, because the payment, the query, the closing and the crediting
    // below all refer to it. The second generation must give another id.
    const Answer id = client.Run(tkTransactionIdGeneration);
    EXPECT_EQ(id.messages, Messages{"SIKER"});
    EXPECT_EQ(id.Field("posid"), Pos);
    EXPECT_EQ(id.Field("id").size(), 18u);
    EXPECT_NE(client.NewTransactionId(), id.Field("id"));

    const std::string twoPartyId = id.Field("id");
    const Answer twoParty = client.Run(tkTwoPartyPayment, {{"tranz.azon", twoPartyId},
                                                           {"kartyaLejarat", "1230"},
                                                           {"osszeg", "1234"},
                                                           {"ketlepcsos", "true"}});
    // ketlepcsos makes this a two-stage payment: the card is authorized now and the amount is only
    // closed later. That is why the query below shows LEZARASRAVAR for it and SIKERES for the
    // one-stage payment.
    EXPECT_EQ(twoParty.messages, Messages{"SIKER"});
    EXPECT_EQ(twoParty.Field("transactionId"), twoPartyId);
    EXPECT_EQ(twoParty.Field("posresponsecode"), "000");
    EXPECT_EQ(twoParty.Field("authorizationcode").size(), 6u);
    EXPECT_EQ(twoParty.Field("cardcountrycode"), "HU");

    // The three-party start waits until the buyer has paid on the page.
    const std::string threePartyId = client.NewTransactionId();
    // The start does not return before the buyer has paid, and this thread has to be the buyer, so
    // the call needs a thread of its own. It also gets its own Client.
    auto started = std::async(std::launch::async, [&] {
        Client buyerSide(*server);
        return buyerSide.Start(
            tkThreePartyPayment,
            Inputs(tkThreePartyPayment, {{"tranz.azon", threePartyId}, {"orszagKell", "true"}}));
    });
    const auto page = test::PayOnPaymentPage(*server, Pos, threePartyId);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.html.find("Sikeres fizetés"), std::string::npos) << page.html;
    // The wait is bounded, so an answer that fails to follow the payment is reported here instead
    // of blocking in get().
    ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const WorkflowState threePartyState = started.get();
    EXPECT_TRUE(threePartyState.completed);
    EXPECT_FALSE(threePartyState.timeout);
    EXPECT_EQ(threePartyState.templateName, "KOSARIXFIZETES");
    EXPECT_FALSE(threePartyState.instanceId.empty());
    const Answer threeParty = ReadAnswer(threePartyState);
    EXPECT_EQ(threeParty.messages, Messages{"SIKER"});
    EXPECT_EQ(threeParty.Field("transactionId"), threePartyId);
    EXPECT_EQ(threeParty.Field("authorizationcode").size(), 6u);
    // Exactly the buyer fields the flags asked for: name, country, mail address.
    EXPECT_EQ(threeParty.Field("name"), "Teszt Elek");
    EXPECT_EQ(threeParty.Field("country"), "Magyarország");
    EXPECT_EQ(threeParty.Field("mailaddress"), "teszt.elek@example.com");
    // orszagKell was set for this payment but no flag for county or postcode. Such fields must be
    // missing from the record altogether, not present and empty.
    EXPECT_EQ(threeParty.Field("county"), "<absent>");
    EXPECT_EQ(threeParty.Field("zipcode"), "<absent>");

    const Answer query = client.Run(tkTransactionQuery);
    EXPECT_EQ(query.messages, Messages{"SIKER"});
    ASSERT_EQ(query.records.size(), 2u);
    EXPECT_EQ(query.records[0].at("transactionid"), threePartyId); // newest first
    EXPECT_EQ(query.records[0].at("state"), "SIKERES");
    EXPECT_EQ(query.records[0].at("shopcomment"), "Teszt vásárlás (ZAMKosarixTool)");
    EXPECT_EQ(query.records[1].at("transactionid"), twoPartyId);
    EXPECT_EQ(query.records[1].at("state"), "LEZARASRAVAR");
    EXPECT_EQ(query.records[1].at("amount"), "1234");
    // A query record carries one field for each row of the query's output name map, even where the
    // payment has no value for it.
    EXPECT_EQ(query.records[1].size(), OutputNameMaps()[tkTransactionQuery].Count());
    const Answer one = client.Run(tkTransactionQuery, {{"tranz.azon", twoPartyId}});
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(one.Field("transactionid"), twoPartyId);
    // maxRekordszam limits the list: two payments match, and one is returned.
    EXPECT_EQ(client.Run(tkTransactionQuery, {{"maxRekordszam", "1"}}).records.size(), 1u);
    EXPECT_EQ(client
                  .Run(tkTransactionQuery,
                       {{"idoszakEleje", "2000.01.01"}, {"idoszakVege", "2000.12.31 23:59:59"}})
                  .records.size(),
              0u);

    // Closing: not above the original amount, and only once.
    EXPECT_EQ(
        client.Run(tkPaymentClosing, {{"tranz.azon", twoPartyId}, {"osszeg", "1234.01"}}).messages,
        Messages{"OSSZEGTULLEPES"});
    // The three-party payment was made in one stage, so there is nothing to close, whatever the
    // amount.
    EXPECT_EQ(client.Run(tkPaymentClosing, {{"tranz.azon", threePartyId}}).messages,
              Messages{"NEMKETLEPCSOS"});
    // Closing below the authorized amount is allowed: 1000 of 1234. From here on the closed 1000,
    // not the original 1234, limits what can be credited.
    const Answer closing =
        client.Run(tkPaymentClosing, {{"tranz.azon", twoPartyId}, {"osszeg", "1000"}});
    EXPECT_EQ(closing.messages, Messages{"SIKER"});
    // Closing continues the same authorization, so it answers with the code the payment got and
    // not a new one.
    EXPECT_EQ(closing.Field("authorizationcode"), twoParty.Field("authorizationcode"));
    EXPECT_EQ(client.Run(tkPaymentClosing, {{"tranz.azon", twoPartyId}}).messages,
              Messages{"MARLEZART"});

    // Crediting: not above what is left of the closed amount.
    EXPECT_EQ(
        client.Run(tkPaymentCrediting, {{"tranz.azon", twoPartyId}, {"osszeg", "1001"}}).messages,
        Messages{"OSSZEGTULLEPES"});
    // Of the closed 1000, a credit of 1001 is refused and takes nothing. 600 then leaves 400, so
    // 400.01 is refused again, and the credit without an amount takes the remaining 400. After
    // that nothing is left and the answer changes to NEMJOVAIRHATO.
    const Answer credit =
        client.Run(tkPaymentCrediting, {{"tranz.azon", twoPartyId}, {"osszeg", "600"}});
    EXPECT_EQ(credit.messages, Messages{"SIKER"});
    EXPECT_EQ(credit.Field("responsecode"), "000");
    EXPECT_FALSE(credit.Field("mwtransactionid").empty());
    EXPECT_EQ(
        client.Run(tkPaymentCrediting, {{"tranz.azon", twoPartyId}, {"osszeg", "400.01"}}).messages,
        Messages{"OSSZEGTULLEPES"});
    EXPECT_EQ(client.Run(tkPaymentCrediting, {{"tranz.azon", twoPartyId}}).messages,
              Messages{"SIKER"}); // the 400 left
    EXPECT_EQ(client.Run(tkPaymentCrediting, {{"tranz.azon", twoPartyId}}).messages,
              Messages{"NEMJOVAIRHATO"});
    EXPECT_EQ(client.Run(tkPaymentCrediting, {{"tranz.azon", "nincs-ilyen"}}).messages,
              Messages{"ISMERETLENAZONOSITO"});
    // The state turns to JOVAIRVA after the credits, and it is read through a query for this one
    // id so that the other payment does not come first.
    EXPECT_EQ(client.Run(tkTransactionQuery, {{"tranz.azon", twoPartyId}}).Field("state"),
              "JOVAIRVA");
}

// The nine typed operations of the merchant server on the same bank.
TEST_P(SandboxRoads, MerchantRoadRunsEveryOperation)
{
    auto options = Options();
    // The calls below are synchronous and this test opens no payment page, so the bank has to fill
    // in the buyer's part itself; otherwise the three-party payments would wait for the timeout.
    options.autoPay = true;
    const auto server = test::StartSandbox(options);
    Client client(*server);

    client.shop.ping();
    const auto id = client.shop.tranzakcioAzonositoGeneralas(Pos);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->posId, Pos);
    EXPECT_EQ(id->valaszKod, "SIKER");
    EXPECT_EQ(id->azonosito.size(), 18u);
    EXPECT_FALSE(id->teljesites.empty());

    ThreePartyPaymentArguments shortForm;
    shortForm.posId = Pos;
    shortForm.azonosito = id->azonosito;
    shortForm.osszeg = "4321";
    shortForm.devizanem = "HUF";
    shortForm.nyelvkod = "hu";
    // Only the name is asked for, which lets the record show both cases: a filled-in name and an
    // empty country.
    shortForm.nevKell = true;
    // The angle brackets and the ampersand have to be escaped in the request and in the answer and
    // must come back unchanged. Escaping once too often or too seldom would show in the comparison
    // below.
    shortForm.shopMegjegyzes = "Teszt <vásárlás> & co";
    const auto threeParty = client.shop.fizetesiTranzakcio(shortForm);
    ASSERT_TRUE(threeParty);
    EXPECT_EQ(threeParty->valaszKod, "SIKER");
    ASSERT_EQ(threeParty->kosarixFizetesAdatok.size(), 1u);
    const auto &record = threeParty->kosarixFizetesAdatok[0];
    EXPECT_EQ(record.azonosito, id->azonosito);
    EXPECT_EQ(record.statuszKod, "SIKERES");
    EXPECT_EQ(record.autorizaciosKod.size(), 6u);
    EXPECT_TRUE(record.nevKell);
    EXPECT_FALSE(record.orszagKell);
    EXPECT_EQ(record.nev, "Teszt Elek"); // asked for, typed by --auto-pay
    EXPECT_EQ(record.orszag, "");        // not asked for
    EXPECT_EQ(record.shopMegjegyzes, "Teszt <vásárlás> & co");
    EXPECT_EQ(record.osszeg, "4321");

    ThreePartyPaymentLongArguments longForm;
    // Assigning through the base reference copies the fields of the short form and leaves the long
    // form's own ones to be set below.
    static_cast<ThreePartyPaymentArguments &>(longForm) = shortForm;
    // A transaction id can be used once per POS, so the copied one has to be replaced. Sending
    // this same form again further down is what brings LETEZOAZONOSITO.
    longForm.azonosito = client.shop.tranzakcioAzonositoGeneralas(Pos)->azonosito;
    longForm.ketlepcsosFizetes = true;
    longForm.kereskedoiKozlemeny = "Kétlépcsős";
    const auto twoStaged = client.shop.fizetesiTranzakcio(longForm);
    ASSERT_TRUE(twoStaged);
    ASSERT_EQ(twoStaged->kosarixFizetesAdatok.size(), 1u);
    EXPECT_EQ(twoStaged->kosarixFizetesAdatok[0].statuszKod, "LEZARASRAVAR");
    EXPECT_EQ(twoStaged->kosarixFizetesAdatok[0].kereskedoiKozlemeny, "Kétlépcsős");
    EXPECT_EQ(client.shop.fizetesiTranzakcio(longForm)->valaszKod, "LETEZOAZONOSITO");

    TwoPartyPaymentArguments card;
    card.posId = Pos;
    card.azonosito = "KP-1";
    card.osszeg = "1234";
    card.devizanem = "HUF";
    card.nyelvkod = "hu";
    // The spaces are deliberate: a card number may be grouped in fours and is still recognised as
    // the declined test card.
    card.kartyaszam = "4000 0000 0000 0002";
    card.cvc2cvv2 = "123";
    card.kartyaLejarat = "1230";
    const auto declined = client.shop.fizetesiTranzakcioKetszereplos(card);
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->valaszKod, "ELUTASITVA");
    // A declined payment is a regular answer and not a fault. It has no authorization code, but it
    // is stored and turns up in the query below.
    EXPECT_EQ(declined->authorizaciosKod, "");
    TwoPartyPaymentLongArguments approvedCard;
    static_cast<TwoPartyPaymentArguments &>(approvedCard) = card;
    approvedCard.azonosito = "KP-2";
    approvedCard.kartyaszam = "5555555555554444";
    approvedCard.ketlepcsosFizetes = true;
    const auto approved = client.shop.fizetesiTranzakcioKetszereplos(approvedCard);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->valaszKod, "SIKER");
    EXPECT_EQ(approved->azonosito, "KP-2");
    EXPECT_EQ(approved->authorizaciosKod.size(), 6u);

    const auto query = client.shop.tranzakcioStatuszLekerdezes(Pos, "", "10", "", "");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->valaszKod, "SIKER");
    // Four payments exist: the two three-party ones, the declined KP-1 and the approved KP-2. The
    // repeated long form added none. The newest comes first, so KP-2 is at 0, KP-1 at 1 and the
    // very first payment at 3.
    ASSERT_EQ(query->kosarixFizetesAdatok.size(), 4u);
    EXPECT_EQ(query->kosarixFizetesAdatok[0].azonosito, "KP-2");
    EXPECT_EQ(query->kosarixFizetesAdatok[0].statuszKod, "LEZARASRAVAR");
    EXPECT_EQ(query->kosarixFizetesAdatok[1].statuszKod, "ELUTASITOTT");
    EXPECT_EQ(query->kosarixFizetesAdatok[1].posValaszkod, "005");
    EXPECT_EQ(query->kosarixFizetesAdatok[3].azonosito, id->azonosito);
    // The wire form: a SOAP-encoded array, inline or as multiRef elements.
    int status = 0;
    // The typed client hides how the answer is written, so the same query is posted by hand and
    // its text is searched.
    const std::string raw =
        Post(*server, sandbox::KosarixPath,
             WriteRequestEnvelope(
                 KosarixServiceNamespace, "tranzakcioStatuszLekerdezes",
                 {SoapArgument::Text("posId", Pos), SoapArgument::Text("azonosito", "KP-2"),
                  SoapArgument::Text("maxRekordSzam", "1"), SoapArgument::Text("idoszakEleje", ""),
                  SoapArgument::Text("idoszakVege", "")}),
             status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(raw.find("<ns1:tranzakcioStatuszLekerdezesResponse "), std::string::npos) << raw;
    EXPECT_NE(raw.find("xsi:type=\"SOAP-ENC:Array\" "
                       "SOAP-ENC:arrayType=\"ns2:KosarixFizetesAdatok[1]\""),
              std::string::npos)
        << raw;
    // The comparison with npos gives a bool that must equal the parameter. The reference therefore
    // has to be there in the multiref run and has to be missing in the inline run.
    EXPECT_EQ(raw.find("<tranzakcioStatuszLekerdezesReturn href=\"#id0\"/>") != std::string::npos,
              GetParam())
        << raw;
    EXPECT_EQ(raw.find("<multiRef id=\"id1\"") != std::string::npos, GetParam()) << raw;

    // A POS without payments is no error: the answer is SIKER with an empty list.
    const auto none = client.shop.tranzakcioStatuszLekerdezes("#00000000", "", "10", "", "");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->valaszKod, "SIKER");
    EXPECT_TRUE(none->kosarixFizetesAdatok.empty());

    // With jovahagyo false the closing gives the reserved amount up instead of taking it. The call
    // itself succeeds and repeats the authorization code, while the payment ends as VISSZAVONT.
    const auto closing = client.shop.fizetesiTranzakcioLezaras(Pos, "KP-2", false, "");
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->valaszKod, "SIKER");
    EXPECT_EQ(closing->authorizaciosKod, approved->authorizaciosKod);
    EXPECT_EQ(client.shop.tranzakcioStatuszLekerdezes(Pos, "KP-2", "1", "", "")
                  ->kosarixFizetesAdatok.at(0)
                  .statuszKod,
              "VISSZAVONT");

    // A withdrawn payment took no money, so there is nothing to credit.
    const auto refused = client.shop.fizetesJovairas(Pos, "KP-2", "100");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->valaszKod, "NEMJOVAIRHATO");
    // A one-stage payment can be credited without any closing; 21 of its 4321 is within the limit.
    const auto credited = client.shop.fizetesJovairas(Pos, id->azonosito, "21");
    ASSERT_TRUE(credited);
    EXPECT_EQ(credited->valaszKod, "SIKER");
    EXPECT_EQ(credited->authorizaciosKod.size(), 6u);
    EXPECT_FALSE(credited->mwAzonosito.empty());
}

// Card and payment data that the bank refuses, and the documented test cards.
TEST_F(Sandbox, TwoPartyPaymentChecksTheCardAndTheTestCardsDecide)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    Client client(*server);
    // Each case replaces a few default inputs. A null responseCode means that the check must stop
    // the payment before it is made, so the answer has messages but no record.
    struct Case {
        std::map<std::string, std::string> values;
        Messages messages;
        const char *responseCode; // of a payment that was made
    };
    // The first three rows are valid cards whose numbers decide the outcome. 4111111111111112
    // breaks the Luhn rule: its sum is 31, not a multiple of ten. The expiry is month and year, so
    // 0404 is long past, 1330 has no such month and 12/30 is refused for its slash. The last row
    // has three faulty inputs and expects a message for each, in this order.
    const Case cases[] = {
        {{{"kartyaszam", "4111111111111111"}}, {"SIKER"}, "000"},
        {{{"kartyaszam", "4000 0000 0000 0002"}}, {"ELUTASITVA"}, "005"},
        {{{"kartyaszam", "4000000000009995"}}, {"ELUTASITVA"}, "051"},
        {{{"kartyaszam", "4111111111111112"}}, {"ROSSZKARTYASZAM"}, nullptr},
        {{{"kartyaszam", "411111111111"}}, {"ROSSZKARTYASZAM"}, nullptr},
        {{{"kartyaLejarat", "0404"}}, {"LEJARTKARTYA"}, nullptr},
        {{{"kartyaLejarat", "1330"}}, {"ROSSZLEJARAT"}, nullptr},
        {{{"kartyaLejarat", "12/30"}}, {"ROSSZLEJARAT"}, nullptr},
        {{{"cvc2cvv2", "12"}}, {"ROSSZCVC"}, nullptr},
        {{{"cvc2cvv2", "12a"}}, {"ROSSZCVC"}, nullptr},
        {{{"osszeg", "0"}}, {"ROSSZOSSZEG"}, nullptr},
        {{{"osszeg", "12.345"}}, {"ROSSZOSSZEG"}, nullptr},
        {{{"devizanem", "huf"}}, {"ROSSZDEVIZANEM"}, nullptr},
        {{{"posId", ""}, {"kartyaszam", "1"}, {"cvc2cvv2", ""}},
         {"HIANYZOPOSID", "ROSSZKARTYASZAM", "ROSSZCVC"},
         nullptr},
    };
    int number = 0;
    for (const auto &c : cases) {
        auto values = c.values;
        // Each case gets an id of its own, K1, K2 and so on, so that a used id cannot cause the
        // refusal in place of the tested value.
        values.emplace("tranz.azon", "K" + std::to_string(++number));
        // emplace leaves an existing key alone. The expiry cases keep their own date and the
        // others get a valid one.
        values.emplace("kartyaLejarat", "1230");
        const Answer answer = client.Run(tkTwoPartyPayment, values);
        EXPECT_EQ(answer.messages, c.messages) << number;
        if (c.responseCode)
            EXPECT_EQ(answer.Field("posresponsecode"), c.responseCode) << number;
        else
            EXPECT_TRUE(answer.records.empty()) << number;
    }
    // A transaction id is used once per POS.
    EXPECT_EQ(
        client.Run(tkTwoPartyPayment, {{"tranz.azon", "K1"}, {"kartyaLejarat", "1230"}}).messages,
        Messages{"LETEZOAZONOSITO"});
    // A refused card made no payment; a declined one did.
    const Answer query = client.Run(tkTransactionQuery);
    // The three are the rows with a response code: one approved and two declined. The refused
    // cards and the second use of K1 left nothing behind.
    EXPECT_EQ(query.records.size(), 3u);
}

// The start document itself: its template, client code and signature.
TEST_F(Sandbox, StartDocumentIsCheckedAndItsSignatureVerified)
{
    test::TestCertificateDatabase database(FFolder);
    // Both certificates have a key here, so the tool's side can sign with either one. The server
    // is told to trust the first only, and the second gives a correct signature by an unknown
    // signer.
    database.AddWithKey("signer", 1024, "/CN=Teszt Elek/O=Bolt", "digitalSignature");
    database.AddWithKey("stranger", 1024, "/CN=Ismeretlen Kulcs", "digitalSignature");
    database.Use();
    auto options = test::SandboxTestOptions();
    options.trustCertificates = {(FFolder / "signer.crt").string()};
    const auto server = test::StartSandbox(options);
    Client client(*server);

    const auto signedDocument = [](const char *certificate, const char *posId) {
        TInputXml document = BuildStartDocument(
            tkTransactionIdGeneration, Inputs(tkTransactionIdGeneration, {{"posId", posId}}));
        // An empty return would mean that nothing was signed. It is checked here, so that a
        // signing problem is not taken for a refusal by the server.
        EXPECT_FALSE(SignStartDocument(document, tkTransactionIdGeneration, certificate).empty());
        return document;
    };
    const auto template2 = TemplateNames[tkTransactionIdGeneration];
    // The POS id holds an accented letter on purpose. The document is signed first and converted
    // to UTF-8 for sending, so the server can only verify it if it gets back to the same bytes
    // that were signed.
    EXPECT_EQ(ReadAnswer(client.Send(template2, signedDocument("Teszt Elek", "#Pécs"))).messages,
              Messages{"SIKER"});
    EXPECT_EQ(ReadAnswer(client.Send(template2, signedDocument("Ismeretlen", Pos))).messages,
              Messages{"ALAIRASHIBA"});
    // A signature over other values than the ones sent.
    TInputXml altered = signedDocument("Teszt Elek", Pos);
    // The value is changed after signing, so the signature stays well formed but no longer fits
    // the data. It must be refused just like the stranger's.
    xmlNodeSetContent(altered.FindVariable("isPOSID"), ToXml("#02299992"));
    EXPECT_EQ(ReadAnswer(client.Send(template2, altered)).messages, Messages{"ALAIRASHIBA"});
    TInputXml garbled = signedDocument("Teszt Elek", Pos);
    // A signature that cannot even be read as hexadecimal gets the same code as a wrong one, and
    // no fault.
    xmlNodeSetContent(garbled.FindVariable("isClientSignature"), ToXml("nem hexa"));
    EXPECT_EQ(ReadAnswer(client.Send(template2, garbled)).messages, Messages{"ALAIRASHIBA"});

    // Unsigned ones: SandboxLimits.TrustedCertificatesRefuseUnsignedStarts. The
    // checks below come before the signature's.
    TInputXml unsigned_ =
        BuildStartDocument(tkTransactionIdGeneration, Inputs(tkTransactionIdGeneration));
    unsigned_.AddVariable("isClientSignature", "");

    // This document is built from the input rows alone, without the client code that
    // BuildStartDocument puts in. The missing code is reported even though there is no signature
    // either.
    TInputXml noClientCode = TInputXml::CreateFromInputs(
        template2, Inputs(tkTransactionIdGeneration), &InputNameMaps()[tkTransactionIdGeneration]);
    EXPECT_EQ(ReadAnswer(client.Send(template2, noClientCode)).messages,
              Messages{"ROSSZKLIENSKOD"});
    // The document names id generation and is sent under the query's template name, and the server
    // compares the two.
    EXPECT_EQ(ReadAnswer(client.Send(TemplateNames[tkTransactionQuery], unsigned_)).messages,
              Messages{"SABLONELTERES"});
    // The call goes straight to the service because Send needs a parsed document, and this text
    // never closes its element. A bad document inside a good envelope gives a workflow answer with
    // a message, not a SOAP fault.
    const auto notXml = client.mw.startWorkflowSynch(std::string(template2), "<StartWorkflow>");
    ASSERT_TRUE(notXml);
    EXPECT_EQ(ReadAnswer(*notXml).messages, Messages{"ROSSZDOKUMENTUM"});

    try {
        client.Send("KOSARIXNINCSILYEN", unsigned_);
        ADD_FAILURE() << "an unknown template started";
    } catch (const NoStartableWorkflowException &fault) {
        // An unknown template is a fault with a type of its own, unlike the refusals above, and
        // the client turns it back into an exception that keeps the code and the text.
        EXPECT_EQ(fault.errorCode(), "ISMERETLENSABLON");
        EXPECT_NE(std::string(fault.what()).find("KOSARIXNINCSILYEN"), std::string::npos);
    }
}

// Malformed requests get a fault or an HTTP error, and the server goes on.
TEST_F(Sandbox, BadRequestsGetFaultsAndTheServerKeepsAnswering)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    const std::string mw(sandbox::MWAccessPath);
    const std::string shop(sandbox::KosarixPath);
    const auto call = [](std::string_view ns, std::string_view operation,
                         std::vector<SoapArgument> arguments) {
        return WriteRequestEnvelope(ns, operation, arguments);
    };
    // One bad request and what must come back for it: the HTTP status and a piece of the text. The
    // first member only labels the failure output.
    struct Case {
        const char *what;
        std::string path;
        std::string body;
        int status;
        const char *says; // in the faultstring or the text
    };
    // The rows go from the outside in: bytes that are no XML, XML that is no SOAP 1.1 envelope, an
    // envelope without a body, then an operation or an argument that does not fit. The last two
    // are answered before any SOAP is read, hence 413 and 404 instead of 500.
    const Case cases[] = {
        {"not XML", mw, "<SOAP-ENV:Envelope", 500, "The request is not well-formed XML"},
        {"empty", mw, "", 500, "The request is not well-formed XML"},
        {"not an envelope", mw, "<Envelope><Body/></Envelope>", 500,
         "The request is not a SOAP 1.1 envelope"},
        {"SOAP 1.2", mw,
         "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>",
         500, "The request is not a SOAP 1.1 envelope"},
        {"no body", mw,
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"></e:Envelope>", 500,
         "The envelope has no Body"},
        {"unknown operation", mw, call(MWAccessNamespace, "stopEverything", {}), 500,
         "has no operation {urn:zam.mwaccess}stopEverything"},
        {"wrong namespace", shop, call(MWAccessNamespace, "ping", {}), 500,
         "The service ZAMKosarix has no operation"},
        {"missing argument", mw,
         call(MWAccessNamespace, "startWorkflowSynch",
              {SoapArgument::Text("arg0", "KOSARIXTRANZAZONGENERALAS")}),
         500, "misses its argument arg1"},
        {"extra argument", shop,
         call(KosarixServiceNamespace, "tranzakcioAzonositoGeneralas",
              {SoapArgument::Text("posId", Pos), SoapArgument::Text("jelszo", "x")}),
         500, "takes no argument jelszo"},
        {"not a boolean", shop,
         call(KosarixServiceNamespace, "fizetesiTranzakcioLezaras",
              {SoapArgument::Text("posId", Pos), SoapArgument::Text("azonosito", "1"),
               SoapArgument::Text("jovahagyo", "igen"), SoapArgument::Text("osszeg", "")}),
         500, "jovahagyo of fizetesiTranzakcioLezaras is not an xsd:boolean"},
        {"half a long form", shop,
         call(KosarixServiceNamespace, "fizetesJovairas", {SoapArgument::Text("posId", Pos)}), 500,
         "misses its argument tranzakcioAzonosito"},
        {"2 MiB", mw, std::string(2 * 1024 * 1024, 'x'), 413, "larger than 1 MiB"},
        {"no such path", "/axis/services/AdminService", call(MWAccessNamespace, "ping", {}), 404,
         "Nothing here"},
    };
    for (const auto &c : cases) {
        int status = 0;
        std::string contentType;
        const std::string body = Post(*server, c.path, c.body, status, &contentType);
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_NE(body.find(c.says), std::string::npos) << c.what << ": " << body;
        // Only the requests answered with 500 get a SOAP fault, in XML and with the Client code,
        // since the sender caused them. The size and path errors are not held to that form.
        if (c.status == 500) {
            EXPECT_EQ(contentType, "text/xml; charset=utf-8") << c.what;
            EXPECT_NE(body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos)
                << c.what;
        }
    }

    // The client runtime reads the fault's message like any server's.
    Client client(*server);
    try {
        client.mw.getWorkflowState("nincs-ilyen");
        ADD_FAILURE() << "an unknown instance answered";
    } catch (const ERemotableException &fault) {
        EXPECT_STREQ(fault.what(), "No workflow instance \"nincs-ilyen\".");
    }
    // These calls run on the same server after all the bad requests, and show that both services
    // and the bank behind them still work.
    client.mw.ping();
    client.shop.ping();
    EXPECT_EQ(client.Run(tkTransactionIdGeneration).messages, Messages{"SIKER"});
}

// The page's ways out: a card that fails its checks, the buyer's cancel, the
// timeout; and the seven middleware operations, the asynchronous ones too.
TEST_F(Sandbox, PaymentPageAndAsynchronousStarts)
{
    auto options = test::SandboxTestOptions();
    // Short, because the payment A-4 below has to wait it out in full, yet long enough for the
    // page visits before that.
    options.payTimeout = std::chrono::seconds(3);
    const auto server = test::StartSandbox(options);
    Client client(*server);
    const auto threeParty = [&](const std::string &id,
                                std::map<std::string, std::string> more = {}) {
        more.emplace("tranz.azon", id);
        return BuildStartDocument(tkThreePartyPayment, Inputs(tkThreePartyPayment, more));
    };

    // startWorkflow returns at once; getWorkflowState follows the payment.
    const std::string instance =
        client.mw.startWorkflow("KOSARIXFIZETES", SentText(threeParty("A-1")));
    ASSERT_FALSE(instance.empty());
    const auto open = client.mw.getWorkflowState(instance);
    ASSERT_TRUE(open);
    // No buyer has come yet, so the instance is open and its result is still empty.
    EXPECT_FALSE(open->completed);
    EXPECT_TRUE(open->result.empty());

    // The start came back without waiting for the buyer, so the test makes sure the form is there
    // before it sends anything to it.
    ASSERT_TRUE(test::WaitForPaymentForm(*server, Pos, "A-1"));
    // Two faults at once: a card number that fails its check and an empty mail address. The page
    // must come back with status 422, the payment must stay open, and the next, correct entry must
    // still be able to pay it.
    BuyerEntry badCard;
    badCard.cardNumber = "1234567812345678";
    badCard.mailAddress = "";
    const auto refused = test::SubmitPaymentForm(*server, Pos, "A-1", badCard);
    EXPECT_EQ(refused.status, 422);
    EXPECT_NE(refused.html.find("Hibás kártyaszám"), std::string::npos);
    EXPECT_NE(refused.html.find("Töltse ki a megjelölt adatokat"), std::string::npos);
    EXPECT_NE(refused.html.find("value=\"Teszt Elek\""), std::string::npos); // kept
    EXPECT_EQ(refused.html.find("1234567812345678"), std::string::npos);     // not kept
    EXPECT_EQ(test::SubmitPaymentForm(*server, Pos, "A-1").status, 200);
    EXPECT_EQ(test::SubmitPaymentForm(*server, Pos, "A-1").status, 409); // paid already
    const auto paid = client.mw.getWorkflowState(instance);
    ASSERT_TRUE(paid);
    EXPECT_TRUE(paid->completed);
    EXPECT_EQ(ReadAnswer(*paid).messages, Messages{"SIKER"});

    // startProcess and the organisation forms.
    const auto process = client.mw.startProcess("KOSARIXFIZETES", SentText(threeParty("A-2")));
    ASSERT_TRUE(process);
    // A-2 is left unpaid from here on. Its expiry is checked at the end of the test.
    EXPECT_FALSE(process->completed);
    const std::string idGenDocument =
        SentText(BuildStartDocument(tkTransactionIdGeneration, Inputs(tkTransactionIdGeneration)));
    EXPECT_FALSE(
        client.mw.startWorkflowOrg("KOSARIXTRANZAZONGENERALAS", idGenDocument, "ORG").empty());
    const auto synchOrg =
        client.mw.startWorkflowSynchOrg("KOSARIXTRANZAZONGENERALAS", idGenDocument, "ORG");
    ASSERT_TRUE(synchOrg);
    EXPECT_EQ(ReadAnswer(*synchOrg).messages, Messages{"SIKER"});

    // The buyer cancels.
    auto cancelled = std::async(std::launch::async, [&] {
        Client waiting(*server);
        return waiting.Send("KOSARIXFIZETES", threeParty("A-3"));
    });
    BuyerEntry cancel;
    cancel.cancel = true;
    const auto cancelPage = test::PayOnPaymentPage(*server, Pos, "A-3", cancel);
    EXPECT_NE(cancelPage.html.find("A fizetést megszakította"), std::string::npos);
    const Answer cancelAnswer = ReadAnswer(cancelled.get());
    EXPECT_EQ(cancelAnswer.messages, Messages{"VEVOMEGSZAKITOTTA"});
    // A cancelled payment has a record but was never authorized, so the field is absent and not
    // empty.
    EXPECT_EQ(cancelAnswer.Field("authorizationcode"), "<absent>");

    // Nobody comes: the start answers when the pay timeout has passed.
    const WorkflowState late = client.Send("KOSARIXFIZETES", threeParty("A-4"));
    // The call returns by itself once the time is up, and the state says so in its timeout flag as
    // well as in the message.
    EXPECT_TRUE(late.timeout);
    EXPECT_EQ(ReadAnswer(late).messages, Messages{"IDOTULLEPES"});
    const auto expiredPage = httplib::Client("127.0.0.1", server->Port())
                                 .Get(test::PagePath(Pos, "A-2").c_str()); // its time ran out too
    ASSERT_TRUE(expiredPage);
    EXPECT_NE(expiredPage->body.find("A fizetésre szánt idő lejárt"), std::string::npos);
    // A-2 was started before A-4, so its time has passed too. No start was waiting for it, yet its
    // state must still turn to IDOTULLEPES.
    EXPECT_EQ(client.Run(tkTransactionQuery, {{"tranz.azon", "A-2"}}).Field("state"),
              "IDOTULLEPES");
}

// Buyers pay in the opposite order of the starts; each start gets its own
// payment. There are more waiting starts than the server has cores, so the
// pages are served only if a waiting start does not hold up the connections
// of the thread it came in on.
TEST_F(Sandbox, WaitingPaymentsEachGetTheirOwnAnswer)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    const auto start = [&](const std::string &id) {
        // The id is captured by value because the parameter is gone by the time the thread reads
        // it. The server is captured by reference and outlives the futures.
        return std::async(std::launch::async, [&server, id] {
            Client client(*server);
            return ReadAnswer(client.Start(tkThreePartyPayment,
                                           Inputs(tkThreePartyPayment, {{"tranz.azon", id}})));
        });
    };
    // One more than the number of cores, which on a machine with 8 cores means 9.
    // hardware_concurrency may return 0, so at least 2 is assumed. The bank's own cap is the upper
    // bound, since starts above it would be refused instead of waiting.
    const int starts = static_cast<int>(
        std::min<std::size_t>(std::max(2u, std::thread::hardware_concurrency()) + 1,
                              sandbox::BankOptions{}.maxWaitingPayments));
    std::vector<std::future<Answer>> answers;
    for (int i = 1; i <= starts; ++i)
        answers.push_back(start("P-" + std::to_string(i)));
    BuyerEntry declinedCard;
    declinedCard.cardNumber = "4000000000009995";
    // The payments are made from the last to the first, with a good card for odd numbers and a
    // declined one for even. An answer given to the wrong start would then show a wrong id, and
    // between neighbours a wrong outcome too.
    for (int i = starts; i >= 1; --i)
        EXPECT_EQ(test::PayOnPaymentPage(*server, Pos, "P-" + std::to_string(i),
                                         i % 2 ? BuyerEntry{} : declinedCard)
                      .status,
                  200)
            << i;
    for (int i = 1; i <= starts; ++i) {
        // The futures are read in the order of the starts. Index i - 1 belongs to the id P-i.
        const Answer answer = answers[static_cast<std::size_t>(i - 1)].get();
        EXPECT_EQ(answer.messages, Messages{i % 2 ? "SIKER" : "ELUTASITVA"}) << i;
        EXPECT_EQ(answer.Field("transactionId"), "P-" + std::to_string(i));
    }
}

// Whatever the shop or the buyer put in is written into the page escaped;
// the address's values arrive in Windows-1250.
TEST_F(Sandbox, PaymentPageEscapesEveryValueAndSpeaksEnglishOnRequest)
{
    auto options = test::SandboxTestOptions();
    options.payTimeout = std::chrono::seconds(20);
    const auto server = test::StartSandbox(options);
    auto started = std::async(std::launch::async, [&] {
        Client client(*server);
        return ReadAnswer(
            client.Start(tkThreePartyPayment,
                         Inputs(tkThreePartyPayment,
                                {{"tranz.azon", "Árvíz-1"},
                                 {"shopMegjegyzes", "<script>alert(\"x\")</script> & 'más'"},
                                 {"backURL", "javascript:alert(1)"},
                                 {"nyelvkod", "en"}})));
    });
    // The hexadecimal escapes end where they should only because r and z are no hexadecimal
    // digits. A letter from a to f after them would be read as part of the escape.
    const std::string latin2Id = "\xC1rv\xEDz-1"; // "Árvíz-1" in Windows-1250
    httplib::Client browser("127.0.0.1", server->Port());
    std::string html;
    // The start runs on another thread, so the page may not exist yet. The loop sleeps for 10
    // seconds in all at most, within the 20 seconds the buyer has.
    for (int attempt = 0; attempt < 1000 && html.empty(); ++attempt) {
        const auto page = browser.Get(test::PagePath(Pos, latin2Id, "en").c_str());
        if (page && page->status == 200)
            html = page->body;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(html.empty());
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("Card number"), std::string::npos);
    // All five special characters are in the comment sent: both angle brackets, the double quote,
    // the ampersand and the apostrophe. Each must appear as its entity, and the accented letter
    // must stay as it is.
    EXPECT_NE(html.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;más&#39;"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    // The id came in as single bytes and is written back in UTF-8, which shows that the address
    // was decoded and not copied.
    EXPECT_NE(html.find("value=\"Árvíz-1\""), std::string::npos);

    BuyerEntry buyer;
    // The quote and the bracket would close a value attribute and open a new element if the name
    // were written unescaped.
    buyer.name = "\"><img src=x onerror=alert(1)>";
    const auto done = test::SubmitPaymentForm(*server, Pos, "Árvíz-1", buyer, "en");
    EXPECT_EQ(done.status, 200);
    EXPECT_NE(done.html.find("Payment approved"), std::string::npos);
    EXPECT_EQ(done.html.find("javascript:"), std::string::npos); // no link to it
    EXPECT_EQ(done.html.find("<img"), std::string::npos);
    const Answer answer = started.get();
    // Escaping belongs to the page alone. The shop gets the name exactly as the buyer typed it.
    EXPECT_EQ(answer.Field("name"), buyer.name);

    // The byte 98 has no character in Windows-1250, so the id cannot be decoded. The request is
    // refused with 400 instead of being looked up under a changed id.
    const auto badBytes = browser.Get(
        (std::string(sandbox::PaymentPagePath) + "?posId=%2302299991&azonosito=%98").c_str());
    ASSERT_TRUE(badBytes);
    EXPECT_EQ(badBytes->status, 400);
}

// Payments, counters and workflow instances live in the database file.
TEST_F(Sandbox, PaymentsSurviveARestartWithTheCardNumberMasked)
{
    const std::string file = (FFolder / "sandbox.db").string();
    std::string firstId;
    {
        // The server lives only in this block. Its end closes the database, so the file can be
        // read below and opened by a second server.
        const auto server = test::StartSandbox(test::SandboxTestOptions(file));
        Client client(*server);
        firstId = client.NewTransactionId();
        EXPECT_EQ(client
                      .Run(tkTwoPartyPayment, {{"tranz.azon", firstId},
                                               {"kartyaszam", "4111111111111111"},
                                               {"cvc2cvv2", "987"},
                                               {"kartyaLejarat", "1230"}})
                      .messages,
                  Messages{"SIKER"});
    }
    // The file is searched as raw bytes, which finds the number wherever it might be stored. The
    // masked form keeps the first six and the last four digits, with six stars between them.
    const std::string stored = test::ReadFile(file);
    EXPECT_EQ(stored.find("4111111111111111"), std::string::npos);
    EXPECT_NE(stored.find("411111******1111"), std::string::npos);

    const auto server = test::StartSandbox(test::SandboxTestOptions(file));
    Client client(*server);
    const Answer query = client.Run(tkTransactionQuery);
    ASSERT_EQ(query.records.size(), 1u);
    EXPECT_EQ(query.Field("transactionid"), firstId);
    EXPECT_EQ(query.Field("state"), "SIKERES");
    const std::string nextId = client.NewTransactionId();
    // Generating an id after the restart must not repeat one from before it. The next line
    // compares what follows the first eight characters, and with equal lengths the later id must
    // be the greater text.
    EXPECT_NE(nextId, firstId);
    EXPECT_GT(nextId.substr(8), firstId.substr(8)); // the counter went on
}

// The executable: its log line per request, one line whatever the request
// held and never the request's own text, and a clean stop on SIGINT.
TEST_F(Sandbox, ExecutableLogsEachRequestAndStopsOnSigint)
{
    // Port 0 lets the system choose a free port, so the test can run beside other sandboxes. The
    // real address is read from the program's output by WaitForUrl.
    test::SandboxProcess sandbox(
        {"--port", "0", "--db", (FFolder / "run.db").string(), "--multiref"}, FFolder);
    const std::string base = sandbox.WaitForUrl();
    ASSERT_FALSE(base.empty()) << sandbox.Err();
    // The proxy is set up by hand because Client takes its addresses from a server object, and
    // here there is only a process with a printed address.
    THTTPRIO proxy{MWAccessFaultTypes()};
    proxy.SetURL(base + std::string(sandbox::MWAccessPath));
    MWAccessService mw(proxy);
    mw.ping();
    const auto state = mw.startWorkflowSynch(
        "KOSARIXTRANZAZONGENERALAS",
        SentText(BuildStartDocument(tkTransactionIdGeneration, Inputs(tkTransactionIdGeneration))));
    ASSERT_TRUE(state);
    EXPECT_EQ(ReadAnswer(*state).messages, Messages{"SIKER"});

    // The number is sent in two places where a log might repeat the request: as the name of an
    // unknown template and inside a malformed body.
    const std::string card = "4111111111111111";
    EXPECT_THROW(mw.startWorkflowSynch(card, "<StartWorkflow/>"), NoStartableWorkflowException);
    httplib::Client client(base);
    // The closing tag lacks its bracket, so the body cannot be parsed and no operation is known.
    // Its log line therefore has a fault code but no operation name.
    const auto notXml = client.Post(std::string(sandbox::MWAccessPath).c_str(),
                                    "<kartya>" + card + "</kartya", "text/xml");
    ASSERT_TRUE(notXml);
    EXPECT_EQ(notXml->status, 500);
    EXPECT_NE(notXml->body.find(card), std::string::npos); // the client may see its own text
    // %0A is a line feed. If the log wrote the target decoded, the rest of the address would stand
    // on a line of its own and look like a logged request.
    const auto forged = client.Get("/webshop/fizetes%0A2024.01.01 00:00:00 127.0.0.1 GET /x 200");
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 404);

    sandbox.Signal(SIGINT);
    // The output is read only after the exit, so it is complete and includes the line about
    // stopping.
    EXPECT_EQ(sandbox.WaitForExit(), 0);
    const std::string log = sandbox.Out();
    EXPECT_NE(log.find("POST /mwaccesspublic/services/MWAccess 200 ping\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("POST /mwaccesspublic/services/MWAccess 200 startWorkflowSynch "
                       "KOSARIXTRANZAZONGENERALAS SIKER\n"),
              std::string::npos)
        << log;
    // The fault's text would contain the template name, which here is the card number. The line
    // has the operation and the fault code only.
    EXPECT_NE(log.find("POST /mwaccesspublic/services/MWAccess 500 startWorkflowSynch fault: "
                       "SOAP-ENV:Server\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("POST /mwaccesspublic/services/MWAccess 500 fault: SOAP-ENV:Client\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(card), std::string::npos) << log;
    // The target is logged as it came, %-encoded: no line of its own.
    EXPECT_NE(log.find("GET /webshop/fizetes%0A2024.01.01"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n2024.01.01 00:00:00 127.0.0.1 GET /x"), std::string::npos) << log;
    EXPECT_NE(log.find("zkt-sandbox stopped"), std::string::npos) << log;
}

// Waiting starts hold server threads: there is a cap on them, and stopping
// the sandbox answers them at once while their payments stay open.
TEST(SandboxBank, WaitingStartsAreCappedAndStopAnswersThem)
{
    sandbox::SandboxStore store(":memory:");
    sandbox::BankOptions options;
    // With a single place, one waiting start is enough to reach the cap.
    options.maxWaitingPayments = 1;
    sandbox::SandboxBank bank(store, options);
    const auto variables = [](const char *id) {
        return sandbox::WorkflowVariables{{{"isPOSID", Pos},
                                           {"isTransactionID", id},
                                           {"isAmount", "100"},
                                           {"isExchange", "HUF"}}};
    };
    auto waiting = std::async(std::launch::async,
                              [&] { return bank.Run(tkThreePartyPayment, variables("W-1")); });
    // W-1 has to be stored before the next start is tried; otherwise W-2 could take the only place
    // and wait itself, and this thread would block. The loop sleeps for at most 5 seconds.
    for (int attempt = 0; attempt < 1000 && !bank.FindPayment(Pos, "W-1"); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bank.Run(tkThreePartyPayment, variables("W-2")).messages,
              Messages{"TULSOKNYITOTTFIZETES"});
    // A start refused by the cap leaves no payment, so its id remains free.
    EXPECT_FALSE(bank.FindPayment(Pos, "W-2"));
    // Without waiting there is no cap.
    EXPECT_EQ(
        bank.Run(tkThreePartyPayment, variables("W-3"), sandbox::SandboxBank::Wait::No).messages,
        Messages{"FOLYAMATBAN"});

    bank.Stop();
    // W-1 had no buyer, so only Stop can have ended the wait. The limit of 10 seconds keeps a
    // failure from hanging in get().
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get().messages, Messages{"LEALLITVA"});
    // LEALLITVA is the answer to the waiting call and not the state of the payment, which remains
    // open in the store.
    EXPECT_EQ(bank.FindPayment(Pos, "W-1")->state, "FOLYAMATBAN");
}

// --print-ini gives the INI of an address without listening on it: the build
// asks for it while a sandbox may well be serving on the default port.
TEST_F(Sandbox, ExecutablePrintsTheIniOfItsAddress)
{
    // A server really listens on this port while the program is asked about it. A program that
    // tried to bind the port would fail here.
    const auto busy = test::StartSandbox(test::SandboxTestOptions());
    const std::string busyPort = std::to_string(busy->Port());
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {{"--port", busyPort}, 0, busy->IniText()},
        {{"--bind", "0.0.0.0", "--port", "9002"},
         0,
         sandbox::SandboxIniText("http://127.0.0.1:9002")},
        {{"--bind", "192.0.2.7", "--port", "9003"},
         0,
         sandbox::SandboxIniText("http://192.0.2.7:9003")},
        {{"--port", "0"}, 2, ""},
    };
    for (const auto &c : cases) {
        // The case's own arguments follow --print-ini.
        std::vector<std::string> arguments = {ZKT_SANDBOX_EXECUTABLE, "--print-ini"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto run = test::RunProgram(arguments, FFolder);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.back() << run.err;
        EXPECT_EQ(run.out, c.out);
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find("--print-ini needs the port"), std::string::npos) << run.err;
        }
    }
}

TEST(SandboxBuild, WritesTheWindowsIniBesideTheExecutables)
{
    // The build writes this file, so the test compares the result of the build with the function
    // the sandbox uses. A stale file or a changed default port shows up as a difference.
    EXPECT_EQ(
        test::ReadFile(ZKT_BUILD_FOLDER "/ZAMKosarixTool.ini"),
        sandbox::SandboxIniText("http://127.0.0.1:" + std::to_string(sandbox::DefaultSandboxPort)));
    // The comparison above would follow a changed constant without complaint, so the number itself
    // is fixed here as well.
    EXPECT_EQ(sandbox::DefaultSandboxPort, 8480);
}

} // namespace
} // namespace zkt
