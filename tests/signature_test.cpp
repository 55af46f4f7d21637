/*
 * Checks signing with certificates from an NSS database, the listing of those certificates, and
 * the text made for system error codes. A typical test builds a throwaway database in its own
 * folder, adds keys, calls Use() to make that database the current one, and then calls SignText or
 * ListSigningCertificates, which take no database argument. The choice of database is therefore
 * state shared by the whole process, and a test has to call Use() before it signs or lists.
 * Signatures are checked with the public key that AddWithKey returned, so the expected bytes are
 * not written down here.
 */
#include "core/Error.h"
#include "signature/uDigitalSignature.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zkt {
namespace {

using test::TestCertificateDatabase;

// An empty string passes too, because all_of over nothing is true; the caller checks the length
// separately.
bool IsUpperHex(const std::string &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Takes its list by value, so the caller's list keeps its order. It lets a test compare names
// without relying on the order in which the database lists them.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

class Signature : public test::TempFolderTest {};

TEST_F(Signature, A1024BitKeySignsTheMd5OfTheWindows1250Bytes)
{
    TestCertificateDatabase database(FFolder);
    const auto publicKey = database.AddWithKey(
        "buyer", 1024, "/C=HU/O=Webbolt Kft./CN=Teszt Elek Vásárló", "digitalSignature");
    database.Use();

    // Found by a piece of the subject typed in another case, accents included.
    const std::string signature = SignText("ELEK VÁSÁRLÓ", "Vásárlás ő");
    // A 1024-bit RSA signature has 128 bytes, and at two hex digits a byte that makes 256
    // characters.
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(IsUpperHex(signature)) << signature;
    // The escapes spell the same text in Windows-1250, with á as E1 and ő as F5. A hex escape in
    // C++ takes in each hex digit that follows it, so these literals work only because the next
    // letter is never one of a to f.
    EXPECT_TRUE(database.Verifies(publicKey, "V\xE1s\xE1rl\xE1s \xF5", signature));
    EXPECT_FALSE(database.Verifies(publicKey, "Vásárlás ő", signature)) << "signed the UTF-8";
}

TEST_F(Signature, KeysThatCannotSignFailWithTheirMessages)
{
    TestCertificateDatabase database(FFolder);
    database.AddWithKey("big", 2048, "/CN=Big Key", "digitalSignature");
    database.AddWithKey("exchange", 1024, "/CN=Exchange Only", "keyEncipherment");
    database.AddWithKey("any", 1024, "/CN=No Key Usage");
    database.AddWithKey("both", 1024, "/CN=Signs And Enciphers",
                        "digitalSignature,keyEncipherment");
    database.Use();

    struct Case {
        const char *name;
        const char *message; // null: signs
    };
    // The first two keys must fail with exactly these messages. The last two must sign: one has no
    // key usage extension, the other names signing among its uses.
    const Case cases[] = {
        {"Big Key", "CryptSignHash: ErrorCode: 0xEA - More data is available."},
        {"Exchange Only", "Private key is not dedicated for signing."},
        {"No Key Usage", nullptr}, // no extension allows every use
        {"Signs And Enciphers", nullptr},
    };
    for (const auto &c : cases) {
        if (!c.message) {
            EXPECT_EQ(SignText(c.name, "x").size(), 256u) << c.name;
            continue;
        }
        try {
            SignText(c.name, "x");
            // ADD_FAILURE records the miss without throwing, so the loop goes on to the remaining
            // cases.
            ADD_FAILURE() << c.name << " signed";
        } catch (const Error &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST_F(Signature, TheFirstListedCertificateWhoseSubjectContainsTheNameSigns)
{
    TestCertificateDatabase database(FFolder);
    database.AddWithKey("one", 1024, "/L=Budapest/CN=Bolt Teszt Egy");
    database.AddWithKey("two", 1024, "/L=Szeged/CN=Bolt Teszt Kettő");
    database.Use();

    const auto names = ListSigningCertificates();
    // ASSERT rather than EXPECT, because the next lines index names[0] and names[1].
    ASSERT_EQ(names.size(), 2u);
    // Signatures serve here to tell which key was used: the same key and text give the same
    // signature, and the two keys give different ones.
    const std::string first = SignText(names[0], "text");
    const std::string second = SignText(names[1], "text");
    EXPECT_NE(first, second);
    EXPECT_EQ(SignText("bolt teszt", "text"), first);
    // The whole subject counts, not just the common name.
    EXPECT_EQ(SignText("szeged", "text"), names[0].ends_with("Kettő") ? first : second);
    EXPECT_EQ(SignText("Bolt Teszt Három", "text"), "");
}

TEST_F(Signature, ListsCertificatesWithKeysOfOneDatabaseAfterAnother)
{
    // Points the variable at a folder that was never created, without going through Use(). The
    // failure has to come as an Error from the listing, not as an empty list.
    setenv("ZKT_CERT_DB", (FFolder / "nowhere").c_str(), 1);
    try {
        ListSigningCertificates();
        ADD_FAILURE() << "a database that is not there listed";
    } catch (const Error &error) {
        EXPECT_STREQ(error.what(), "ErrorCode: 0xFFFFE012 - security library: bad database.");
    }

    TestCertificateDatabase empty(FFolder / "empty");
    empty.Use();
    EXPECT_EQ(ListSigningCertificates(), std::vector<std::string>{});

    TestCertificateDatabase full(FFolder / "full");
    // Of these five, the four with keys are listed. A subject with a CN is shown by it, one
    // without by its O, and the two certificates with equal names both stay in the list.
    full.AddWithKey("common", 1024, "/O=Webbolt Kft./CN=Teszt Elek");
    full.AddWithKey("organisation", 1024, "/C=HU/O=Webbolt Kft.");
    full.AddWithKey("twin1", 1024, "/CN=Iker");
    full.AddWithKey("twin2", 1024, "/CN=Iker");
    full.AddWithoutKey("issuer", "/CN=Teszt CA");
    full.Use();
    EXPECT_EQ(Sorted(ListSigningCertificates()),
              (std::vector<std::string>{"Iker", "Iker", "Teszt Elek", "Webbolt Kft."}));

    // Going back to the empty database and then to the full one shows that each listing follows
    // the current database and keeps nothing from the one before.
    empty.Use();
    EXPECT_EQ(ListSigningCertificates(), std::vector<std::string>{});
    full.Use();
    EXPECT_EQ(ListSigningCertificates().size(), 4u);
}

TEST_F(Signature, AProtectedDatabaseAsksForItsPasswordOnlyToSign)
{
    TestCertificateDatabase database(FFolder, "titok");
    const auto publicKey = database.AddWithKey("buyer", 1024, "/CN=Teszt Elek");
    database.Use();
    // Listing gets no password callback and still succeeds, although the database is protected.
    EXPECT_EQ(ListSigningCertificates(), std::vector<std::string>{"Teszt Elek"});

    struct Case {
        std::optional<std::string> answer;
        const char *message; // null: signs
    };
    const Case cases[] = {
        {"titok", nullptr},
        {"rossz", "ErrorCode: 0xFFFFE00F - The security password entered is incorrect."},
        {std::nullopt, "The certificate database is protected by a password, and none was given."},
    };
    for (const auto &c : cases) {
        int asked = 0;
        // Counts its calls, so the check after the call can require exactly one question, also
        // after a wrong password or a refusal. An empty optional means that no password was given.
        const PasswordCallback password = [&](std::string_view token) {
            ++asked;
            EXPECT_EQ(token, "NSS Certificate DB");
            return c.answer;
        };
        try {
            const std::string signature = SignText("Teszt", "Vásárlás", password);
            EXPECT_EQ(c.message, nullptr) << "signed";
            EXPECT_TRUE(database.Verifies(publicKey, "V\xE1s\xE1rl\xE1s", signature));
        } catch (const Error &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(asked, 1) << c.answer.value_or("(refused)");
    }
    // No callback is a refusal too.
    EXPECT_THROW(SignText("Teszt", "x"), Error);
}

TEST(SystemErrorText, FramesTheCodeAndTheLibrarysText)
{
    struct Case {
        std::uint32_t code;
        const char *text;
    };
    // The code is printed in upper-case hex with at least two digits, so 0x5 becomes 0x05. Library
    // codes are negative numbers seen as unsigned 32-bit values: -8174 is 2^32 - 8174, or
    // 0xFFFFE012. A code without a text keeps the dash and the blank after it.
    const Case cases[] = {
        {0xEA, "ErrorCode: 0xEA - More data is available."},
        {0x5, "ErrorCode: 0x05 - "}, // no text for it
        {0x12345, "ErrorCode: 0x12345 - "},
        {static_cast<std::uint32_t>(-8174),
         "ErrorCode: 0xFFFFE012 - security library: bad database."},
        {static_cast<std::uint32_t>(-5981), "ErrorCode: 0xFFFFE8A3 - Connection refused by peer"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SystemErrorText(c.code), c.text);
}

} // namespace
} // namespace zkt
