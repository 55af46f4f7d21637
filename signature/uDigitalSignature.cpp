/*
 * Lists the certificates that can sign and turns a text into a hexadecimal RSA signature. Signing
 * takes the first certificate whose subject matches, fetches its key, checks the key usage and
 * passes key and text to SignWithKey, which hashes, signs and formats. The free functions open a
 * database for one call and delegate to the CertificateDatabase methods, which an owner that keeps
 * a database open can call directly. Failures leave as Error, while a name without a match gives
 * an empty string.
 */
#include "signature/uDigitalSignature.h"

#include "core/CodePage.h"
#include "core/Error.h"
#include "core/Text.h"
#include "signature/CertificateDatabase.h"

#include <nssutil.h>
#include <prerror.h>
#include <pwd.h>
#include <secerr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zkt {

namespace {

// Counted in characters, not bytes, so a name with accented letters may take more than 127 bytes.
constexpr std::size_t DisplayNameLength = 127;
// The longest signature the peer takes: that of a 1024-bit key.
constexpr unsigned MaxSignatureBytes = 128;
constexpr unsigned Md5DigestBytes = 16;
// DER DigestInfo for MD5, put before the digest as PKCS #1 v1.5 signing requires.
constexpr unsigned char Md5DigestInfoPrefix[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08,
                                                 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                                                 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

std::string HomeFolder()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    // HOME may be unset or empty; the account's entry is asked next, and the current folder is the
    // last resort.
    if (const passwd *user = getpwuid(getuid()); user && user->pw_dir)
        return user->pw_dir;
    return ".";
}

// Cuts UTF-8 text without splitting a character: after each lead byte it also takes the
// continuation bytes (10xxxxxx). With count 1, the bytes C5 BB 61 give end = 2, so C5 BB is kept
// whole. Shorter text comes back unchanged.
std::string FirstCharacters(std::string_view text, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
    }
    return std::string(text.substr(0, end));
}

// The values of the subject's attributes in the order the certificate holds
// them, joined by ", ": what a name is looked for in.
std::string SubjectText(const CERTName &subject)
{
    std::string text;
    for (CERTRDN **rdn = subject.rdns; rdn && *rdn; ++rdn)
        for (CERTAVA **ava = (*rdn)->avas; ava && *ava; ++ava) {
            const SecItemPtr value(Nss().CERT_DecodeAVAValue(&(*ava)->value));
            if (!value)
                continue;
            // Tested on the text so far, not on the position, so a skipped value leaves no stray
            // separator.
            if (!text.empty())
                text += ", ";
            // The length is passed because the item's data need not end with a NUL.
            text.append(reinterpret_cast<const char *>(value->data), value->len);
        }
    return text;
}

// Tries the names in the order of the list and takes the first that is present and not empty; a
// subject with none of them shows all its attribute values instead.
std::string DisplayName(CERTCertificate *certificate)
{
    CERTName *subject = &certificate->subject;
    const NssFunctions &nss = Nss();
    for (auto *nameOf : {nss.CERT_GetCommonName, nss.CERT_GetOrgUnitName, nss.CERT_GetOrgName,
                         nss.CERT_GetCertEmailAddress}) {
        const PortStringPtr name(nameOf(subject));
        if (name && *name)
            return name.get();
    }
    return SubjectText(*subject);
}

std::string Hexadecimal(const SECItem &bytes)
{
    std::string text;
    // Two digits and the closing NUL; the byte 0x0A gives "0A", so a 128-byte signature becomes
    // 256 characters.
    char digits[3];
    for (unsigned i = 0; i < bytes.len; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes.data[i]);
        text += digits;
    }
    return text;
}

std::vector<unsigned char> Md5DigestInfo(const std::string &bytes)
{
    const DigestContextPtr hash(Nss().PK11_CreateDigestContext(SEC_OID_MD5));
    if (!hash || Nss().PK11_DigestBegin(hash.get()) != SECSuccess)
        throw Error(std::string(HashCreateFailurePrefix) + LastNssErrorText());
    std::vector<unsigned char> digestInfo(std::begin(Md5DigestInfoPrefix),
                                          std::end(Md5DigestInfoPrefix));
    // Grows the 18 prefix bytes to 18 + 16 = 34, so that PK11_DigestFinal can write the digest
    // straight behind the prefix.
    digestInfo.resize(digestInfo.size() + Md5DigestBytes);
    unsigned length = 0;
    if (Nss().PK11_DigestOp(hash.get(), reinterpret_cast<const unsigned char *>(bytes.data()),
                            static_cast<unsigned>(bytes.size())) != SECSuccess ||
        Nss().PK11_DigestFinal(hash.get(), digestInfo.data() + sizeof Md5DigestInfoPrefix, &length,
                               Md5DigestBytes) != SECSuccess ||
        length != Md5DigestBytes)
        throw Error(std::string(HashDataFailurePrefix) + LastNssErrorText());
    return digestInfo;
}

