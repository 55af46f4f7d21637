/*
 * These tests pin down the core library's rules through its functions: demo switches, ini search
 * and reading, name-value lists, text encodings, date patterns, the transaction tables, libraries
 * loaded at run time, Base64 and fibers. Many keep rows of input and expected result in a local
 * table and loop over it, streaming the input into the failure text so that a failing row names
 * itself. The ASSERT_ forms guard values that later lines depend on, while the EXPECT_ forms let
 * the rest of a test run on. Where an error is expected in a try block, ADD_FAILURE follows the
 * call, so a call that returns normally fails too.
 */
#include "core/Base64.h"
#include "core/CodePage.h"
#include "core/DateTime.h"
#include "core/Error.h"
#include "core/Fiber.h"
#include "core/LoadedLibrary.h"
#include "core/NameValueList.h"
#include "core/Text.h"
#include "core/uConfig.h"
#include "core/uTransformator.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

namespace zkt {
namespace {

// Splits at each single space. Two spaces in a row give an empty word between them, a space at the
// end adds nothing, and an empty text gives no words, which is how the tables below express a
// command line without parameters.
std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        // With no further space, end is the text's size, so start becomes size + 1 below and the
        // loop stops. For "x y" the words start at 0 and 2, and start then becomes 4, past the
        // size of 3.
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

TEST(DemoMode, SwitchCharacterCaseAndPosition)
{
    struct Case {
        const char *arguments;
        bool demo;
    };
    // The whole word has to match after exactly one "-" or "/", but it may stand at any place in
    // the command line. "--demoMode" fails because its second dash is compared as part of the
    // word.
    const Case cases[] = {
        {"-demoMode", true},    {"/demomode", true},
        {"-DEMOMODE", true},    {"x y -demoMode", true},
        {"demoMode", false},    // no switch character
        {"-demoMode=1", false}, // anything after the word
        {"+demoMode", false},   {"--demoMode", false},
        {"-demoDir=x", false},  {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsDemoMode(Words(c.arguments)), c.demo) << c.arguments;
}

TEST(DemoFolder, ParametersInOrderCaseSensitive)
{
    // The executable's folder keeps its trailing "/" before "/demoXml".
    const std::string executable = "/opt/zkt/ZAMKosarixTool";
    struct Case {
        const char *arguments;
        const char *folder;
    };
    // The first parameter that matches settles the folder, and later ones are not looked at:
    // "-demoName=a -demoDir=/b" gives the folder of "a", the reverse order gives "/b". A demoName
    // value is appended to the default folder, while a demoDir value replaces it, even when it is
    // empty.
    const Case cases[] = {
        {"", "/opt/zkt//demoXml"},
        {"-demoMode", "/opt/zkt//demoXml"},
        {"-demoDir=/answers", "/answers"},
        {"/demoDir=/answers", "/answers"},
        {"xdemoDir:/answers", "/answers"}, // neither end character is examined
        {"-DEMODIR=/answers", "/opt/zkt//demoXml"},
        {"-demoName=set2", "/opt/zkt//demoXml/set2"},
        {"-demoDir=", ""},
        {"-demoDir", ""}, // too short for a value
        {"-demoName", "/opt/zkt//demoXml/"},
        {"-demoName=a -demoDir=/b", "/opt/zkt//demoXml/a"},
        {"-demoDir=/b -demoName=a", "/b"},
        {"-demoMode -demoDir=/b", "/b"},
        {"- -d", "/opt/zkt//demoXml"}, // short parameters match nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(DemoFolder(Words(c.arguments), executable), c.folder) << c.arguments;
}

TEST(DemoFolder, ProcessCommandLine)
{
    // The test binary is started without demo parameters.
    EXPECT_FALSE(IsDemoMode());
    const std::string executable = ExecutablePath();
    // An empty path would give a meaningless expected folder below, so the test stops here instead
    // of comparing with it.
    ASSERT_FALSE(executable.empty());
    EXPECT_EQ(DemoFolder(), std::filesystem::path(executable).parent_path().string() + "//demoXml");
}

TEST(IniPath, ExtensionReplacedOrAppended)
{
    // Only the last extension of the file name is replaced, so "a.b.c" keeps its ".b". A dot in a
    // folder name, as in "zkt.d", does not count as an extension, and ".ini" is then appended to
    // the file name.
    EXPECT_EQ(IniPathFor("/opt/zkt/ZAMKosarixTool"), "/opt/zkt/ZAMKosarixTool.ini");
    EXPECT_EQ(IniPathFor("/opt/zkt/ZAMKosarixTool.exe"), "/opt/zkt/ZAMKosarixTool.ini");
    EXPECT_EQ(IniPathFor("/opt/zkt.d/zkt"), "/opt/zkt.d/zkt.ini");
    EXPECT_EQ(IniPathFor("/opt/a.b.c"), "/opt/a.b.ini");
}

TEST(IniSearchPaths, BesideTheExecutableThenTheUsersThenTheSystems)
{
    const std::string beside = "/opt/zkt/bin/ZAMKosarixTool.ini";
    const std::string system = "/etc/zam-kosarix-tool/ZAMKosarixTool.ini";
    struct Case {
        const char *xdgConfigHome;
        const char *home;
        const char *user; // nullptr: no user's place
    };
    // An absolute XDG_CONFIG_HOME wins over HOME. Unset, empty or relative, it gives way to HOME
    // with "/.config" added, and when HOME cannot serve either, the user's place drops out and two
    // paths remain.
    const Case cases[] = {
        {"/x/config", "/home/a", "/x/config/zam-kosarix-tool/ZAMKosarixTool.ini"},
        {nullptr, "/home/a", "/home/a/.config/zam-kosarix-tool/ZAMKosarixTool.ini"},
        {"", "/home/a", "/home/a/.config/zam-kosarix-tool/ZAMKosarixTool.ini"},
        // A relative XDG_CONFIG_HOME is not taken, nor a relative HOME.
        {"config", "/home/a", "/home/a/.config/zam-kosarix-tool/ZAMKosarixTool.ini"},
        {"/x/config", nullptr, "/x/config/zam-kosarix-tool/ZAMKosarixTool.ini"},
        {nullptr, nullptr, nullptr},
        {"config", "home", nullptr},
    };
    for (const auto &c : cases) {
        std::vector<std::string> expected{beside};
        // The null check has to come first, because building a std::string from a null pointer is
        // undefined.
        if (c.user)
            expected.push_back(c.user);
        expected.push_back(system);
        // The order is part of the comparison. In the failure text "(unset)" tells a null variable
        // from one set to the empty string, which are separate rows above.
        EXPECT_EQ(IniSearchPaths(beside, c.xdgConfigHome, c.home), expected)
            << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)") << " "
            << (c.home ? c.home : "(unset)");
    }
}

// Gives each configuration test an ini file with chosen content and the path to hand to
// ReadConfigFile. The base class supplies FFolder and WriteFile.
class ConfigFile : public test::TempFolderTest {
  protected:
    std::string Write(const std::string &content)
    {
        return WriteFile("ZAMKosarixTool.ini", content);
    }
};

TEST_F(ConfigFile, FiveValuesSectionsAndKeysInAnyCase)
{
    // ServerAddress and ServerContext occur in both sections, so a reader that ignored the section
    // would mix up shop and bank. The lines end in "\r\n" and one key has blanks around its "=",
    // and neither the carriage return nor the blanks may reach the values.
    const auto path = Write("; test server\r\n"
                            "[kosarixserver]\r\n"
                            "SERVERADDRESS=http://shop.example:8080/\r\n"
                            "serverContext=/zamkosarix/services/ZAMKosarix\r\n"
                            "[ZAMServer]\r\n"
                            "ServerAddress = http://bank.example\r\n"
                            "ServerContext=/mwaccesspublic/services/MWAccess;jsessionid=1\r\n"
                            "WebCustomerUrl=http://bank.example/webshop/fizetes\r\n"
                            "Other=ignored\r\n");
    const auto values = ReadConfigFile(path);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->FShopServerAddress, "http://shop.example:8080/");
    EXPECT_EQ(values->FShopServerContext, "/zamkosarix/services/ZAMKosarix");
    EXPECT_EQ(values->FBankServerAddress, "http://bank.example");
    // A ";" inside a value belongs to the value.
    EXPECT_EQ(values->FBankServerContext, "/mwaccesspublic/services/MWAccess;jsessionid=1");
    EXPECT_EQ(values->FWebCustomerUrl, "http://bank.example/webshop/fizetes");
}

TEST_F(ConfigFile, MissingSectionsAndKeysReadEmptyFirstKeyWins)
{
    // The value is 520 characters long, 20 of address and 500 of "a", and has to come back uncut.
    // The repeated key, the indented line and the line without "=" after it must not change or
    // extend it.
    const std::string longValue = "http://bank.example/" + std::string(500, 'a');
    const auto path = Write("[ZAMServer]\n"
                            "WebCustomerUrl=" +
                            longValue +
                            "\n"
                            "WebCustomerUrl=second\n"
                            "  continued line\n"
                            "not a key line\n");
    const auto values = ReadConfigFile(path);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->FShopServerAddress, "");
    EXPECT_EQ(values->FShopServerContext, "");
    EXPECT_EQ(values->FBankServerAddress, "");
    EXPECT_EQ(values->FBankServerContext, "");
    EXPECT_EQ(values->FWebCustomerUrl, longValue);
}

TEST_F(ConfigFile, MissingFileIsNoConfiguration)
{
    // An absent file and an empty one are different results: the first gives no value at all, the
    // second a ConfigValues with its default fields.
    EXPECT_FALSE(ReadConfigFile((FFolder / "absent.ini").string()));
    EXPECT_FALSE(ReadConfigFile(FFolder.string())); // a folder is not the file
    const auto empty = ReadConfigFile(Write(""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ConfigValues{});
}

TEST_F(ConfigFile, WrittenTextHasTheWindowsLayoutAndReadsBack)
{
    const ConfigValues values{.FShopServerAddress = "http://shop",
                              .FShopServerContext = "/s",
                              .FBankServerAddress = "http://bank",
                              .FBankServerContext = "/b;jsessionid=1",
                              .FWebCustomerUrl = "http://bank/fizetes"};
    const std::string text = ConfigFileText(values);
    EXPECT_EQ(text, "[KosarixServer]\nServerAddress=http://shop\nServerContext=/s\n"
                    "[ZAMServer]\nServerAddress=http://bank\nServerContext=/b;jsessionid=1\n"
                    "WebCustomerUrl=http://bank/fizetes\n");
    // The optional from the reader is compared with a plain value, so a failed read fails here as
    // well as a wrong field.
    EXPECT_EQ(ReadConfigFile(Write(text)), values);
}

TEST(NameValueList, FirstEqualsSplitsAndLookupIsCaseBlindFirstMatch)
{
    // The five lines cover a value that holds "=" itself, a line without "=", an empty name, and
    // one name twice in different case. A line without "=" has neither name nor value, and its
    // text is reachable only as a line.
    const auto list = NameValueList::FromText("a=b=c\r\nnoequals\r\n=x\r\nPosId=1\r\nposid=2\r\n");
    ASSERT_EQ(list.Count(), 5u); // the trailing break adds no line
    EXPECT_EQ(list.Name(0), "a");
    EXPECT_EQ(list.ValueFromIndex(0), "b=c");
    EXPECT_EQ(list.Name(1), "");
    EXPECT_EQ(list.ValueFromIndex(1), "");
    EXPECT_EQ(list.Name(2), "");
    EXPECT_EQ(list.ValueFromIndex(2), "x");
    // Of the lines at index 3 and 4 the earlier one answers, whatever the case asked for. An
    // absent name reads as an empty value, so only IndexOfName can tell it from a name whose value
    // is empty.
    EXPECT_EQ(list.IndexOfName("POSID"), 3u);
    EXPECT_EQ(list.Value("posID"), "1");
    EXPECT_EQ(list.Value("absent"), "");
    EXPECT_FALSE(list.IndexOfName("absent"));

    auto edited = list;
    // Everything after the first "=" is replaced, so "a=b=c" becomes "a=new=value" and the old
    // "=c" does not survive. Text() then joins the lines with "\r\n" and puts none after the last,
    // unlike the text that was read.
    edited.SetValueFromIndex(0, "new=value");
    EXPECT_EQ(edited.Line(0), "a=new=value");
    EXPECT_EQ(edited.Text(), "a=new=value\r\nnoequals\r\n=x\r\nPosId=1\r\nposid=2");
}

TEST(Text, Utf8Validation)
{
    EXPECT_TRUE(IsValidUtf8("Vásárlás ő € 😀"));
    EXPECT_FALSE(IsValidUtf8("\xE1"));             // a Latin-2 byte alone
    EXPECT_FALSE(IsValidUtf8("\xC3"));             // cut short
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));         // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // beyond U+10FFFF
}

