/*
 * Checks the steps between a grid of name=value rows and what leaves the tool. Rows are tested for
 * values that may not go, built into a start document, reduced to the text that gets signed, and
 * signed with a certificate from a temporary database; other tests turn such rows into the address
 * of the customer's payment page. Signing and taking the signature text both work on the document
 * in place, so the order of calls inside those tests matters. Strings in the cases are UTF-8,
 * while addresses are encoded from Windows-1250.
 */
#include "core/Error.h"
#include "core/uTransformator.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"
#include "transaction/ExchangeSummary.h"
#include "transaction/InputChecks.h"
#include "transaction/InputPickers.h"
#include "transaction/PaymentPage.h"
#include "transaction/StartDocument.h"
#include "xml/XmlNodes.h"

#include <gtest/gtest.h>

namespace zkt {
namespace {

// Takes the names in document order, so comparing two results catches an added, a removed and a
// moved variable alike.
std::vector<std::string> VariableNames(const TInputXml &document)
{
    std::vector<std::string> names;
    for (const xmlNode *child : ElementChildren(document.Variables()))
        names.push_back(FromXml(child->name));
    return names;
}

TEST(SignatureText, TheKindsSignedValuesInListOrder)
{
    struct Case {
        TTransactionKind kind;
        const char *changedRow; // "name=value" replacing a default row, or null
        const char *text;
    };
    // The values are joined by "|", so n values give n-1 separators and an empty value still
    // shows. "#02299991|" is two values with the second empty; "#02299991" alone is one value and
    // has no separator.
    const Case cases[] = {
        {tkThreePartyPayment, nullptr, "#02299991||4321|HUF|"},
        {tkTwoPartyPayment, nullptr, "#02299991||1234|HUF|4111111111111111|123|0404|"},
        {tkTransactionIdGeneration, nullptr, "#02299991"},
        {tkTransactionQuery, "maxRekordszam=5", "#02299991||5||"},
        {tkPaymentClosing, nullptr, "#02299991|"},
        // The grid has the transaction id first; the signature has the POS id first.
        {tkPaymentCrediting, "tranz.azon=T-1", "#02299991|T-1|"},
    };
    for (const auto &c : cases) {
        NameValueList rows = DefaultInputRows(c.kind);
        if (c.changedRow) {
            const std::string_view row = c.changedRow;
            // The result of IndexOfName is dereferenced unchecked, so changedRow must name one of
            // the kind's default rows. Setting by index keeps the row in its place.
            rows.SetValueFromIndex(*rows.IndexOfName(NameValueList::NameOfLine(row)),
                                   NameValueList::ValueOfLine(row));
        }
        TInputXml document = BuildStartDocument(c.kind, rows);
        // Taken before SignatureText because that call may append variables. With the default rows
        // each signed variable is already there, so the list must come out unchanged.
        const auto before = VariableNames(document);
        EXPECT_EQ(SignatureText(document, c.kind), c.text) << c.kind;
        EXPECT_EQ(VariableNames(document), before) << c.kind;
    }
}

TEST(SignatureText, AnAbsentVariableIsAppendedEmptyAndKeepsItsSeparator)
{
    // The rows give the amount before the POS id and leave out the transaction id. The signed
    // order is POS id, transaction id, amount, so the text is "#1", nothing, "100", while the
    // document keeps the order of its rows and gets isTransactionID at the end.
    TInputXml document =
        BuildStartDocument(tkPaymentCrediting, NameValueList({"osszeg=100", "posId=#1"}));
    EXPECT_EQ(SignatureText(document, tkPaymentCrediting), "#1||100");
    EXPECT_EQ(VariableNames(document),
              (std::vector<std::string>{"isAmount", "isPOSID", "isClientCode", "isTransactionID"}));
}

class SignStartDocumentTest : public test::TempFolderTest {};

TEST_F(SignStartDocumentTest, SigningAgainLeavesOneSignatureTheLastVariable)
{
    test::TestCertificateDatabase database(FFolder);
    // The certificate's common name is "Webbolt" and the test signs as "webbolt", so the lookup
    // has to ignore case. The returned public key is kept to verify the signature independently of
    // the signing code.
    const auto publicKey = database.AddWithKey("shop", 1024, "/CN=Webbolt", "digitalSignature");
    database.Use();

    TInputXml document =
        BuildStartDocument(tkThreePartyPayment, DefaultInputRows(tkThreePartyPayment));
    const auto unsignedNames = VariableNames(document);
    SignStartDocument(document, tkThreePartyPayment, "webbolt");
    // This variable lands behind the first signature. If signing again only overwrote the old
    // value in place, isClientSignature would stand before "later" and the order check below would
    // fail.
    document.AddVariable("later", "x");
    const std::string signature = SignStartDocument(document, tkThreePartyPayment, "webbolt");

    auto expectedNames = unsignedNames;
    expectedNames.push_back("later");
    expectedNames.push_back("isClientSignature");
    EXPECT_EQ(VariableNames(document), expectedNames);
    EXPECT_EQ(NodeText(document.FindVariable("isClientSignature")), signature);
    // The text is the one an unsigned document gives: neither the first signature nor the extra
    // variable enters what is signed.
    EXPECT_TRUE(database.Verifies(publicKey, "#02299991||4321|HUF|", signature));

    // A name no certificate has: the variable stays, empty.
    EXPECT_EQ(SignStartDocument(document, tkThreePartyPayment, "nobody"), "");
    EXPECT_EQ(VariableNames(document), expectedNames);
    // An empty variable is written as an opening and a closing tag, not as a self-closing one,
    // with four spaces of indent and CRLF line ends.
    EXPECT_NE(document.Text().find("    <isClientSignature></isClientSignature>\r\n  </Variables>"),
              std::string::npos)
        << document.Text();
}

TEST_F(SignStartDocumentTest, AFailedSigningLeavesTheSignatureEmpty)
{
    test::TestCertificateDatabase database(FFolder);
    database.AddWithKey("good", 1024, "/CN=Good");
    // The key usage here allows key encipherment but not signing. The certificate is found by its
    // name and signing then throws, unlike an unknown name, which gives an empty signature without
    // an error.
    database.AddWithKey("exchange", 1024, "/CN=Exchange", "keyEncipherment");
    database.Use();

    TInputXml document =
        BuildStartDocument(tkTransactionIdGeneration, DefaultInputRows(tkTransactionIdGeneration));
    // Signing with the good certificate first means the failing call has an earlier value to deal
    // with. If it threw before clearing that, the document would keep a signature that no longer
    // belongs to the last attempt.
    SignStartDocument(document, tkTransactionIdGeneration, "Good");
    EXPECT_THROW(SignStartDocument(document, tkTransactionIdGeneration, "Exchange"), Error);
    EXPECT_EQ(NodeText(document.FindVariable("isClientSignature")), "");
    EXPECT_EQ(VariableNames(document).back(), "isClientSignature");
}

TEST(UrlEncode, KeepsTheSafeBytesAndEncodesTheRestFromWindows1250)
{
    // A space becomes "+", so a literal plus sign has to be encoded as %2B to stay
    // distinguishable. Note that "~" is encoded while "*" and "@" are not.
    const struct {
        const char *text;
        const char *encoded;
    } cases[] = {
        {"#02299991", "%2302299991"},
        {"a b&c", "a+b%26c"},
        {"*-.@_09AZaz", "*-.@_09AZaz"},
        {"~!'()/=?+%", "%7E%21%27%28%29%2F%3D%3F%2B%25"},
        {"á", "%E1"}, // one byte of Windows-1250, not two of UTF-8
        {"ő€", "%F5%80"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UrlEncode(c.text), c.encoded) << c.text;
}

TEST(UrlEncode, ACharacterWithoutAWindows1250ByteIsAnError)
{
    try {
        // The three bytes E6 97 A5 are the UTF-8 form of U+65E5, and the error must name that code
        // point rather than the raw bytes.
        UrlEncode("a\xE6\x97\xA5");
        // FAIL returns from the test instead of throwing, so the handler below sees only what
        // UrlEncode throws.
        FAIL() << "no error";
    } catch (const Error &failure) {
        EXPECT_NE(std::string(failure.what()).find("U+65E5"), std::string::npos) << failure.what();
    }
}

TEST(CustomerPaymentPageAddress, BaseThenPosIdIdentifierAndALanguageOtherThanHu)
{
    // The language is left out only when it is exactly "hu". A missing row reads as an empty
    // string, which differs from "hu", so the parameter is then written with no value.
    const struct {
        const char *base;
        std::vector<std::string> rows;
        const char *address;
    } cases[] = {
        {"http://bank/fizetes",
         {"posId=#02299991", "tranz.azon=", "nyelvkod=hu"},
         "http://bank/fizetes?posId=%2302299991&azonosito="},
        {"http://bank/fizetes",
         {"posId=#1", "tranz.azon=T 1", "nyelvkod=en"},
         "http://bank/fizetes?posId=%231&azonosito=T+1&nyelvkod=en"},
        // The comparison with "hu" is case-sensitive.
        {"b", {"posId=1", "tranz.azon=2", "nyelvkod=HU"}, "b?posId=1&azonosito=2&nyelvkod=HU"},
        // Rows are found in any case; missing ones are empty, a missing language too.
        {"b", {"POSID=a b&c"}, "b?posId=a+b%26c&azonosito=&nyelvkod="},
        {"", {"posId=1", "tranz.azon=2", "nyelvkod=hu"}, "?posId=1&azonosito=2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CustomerPaymentPageAddress(c.base, NameValueList(c.rows)), c.address)
            << c.address;
}

TEST(CustomerPaymentPageAddress, OnlyHttpAndHttpsGoToTheBrowser)
{
    // The scheme is compared without regard to case, but it must start at the first character and
    // be followed by "://". One leading space or one missing slash is enough to refuse the
    // address.
    const struct {
        const char *address;
        bool web;
    } cases[] = {
        {"http://bank/fizetes?posId=1", true},
        {"HTTPS://bank/fizetes", true},
        {"hTtP://bank", true},
        {"http:bank", false},
        {"https:/bank", false},
        {"httpx://bank", false},
        {" http://bank", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help?posId=1", false}, // an option to xdg-open
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsWebAddress(c.address), c.web) << c.address;
}

TEST(ComposePaymentPageAddress, ACharacterWindows1250LacksStandsAsAQuestionMarkAndIsNamedOnce)
{
    const struct {
        std::vector<std::string> rows;
        const char *address;
        // The characters that had no byte, each listed once in the order they first appear. In the
        // second case U+65E5 occurs in two rows but is listed a single time, ahead of U+672C.
        std::vector<std::string> replaced;
    } cases[] = {
        {{"posId=#1", "tranz.azon=T 1", "nyelvkod=HU"},
         "b?posId=%231&azonosito=T+1&nyelvkod=HU",
         {}},
        // "€" and "ő" have their bytes; "日" and "本" have none.
        {{"posId=\xE6\x97\xA5", "tranz.azon=\xE2\x82\xAC\xC5\x91\xE6\x97\xA5",
          "nyelvkod=\xE6\x9C\xAC"},
         "b?posId=%3F&azonosito=%80%F5%3F&nyelvkod=%3F",
         {"\xE6\x97\xA5", "\xE6\x9C\xAC"}},
    };
    for (const auto &c : cases) {
        // Where UrlEncode throws, this call goes on and reports. The substitute question mark is
        // itself encoded as %3F, so it cannot be taken for the start of the query.
        const PaymentPageAddress page = ComposePaymentPageAddress("b", NameValueList(c.rows));
        EXPECT_EQ(page.address, c.address);
        EXPECT_EQ(page.replaced, c.replaced) << c.address;
    }
}

TEST(ExchangeSummary, TimeAndSizeAsHttpToolsSayThem)
{
    using std::chrono::milliseconds;
    // Sizes use decimal units and a decimal point: 64 << 20 is 67108864 bytes, hence 67.1 MB. The
    // unit is chosen with rounding in mind, since 999950 bytes would otherwise read as 1000.0 kB.
    // Times turn to seconds at exactly 10000 ms, and 16494 ms rounds to 16,5.
    const struct {
        milliseconds took;
        std::size_t bytes;
        const char *text;
    } cases[] = {
        {milliseconds(312), 1400, "312 ms, 1.4 kB"},
        {milliseconds(0), 0, "0 ms, 0 B"},
        {milliseconds(5), 999, "5 ms, 999 B"},
        {milliseconds(5), 1000, "5 ms, 1.0 kB"},
        {milliseconds(5), 1049, "5 ms, 1.0 kB"},
        {milliseconds(5), 1050, "5 ms, 1.1 kB"},
        {milliseconds(5), 999949, "5 ms, 999.9 kB"},
        {milliseconds(5), 999950, "5 ms, 1.0 MB"},
        // Ten seconds and more in seconds, to a tenth, with the decimal comma.
        {milliseconds(9999), 0, "9999 ms, 0 B"},
        {milliseconds(10000), 0, "10,0 s, 0 B"},
        {milliseconds(16494), 535, "16,5 s, 535 B"},
        {milliseconds(61234), 64 << 20, "61,2 s, 67.1 MB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExchangeSummary(c.took, c.bytes), c.text);
}

TEST(InputPickers, EachGridsButtonRowCallsUpItsControl)
{
    // Because the title row counts as row 0, the first value row is row 1. The same row number
    // means different things by kind: row 2 calls up the started list for a query or a closing,
    // but nothing for a crediting.
    const struct {
        TTransactionKind kind;
        int row; // the title row is row 0
        InputPicker picker;
    } cases[] = {
        {tkTransactionQuery, 2, InputPicker::StartedList},
        {tkTransactionQuery, 3, InputPicker::PeriodStart},
        {tkTransactionQuery, 4, InputPicker::PeriodEnd},
        {tkTransactionQuery, 1, InputPicker::None},
        {tkTransactionQuery, 5, InputPicker::None},
        {tkPaymentClosing, 2, InputPicker::StartedList},
        {tkPaymentClosing, 3, InputPicker::None},
        {tkPaymentCrediting, 1, InputPicker::StartedList},
        {tkPaymentCrediting, 2, InputPicker::None},
        {tkThreePartyPayment, 2, InputPicker::None}, // the identifier shortcut goes by name
        {tkTransactionIdGeneration, 0, InputPicker::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InputPickerOfRow(c.kind, c.row), c.picker) << c.kind << " row " << c.row;
}

TEST(InputPickers, APeriodValueIsTheMomentsCalendarFields)
{
    // The fields are written out as they are, padded with zeros, and never pass through a time
    // zone conversion. Such a conversion could shift 02:30 on 2024-03-31, an hour that clocks in
    // much of Europe skip.
    const struct {
        PeriodMoment moment;
        const char *value;
    } cases[] = {
        {{2005, 1, 1, 23, 59, 59}, "2005.01.01 23:59:59"},
        {{2005, 1, 1, 0, 0, 0}, "2005.01.01 00:00:00"},
        {{2024, 12, 31, 9, 5, 7}, "2024.12.31 09:05:07"},
        // In a daylight-saving gap where the tool runs, still as picked.
        {{2024, 3, 31, 2, 30, 0}, "2024.03.31 02:30:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QueryPeriodValue(c.moment), c.value);
}

TEST(InputRowsProblem, PickListsAsTheWindowOffersThemAndWhatXmlCannotCarry)
{
    struct Case {
        TTransactionKind kind;
        const char *row;
        const char *problem; // empty: the row may go
    };
    // Tab, CR, LF and U+007F may stand in a value, while U+001B and U+FFFE may not. For
    // "jovahagyo=\x01" both rules are broken, and the control character is what gets reported, not
    // the list of choices.
    const Case cases[] = {
        {tkPaymentClosing, "jovahagyo=igen",
         "The value \"igen\" of the row \"jovahagyo\" is not one of its choices: \"true\", "
         "\"false\"."},
        {tkPaymentClosing, "jovahagyo=false", ""},
        // The window's list finds an entry by its exact text.
        {tkThreePartyPayment, "nevKell=True", "is not one of its choices: \"true\", \"false\"."},
        {tkThreePartyPayment, "nyelvkod=EN", "choices: \"hu\", \"en\", \"de\", \"hr\"."},
        {tkTwoPartyPayment, "ketlepcsos=", ""},
        {tkTwoPartyPayment, "ketlepcsos=1", "choices: \"\", \"true\", \"false\"."},
        // Row names meet the list rules exactly; the query grid has no lists at all.
        {tkThreePartyPayment, "NEVKELL=x", ""},
        {tkTransactionQuery, "nyelvkod=xx", ""},
        {tkTransactionIdGeneration, "posId=a\tb\r\nc\x7F", ""},
        {tkTransactionIdGeneration, "posId=a\x1B",
         "The value of the row \"posId\" holds the control character U+001B, which XML cannot "
         "carry."},
        {tkPaymentClosing, "jovahagyo=\x01", "control character U+0001"},
        {tkTransactionIdGeneration, "posId=\xEF\xBF\xBE", "U+FFFE"},
    };
    for (const auto &c : cases) {
        // Each case passes a single row, so rows absent from the input are not a problem in
        // themselves.
        const auto problem = InputRowsProblem(c.kind, NameValueList({c.row}));
        // An empty expectation needs its own branch because searching for an empty string succeeds
        // in any message. In the other branch value_or("") makes a missing problem fail the
        // search.
        if (std::string(c.problem).empty())
            EXPECT_FALSE(problem) << c.row << ": " << problem.value_or("");
        else
            EXPECT_NE(problem.value_or("").find(c.problem), std::string::npos)
                << c.row << ": " << problem.value_or("");
    }
}

} // namespace
} // namespace zkt