std::string SignWithKey(SECKEYPrivateKey *key, std::string_view text)
{
    const int signatureLength = Nss().PK11_SignatureLen(key);
    // The type is tested before the length, so a key that is not RSA is reported as an invalid key
    // whatever its size.
    if (Nss().SECKEY_GetPrivateKeyType(key) != rsaKey)
        throw Error(std::string(SignFailurePrefix) +
                    SystemErrorText(static_cast<std::uint32_t>(SEC_ERROR_INVALID_KEY)));
    // Also keeps the length within signatureBytes below. A 2048-bit key needs 256 bytes and fails
    // here, before anything is hashed.
    if (signatureLength <= 0 || static_cast<unsigned>(signatureLength) > MaxSignatureBytes)
        throw Error(std::string(SignFailurePrefix) + SystemErrorText(MoreDataErrorCode));

    // Hashing and signing the DigestInfo ourselves makes a plain RSA signature,
    // which NSS's policy against MD5 signatures does not cover.
    std::vector<unsigned char> digestInfo = Md5DigestInfo(ToWindows1250(text));
    SECItem data{siBuffer, digestInfo.data(), static_cast<unsigned>(digestInfo.size())};
    unsigned char signatureBytes[MaxSignatureBytes];
    // The length goes in as the room available and comes back from PK11_Sign as the bytes written,
    // which is what Hexadecimal reads.
    SECItem signature{siBuffer, signatureBytes, static_cast<unsigned>(signatureLength)};
    if (Nss().PK11_Sign(key, &signature, &data) != SECSuccess)
        throw Error(std::string(SignFailurePrefix) + LastNssErrorText());
    // NSS gives the most significant byte first, the order the text shows.
    return Hexadecimal(signature);
}

} // namespace

std::string CertificateDatabaseFolder()
{
    // An empty ZKT_CERT_DB counts as unset. The variable is read at every call, which lets
    // SigningSession::Open notice a change.
    if (const char *folder = std::getenv("ZKT_CERT_DB"); folder && *folder)
        return folder;
    return HomeFolder() + "/.pki/nssdb";
}

std::string CertificateDatabaseDescription()
{
    return "the certificate database in \"" + CertificateDatabaseFolder() + "\"";
}

std::vector<std::string> ListSigningCertificates()
{
    // Opened for this call alone, so this must not run while a SigningSession holds its database.
    const CertificateDatabase database(CertificateDatabaseFolder());
    return database.SigningCertificateNames();
}

std::vector<std::string> CertificateDatabase::SigningCertificateNames() const
{
    std::vector<std::string> names;
    const CertListPtr certificates = SigningCertificates();
    for (CERTCertListNode *node = CERT_LIST_HEAD(certificates.get());
         !CERT_LIST_END(node, certificates.get()); node = CERT_LIST_NEXT(node))
        names.push_back(FirstCharacters(DisplayName(node->cert), DisplayNameLength));
    return names;
}

std::vector<std::string> SigningCertificateNames()
{
    try {
        return ListSigningCertificates();
    } catch (const Error &failure) {
        throw Error("Cannot open " + CertificateDatabaseDescription() + ": " + failure.what());
    }
}

std::string SignText(std::string_view subjectName, std::string_view text,
                     const PasswordCallback &password)
{
    const CertificateDatabase database(CertificateDatabaseFolder());
    // One password answer: a wrong one fails the signing at once, whereas SigningSession allows
    // SessionPasswordAnswers.
    return database.SignText(subjectName, text, password, 1);
}

// The first match decides: if its key is absent or not meant for signing, this throws and does not
// try later certificates, even ones that also match.
std::string CertificateDatabase::SignText(std::string_view subjectName, std::string_view text,
                                          const PasswordCallback &password,
                                          int passwordAnswers) const
{
    const CertListPtr certificates = SigningCertificates();
    for (CERTCertListNode *node = CERT_LIST_HEAD(certificates.get());
         !CERT_LIST_END(node, certificates.get()); node = CERT_LIST_NEXT(node)) {
        CERTCertificate *certificate = node->cert;
        // Looks through the joined attribute values, not the display name, so "example" finds "PL,
        // Example Ltd". Certificates that do not match are passed over before any key or password
        // is asked for.
        if (!ContainsText(SubjectText(certificate->subject), subjectName))
            continue;
        const PrivateKeyPtr key = PrivateKeyOf(certificate, password, passwordAnswers);
        if (!key)
            throw Error(std::string(PrivateKeyNotFoundMessage));
        // NSS leaves key usage to the application. A certificate whose key
        // usage lacks digital signatures holds a key-exchange key.
        if (Nss().CERT_CheckCertUsage(certificate, KU_DIGITAL_SIGNATURE) != SECSuccess)
            throw Error(std::string(NotSigningKeyMessage));
        return SignWithKey(key.get(), text);
    }
    // No match is not an error here; callers must tell this empty result from a signature.
    return {};
}

std::string SystemErrorText(std::uint32_t code)
{
    // NSS registers its texts when it starts; they are wanted before that too
    // (a database that does not open).
    static const bool registered = Nss().NSS_InitializePRErrorTable() == SECSuccess;
    (void)registered;
    char number[16];
    // NSS codes are negative and arrive as unsigned: -8192 prints as FFFFE000, while 5 prints as
    // 05. Eight digits at most fit the buffer.
    std::snprintf(number, sizeof number, "%02X", code);
    std::string text = std::string("ErrorCode: 0x") + number + " - ";
    // This code is not one of NSS's, so its text is supplied before NSS is asked.
    if (code == MoreDataErrorCode)
        return text + std::string(MoreDataErrorText);
    const auto nssCode = static_cast<PRErrorCode>(code);
    // PR_ErrorToName gives null for an unknown code. Without this test PR_ErrorToString would add
    // a placeholder text; with it the result ends after " - ".
    if (Nss().PR_ErrorToName(nssCode))
        text += Nss().PR_ErrorToString(nssCode, PR_LANGUAGE_EN);
    return text;
}

} // namespace zkt