TEST(Text, ContainsTextIgnoresTheCaseOfAccentedLettersToo)
{
    struct Case {
        const char *text;
        const char *part;
        bool contains;
    };
    // An empty part is contained in any text here. The rows with stray bytes hold that invalid
    // input neither throws nor matches a different invalid byte.
    const Case cases[] = {
        {"C=HU, CN=Teszt Elek Vásárló", "elek VÁSÁRLÓ", true},
        {"ŐRSÉG", "őrs", true},
        {"Anything", "", true},
        {"Vásárló", "vasarlo", false}, // accents count
        {"abc", "abcd", false},
        {"a\xFF b", "\xFF", true}, // bytes that are not UTF-8 match only themselves
        {"a\xFF b", "\xFE", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ContainsText(c.text, c.part), c.contains) << c.text << " / " << c.part;
}

TEST(CodePage, Windows1250BytesOrAnErrorNamingTheCharacter)
{
    struct Case {
        const char *text;
        const char *bytes; // null: fails with message
        const char *message;
    };
    // A hex escape in a literal takes in every hex digit that follows it. The letters after these
    // escapes are not hex digits; a row with "a" to "f" or a digit straight after one needs the
    // literal split in two.
    const Case cases[] = {
        {"Vásárlás ő", "V\xE1s\xE1rl\xE1s \xF5", nullptr},
        {"€ Ű ű Ő ł Ş", "\x80 \xDB \xFB \xD5 \xB3 \xAA", nullptr},
        {"", "", nullptr},
        {"a ŷ b", nullptr, "The character \"ŷ\" (U+0177) has no Windows-1250 form."},
        {"😀", nullptr, "The character \"😀\" (U+1F600) has no Windows-1250 form."},
        {"\xE1", nullptr, "The text is not valid UTF-8 and cannot be converted to Windows-1250."},
    };
    for (const auto &c : cases) {
        if (c.bytes) {
            EXPECT_EQ(ToWindows1250(c.text), c.bytes) << c.text;
            continue;
        }
        try {
            ToWindows1250(c.text);
            // Reached only when no Error was thrown, so that a character silently converted does
            // not pass.
            ADD_FAILURE() << c.text << " converted";
        } catch (const Error &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(CodePage, LenientWindows1250PutsAQuestionMarkForWhatCannotGo)
{
    struct Case {
        const char *text;
        const char *bytes;
    };
    const Case cases[] = {
        {"Vásárlás ő", "V\xE1s\xE1rl\xE1s \xF5"},
        {"a ŷ b 😀", "a ? b ?"},
        {"\xE1x\xFF", "?x?"},    // not UTF-8: one mark a byte
        {"ő\xE2\x82", "\xF5??"}, // a sequence cut short at the end
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ToWindows1250Lenient(c.text), c.bytes) << c.text;
}

// The log's converter works by its own table: for every character it must
// give what iconv gives, and a mark where iconv fails.
TEST(CodePage, LenientWindows1250AgreesWithIconvOnEveryCharacter)
{
    // iconv_open reports failure as the value -1 cast to iconv_t, not as null, hence the
    // comparison below. Without a converter the loop would have nothing valid to call.
    const iconv_t converter = iconv_open("WINDOWS-1250", "UTF-8");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
    std::string all;
    std::string expected;
    // Zero is left out and the 2048 surrogates are skipped, as they have no UTF-8 form. That
    // leaves 1,112,063 characters, collected into one text that is converted in a single call
    // after the loop.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::string character;
        AppendUtf8(character, c);
        all += character;
        char *in = character.data();
        // iconv moves the pointers and lowers the counts it is given, so all four are set afresh
        // for each character.
        std::size_t inLeft = character.size();
        char bytes[4];
        char *out = bytes;
        std::size_t outLeft = sizeof bytes;
        // Failure is the largest size_t, while other results count inexact conversions. On success
        // out points just past the bytes written, so the range from bytes to out is the result and
        // may be empty.
        if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
            expected += '?';
        else
            expected.append(bytes, out); // iconv drops the language tags
    }
    iconv_close(converter);
    EXPECT_EQ(ToWindows1250Lenient(all), expected);

    // Pieces appended one after another make the same bytes as the whole.
    std::string pieces = "a";
    // The two pieces add up as follows: "ő" gives F5, the tag nothing, the three surrogate bytes
    // three marks, the two overlong bytes two marks, and "€" gives 80. The "a" already in the
    // target shows that the function appends and does not overwrite.
    AppendWindows1250Lenient(pieces, "ő\xF3\xA0\x80\x81");
    AppendWindows1250Lenient(pieces, "\xED\xA0\x80\xC0\xAF€");
    EXPECT_EQ(pieces, "a\xF5?????\x80"); // a tag, a surrogate, an overlong form
}

TEST(CodePage, Windows1250BytesBackToUtf8)
{
    EXPECT_EQ(FromWindows1250("V\xE1s\xE1rl\xE1s \xF5 \x80 \xDB"), "Vásárlás ő € Ű");
    EXPECT_EQ(FromWindows1250(ToWindows1250("Árvíztűrő tükörfúrógép")), "Árvíztűrő tükörfúrógép");
    try {
        // Windows-1250 leaves byte 0x98 undefined, so there is no character to give back and the
        // conversion has to throw.
        FromWindows1250("a\x98");
        ADD_FAILURE() << "an undefined byte converted";
    } catch (const Error &error) {
        EXPECT_STREQ(error.what(), "The byte 0x98 has no meaning in Windows-1250.");
    }
}

TEST(DateTime, FieldsArePaddedToTheirWidthAndNeverCut)
{
    struct Case {
        const char *pattern;
        std::tm local;
        int milliseconds;
        const char *text;
    };
    // Builds a std::tm from ordinary numbers: tm_year counts from 1900 and tm_mon from 0. Year
    // 2026 is stored as 126 and March as 2; year -5 becomes -1905, which the formatter has to turn
    // back.
    const auto at = [](int year, int month, int day, int hour, int minute, int second) {
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        return local;
    };
    // A minus sign takes up one place of the width, so -5 in four places is "-005". Letters that
    // do not fill a field are copied: "yyy" stays as it is, and "mmm" is read as the field "mm"
    // followed by a plain "m". In "hh:mm, mm" the first "mm" gives the minutes 30 and the second
    // the month 04.
    const Case cases[] = {
        {"yyyy.mm.dd hh:nn:ss zzz", at(2026, 3, 5, 7, 8, 9), 7, "2026.03.05 07:08:09 007"},
        {"yyyy.mm.dd hh:nn:ss zzz", at(2026, 12, 31, 23, 59, 58), 999, "2026.12.31 23:59:58 999"},
        {"yyyy", at(987, 1, 1, 0, 0, 0), 0, "0987"},
        {"yyyy", at(12345, 1, 1, 0, 0, 0), 0, "12345"},
        {"hh:mm, mm", at(2026, 4, 1, 10, 30, 0), 0, "10:30, 04"}, // minutes after hours
        {"yyyy zzz", at(-5, 1, 1, 0, 0, 0), -1, "-005 -01"},
        {"y yy yyy mmm hhh", at(2026, 1, 2, 3, 4, 5), 0, "y yy yyy 01m 03h"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, c.local, c.milliseconds), c.text) << c.pattern;

    // The same second twice, then the next: each moment its own fields.
    const auto second = std::chrono::system_clock::from_time_t(1'700'000'000);
    const std::string first = FormatDateTime("hh:nn:ss zzz", second);
    // The first 9 characters are "hh:nn:ss " with the blank, and the first 8 leave it out.
    // Building the expectation from the first result avoids fixing an hour in the test.
    EXPECT_EQ(FormatDateTime("hh:nn:ss zzz", second + std::chrono::milliseconds(250)),
              first.substr(0, 9) + "250");
    EXPECT_NE(FormatDateTime("hh:nn:ss", second + std::chrono::seconds(1)), first.substr(0, 8));
}

TEST(Catalogue, NameMapsHaveTheirSizesAndAreTwelveLists)
{
    // The counts are looked up by kind, so their order has to follow the values of the
    // enumeration. The same holds for the count arrays in DefaultRows.
    const std::size_t inputSizes[] = {21, 16, 1, 5, 4, 3};
    const std::size_t outputSizes[] = {13, 6, 3, 37, 5, 3};
    std::set<const NameValueList *> lists;
    for (const auto kind : AllTransactionKinds) {
        EXPECT_EQ(InputNameMaps()[kind].Count(), inputSizes[kind]) << kind;
        EXPECT_EQ(OutputNameMaps()[kind].Count(), outputSizes[kind]) << kind;
        // Addresses are collected, not contents: six kinds with two maps each give 12 different
        // objects, and two kinds sharing one list would make the set smaller.
        lists.insert(&InputNameMaps()[kind]);
        lists.insert(&OutputNameMaps()[kind]);
    }
    EXPECT_EQ(lists.size(), 12u);
    // Index 20 is the last of 21 lines and index 36 the last of 37, so these also show that the
    // end of each list is in place.
    EXPECT_EQ(InputNameMaps()[tkThreePartyPayment].Line(20),
              "kereskedoiKozlemeny=isMerchantNotice");
    EXPECT_EQ(OutputNameMaps()[tkTransactionQuery].Line(36), "merchantNotice=kereskedoiKozlemeny");
}

TEST(Catalogue, LookupsIgnoreCase)
{
    // The default row is "maxRekordszam", the map says "maxRekordSzam".
    EXPECT_EQ(InputNameMaps()[tkTransactionQuery].Value("maxRekordszam"), "isMaxRecords");
    EXPECT_EQ(DefaultInputRows(tkTransactionQuery).Name(4), "maxRekordszam");
    EXPECT_EQ(InputNameMaps()[tkTwoPartyPayment].Value("POSID"), "isPOSID");
    EXPECT_EQ(OutputNameMaps()[tkTransactionQuery].Value("consumerregistrationid"),
              "regisztaltUgyfelId");
    EXPECT_FALSE(OutputNameMaps()[tkTransactionQuery].Contains("unknownfield"));
}

TEST(Catalogue, DefaultRows)
{
    const std::size_t inputCounts[] = {21, 16, 1, 5, 4, 3};
    // The counts equal the sizes of the output maps except for the fourth kind, with 30 rows
    // against 37 names. Answer rows therefore cannot be assumed to match the map one for one.
    const std::size_t answerCounts[] = {13, 6, 3, 30, 5, 3};
    for (const auto kind : AllTransactionKinds) {
        EXPECT_EQ(DefaultInputRows(kind).Count(), inputCounts[kind]) << kind;
        const auto answers = DefaultAnswerRows(kind);
        EXPECT_EQ(answers.Count(), answerCounts[kind]) << kind;
        for (std::size_t i = 0; i < answers.Count(); ++i)
            EXPECT_EQ(answers.ValueFromIndex(i), "") << answers.Line(i);
    }
    EXPECT_EQ(DefaultInputRows(tkPaymentCrediting).Text(),
              "tranz.azon=\r\nposId=#02299991\r\nosszeg=");
    EXPECT_EQ(DefaultInputRows(tkThreePartyPayment).Value("shopMegjegyzes"),
              "Teszt vásárlás (ZAMKosarixTool)");

    const auto twoParty = DefaultInputRows(tkTwoPartyPayment);
    const std::string card = twoParty.Value("kartyaszam");
    ASSERT_EQ(card.size(), 16u);
    int sum = 0;
    // The Luhn sum runs from the last digit backwards and doubles every second one, taking 9 off a
    // result above 9: a 7 counts as 14 - 9 = 5. A valid number gives a sum divisible by ten.
    for (std::size_t i = 0; i < card.size(); ++i) {
        int digit = card[card.size() - 1 - i] - '0';
        if (i % 2 == 1)
            digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
        sum += digit;
    }
    EXPECT_EQ(sum % 10, 0) << "Luhn check of " << card;
    EXPECT_EQ(twoParty.Value("cvc2cvv2").size(), 3u);
    EXPECT_EQ(twoParty.Value("kartyaLejarat"), "0404");
    EXPECT_EQ(Words(twoParty.Value("vevoNev")).size(), 2u);
    // rfind with start position 0 can match only at the beginning, so this asks whether the postal
    // address starts with the customer's name, a comma and a blank.
    EXPECT_EQ(twoParty.Value("vevoPostaCim").rfind(twoParty.Value("vevoNev") + ", ", 0), 0u);
    const std::string telephone = twoParty.Value("ertesitoTel");
    EXPECT_EQ(telephone.size(), 12u);
    EXPECT_EQ(telephone[0], '+');
}

TEST(Catalogue, PickLists)
{
    struct Case {
        const char *row;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"nevKell", {"true", "false"}},
        {"vevoVisszaigazolasKell", {"true", "false"}},
        {"nyelvkod", {"hu", "en", "de", "hr"}},
        {"ketlepcsos", {"", "true", "false"}},
        {"jovahagyo", {"true", "false"}},
        {"NYELVKOD", {}}, // exact and case-sensitive
        {"nevkell", {}},
        {"osszeg", {}},
    };
    for (const auto &c : cases) {
        // A fresh vector for each row is needed because the function adds to what it is given, as
        // the "kept" check below shows. For a row without a pick list it adds nothing.
        std::vector<std::string> values;
        lstWf3TranDataInputGetPickList(c.row, values);
        EXPECT_EQ(values, c.values) << c.row;
    }
    std::vector<std::string> appended = {"kept"};
    lstWf3TranDataInputGetPickList("jovahagyo", appended);
    EXPECT_EQ(appended, (std::vector<std::string>{"kept", "true", "false"}));
}

TEST(Catalogue, TablesByKind)
{
    EXPECT_EQ(TemplateNames[tkTransactionIdGeneration], "KOSARIXTRANZAZONGENERALAS");
    EXPECT_EQ(SignatureFieldLists[tkTransactionIdGeneration].size(), 1u);
    EXPECT_EQ(SignatureFieldLists[tkTwoPartyPayment][4], "isCardNumber");
    EXPECT_EQ(SignatureFieldLists[tkPaymentCrediting].back(), "isAmount");
    // Ordinals run from 0 to 5, so 6 is the first one past the end and has to give no kind instead
    // of an invalid enumeration value.
    EXPECT_FALSE(TransactionKindFromOrdinal(6));
    EXPECT_EQ(TransactionKindFromOrdinal(3), tkTransactionQuery);
}

// A library loaded when first needed: its functions by name, or what is
// missing, said at every use (NSS and, in the window, libcurl go this way).
struct LibcFunctions {
    int (*abs)(int) = nullptr;
};
// One function exists in the C library and the other does not, so the library itself loads and the
// failure comes from the lookup.
struct LibcAndMoreFunctions {
    int (*abs)(int) = nullptr;
    void (*zkt_no_such_function)() = nullptr;
};
// Each list names exactly the members of its struct. A function added to one has to be added to
// the other.
#define ZKT_TEST_LIBC(X) X(abs)
#define ZKT_TEST_LIBC_AND_MORE(X) X(abs) X(zkt_no_such_function)

TEST(LoadedLibrary, GivesItsFunctionsOrSaysWhatIsMissingEveryTime)
{
    const LoadedFunctions<LibcFunctions> libc("the C library", "libc.so.6", RTLD_LAZY,
                                              ZKT_BIND_LOADED_FUNCTIONS(ZKT_TEST_LIBC));
    EXPECT_EQ(libc.Get().abs(-3), 3);

    // Neither this object nor the next may throw while being built, as both stand outside the try
    // block: a missing function or library is reported only by Get().
    const LoadedFunctions<LibcAndMoreFunctions> lacking(
        "the C library", "libc.so.6", RTLD_LAZY, ZKT_BIND_LOADED_FUNCTIONS(ZKT_TEST_LIBC_AND_MORE));
    const LoadedFunctions<LibcFunctions> missing("libzkt", "libzkt-missing.so.1", RTLD_LAZY,
                                                 ZKT_BIND_LOADED_FUNCTIONS(ZKT_TEST_LIBC));
    // std::function lets lambdas of different types share one array. The text after the second
    // colon in the last message is the dynamic loader's own, so that row depends on its wording.
    const struct {
        std::function<void()> use;
        std::string message;
    } cases[] = {
        {[&] { lacking.Get(); }, "the C library (libc.so.6) lacks zkt_no_such_function."},
        {[&] { missing.Get(); },
         "Cannot load libzkt (libzkt-missing.so.1): libzkt-missing.so.1: cannot open shared "
         "object file: No such file or directory"},
    };
    for (const auto &c : cases)
        for (int time = 0; time < 2; ++time) {
            try {
                c.use();
                ADD_FAILURE() << "no failure: " << c.message;
            } catch (const Error &failure) {
                EXPECT_EQ(failure.what(), c.message);
            }
        }
}

TEST(Base64, DecodesWithBlanksAnywhereAndPaddingOnlyAtTheEnd)
{
    struct Case {
        const char *text;
        std::optional<std::string> bytes;
    };
    // No value means the text was refused, which is different from the valid empty result of "".
    // Blanks are dropped before groups are counted: the row with line breaks reads as "TWFu" and
    // "TQ==", giving "Man" and "M".
    const Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFuTWFu", "ManMan"},
        {"TW\r\nFu TQ\t==\n", "ManM"}, // blanks inside a group and around the padding
        {" T W F u ", "Man"},
        {"TWFuTQ==TWFu", std::nullopt}, // padding in the middle
        {"TWF", std::nullopt},          // not a whole group
        {"T===", std::nullopt},         // too much padding
        {"TW!u", std::nullopt},         // no base64 symbol
    };
    for (const auto &c : cases)
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;

    // Every byte value and length goes there and back.
    std::string bytes;
    // The text is checked before it grows, so lengths 0 to 299 are covered. As 7 and 256 share no
    // factor, the first 256 steps add each byte value exactly once.
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << bytes.size();
        bytes += static_cast<char>(i * 7 % 256);
    }
}

TEST(Base64, EncodesEveryGroupAndThePaddingOfTheRest)
{
    struct Case {
        std::string bytes;
        const char *text;
    };
    // FB EF is 111110 111110 1111 in bits; the last group is filled with zeros to 111100, giving
    // 62, 62 and 60, or "++8" and one "=". The row with zero bytes passes its length of 3, since a
    // plain literal would end at the first zero.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE\xFD", "//79"}, // the last symbols of the alphabet, from high bytes
        {std::string("\0\0\x3E", 3), "AAA+"},
        {"\xFB\xEF", "++8="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Base64Encode(c.bytes), c.text) << c.text;
}

TEST(Fiber, TakesTurnsWithItsResumerAndKeepsWhatItThrows)
{
    // Two fibers on one thread interleave at their yields, each on its own
    // stack: locals survive the other's turn.
    std::string trace;
    // The inner lambda copies name, because the parameter is gone once body returns. It holds
    // trace by reference, so trace has to outlive both fibers.
    const auto body = [&trace](char name) {
        return [&trace, name] {
            std::string mine(1, name);
            for (int turn = 0; turn < 3; ++turn) {
                trace += mine;
                EXPECT_NE(Fiber::Current(), nullptr);
                Fiber::Yield();
                mine += name;
            }
        };
    };
    Fiber a(body('a')), b(body('b'));
    // Three resumes each stop at a Yield and a fourth lets the body return, so the loop makes four
    // rounds. The turns write a, b, aa, bb, aaa, bbb, which joined give the trace expected below.
    while (!a.Finished() || !b.Finished()) {
        a.Resume();
        b.Resume();
    }
    EXPECT_EQ(trace, "abaabbaaabbb");
    EXPECT_EQ(Fiber::Current(), nullptr);
    EXPECT_FALSE(a.Failure());

    // An exception ends the fiber instead of crossing into the resumer, and
    // is kept for it.
    Fiber failing([] {
        Fiber::Yield();
        throw Error("the client gave up");
    });
    // The first resume runs to the Yield and the second to the throw. Resume itself returns
    // normally both times, and the error is found only by asking Failure().
    failing.Resume();
    EXPECT_FALSE(failing.Finished());
    failing.Resume();
    ASSERT_TRUE(failing.Finished());
    // Rethrowing a null exception pointer is undefined, so the test has to stop if nothing was
    // kept.
    ASSERT_TRUE(failing.Failure());
    EXPECT_THROW(std::rethrow_exception(failing.Failure()), Error);
    failing.Resume(); // nothing once ended
}

TEST(Fiber, DestroyedWhileSuspendedUnwindsItsStack)
{
    // What the stack holds is released at the Yield the fiber waits in; a
    // fiber never resumed never runs its body.
    int released = 0;
    bool ranOn = false;
    {
        Fiber suspended([&] {
            const std::shared_ptr<int> held(new int, [&released](int *p) {
                ++released;
                delete p;
            });
            Fiber::Yield();
            ranOn = true;
        });
        suspended.Resume();
        // Still 0 here, so the 1 after the block comes from destroying the fiber. ranOn staying
        // false shows that the body was unwound at its Yield and not run to its end.
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(ranOn);
    EXPECT_EQ(Fiber::Current(), nullptr);

    bool called = false;
    {
        Fiber neverResumed([&called] { called = true; });
    }
    EXPECT_FALSE(called);

    // The next fiber on the same thread starts clean.
    Fiber after([] { Fiber::Yield(); });
    // The first resume reaches the Yield and the second finishes the body. An empty Failure()
    // shows that nothing from the unwound fiber carried over.
    after.Resume();
    after.Resume();
    EXPECT_TRUE(after.Finished());
    EXPECT_FALSE(after.Failure());
}

// GoogleTest runs suites whose names end in "DeathTest" before the others, so the name matters.
TEST(FiberDeathTest, YieldInsideACatchBlockStopsADebugBuild)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the check is in debug builds only";
#else
    // A fiber may yield after its handler has ended, and one resumed from a
    // handler may yield: the exception handled is its resumer's.
    Fiber handledFirst([] {
        try {
            throw Error("handled");
        } catch (const Error &) {
        }
        Fiber::Yield();
    });
    try {
        throw Error("the resumer's");
    } catch (const Error &) {
        // Both resumes happen while the outer handler is active. The first returns at the Yield,
        // the second ends the body, and neither may set off the check.
        handledFirst.Resume();
        handledFirst.Resume();
    }
    EXPECT_TRUE(handledFirst.Finished());
    EXPECT_FALSE(handledFirst.Failure());

    // The block runs in a child process, and the test passes only if that process dies with the
    // given text in its error output. Braces do not shield commas from the macro, so one outside
    // parentheses in this block would split the arguments.
    EXPECT_DEATH(
        {
            Fiber yieldsInHandler([] {
                try {
                    throw Error("in flight");
                } catch (const Error &) {
                    Fiber::Yield();
                }
            });
            yieldsInHandler.Resume();
        },
        "no fiber may yield inside a catch block");
#endif
}

} // namespace
} // namespace zkt
