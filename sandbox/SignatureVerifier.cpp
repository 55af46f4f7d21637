/*
 * Public keys are taken from PEM certificates once, at construction, and client signatures are
 * later checked against them. Accepts applies the policy for missing certificates and missing
 * signatures and leaves the rest to Verify, which decodes the hexadecimal, converts the text and
 * tries the keys in turn. The keys do not change after construction, and each check makes its own
 * digest context.
 */
#include "sandbox/SignatureVerifier.h"

#include "core/CodePage.h"
#include "core/Error.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <optional>

namespace zkt::sandbox {

namespace {

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

// Turns two digits into one byte: "4aF0" gives 4*16+10 = 74 and 15*16+0 = 240. The even length
// checked first is what keeps hex[i + 1] in range. Empty input is refused, not decoded to zero
// bytes.
std::optional<std::string> HexBytes(std::string_view hex)
{
    if (hex.empty() || hex.size() % 2 != 0)
        return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]);
        const int low = nibble(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

} // namespace

// Defined here so that the header needs no OpenSSL types; the destructor is defaulted in this file
// because it needs the complete type.
struct SignatureVerifier::Key {
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

SignatureVerifier::SignatureVerifier(const std::vector<std::string> &certificateFiles,
                                     bool allowUnsigned)
    : FAllowUnsigned(allowUnsigned)
{
    for (const auto &file : certificateFiles) {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "r"));
        if (!bio)
            throw Error("Cannot read the certificate file \"" + file + "\".");
        std::size_t found = 0;
        // Each call reads on from where the last one stopped, so a file may hold several
        // certificates; a null result ends the loop.
        while (std::unique_ptr<X509, X509Free> certificate{
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
            auto key = std::make_unique<Key>();
            key->key.reset(X509_get_pubkey(certificate.get()));
            // Only certificates that yield a public key count towards found.
            if (key->key) {
                FKeys.push_back(std::move(key));
                ++found;
            }
        }
        ERR_clear_error(); // the end of the file reads as an error
        if (found == 0)
            throw Error("The file \"" + file + "\" holds no PEM certificate.");
    }
}

SignatureVerifier::~SignatureVerifier() = default;

bool SignatureVerifier::Accepts(std::string_view utf8Text, std::string_view signatureHex) const
{
    if (!HasCertificates())
        return true;
    // An empty signature is what a client without a certificate sends.
    if (signatureHex.empty())
        return FAllowUnsigned;
    // allowUnsigned excuses a missing signature only; one that is present must verify.
    return Verify(utf8Text, signatureHex);
}

bool SignatureVerifier::Verify(std::string_view utf8Text, std::string_view signatureHex) const
{
    const auto signature = HexBytes(signatureHex);
    if (!signature)
        return false;
    std::string bytes;
    try {
        // The signature covers the Windows-1250 bytes, so hashing the UTF-8 text would fail on
        // accented letters: "ő" is C5 91 in UTF-8 but the single byte F5 here.
        bytes = ToWindows1250(utf8Text);
    } catch (const Error &) {
        return false;
    }
    for (const auto &key : FKeys) {
        std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
        if (!context)
            throw std::bad_alloc();
        // Only 1 means a match. A mismatch and an OpenSSL error both move on to the next key, and
        // the error queue is emptied so that nothing left there is taken for a later call's
        // failure.
        const bool verified =
            EVP_DigestVerifyInit(context.get(), nullptr, EVP_md5(), nullptr, key->key.get()) == 1 &&
            EVP_DigestVerify(
                context.get(), reinterpret_cast<const unsigned char *>(signature->data()),
                signature->size(), reinterpret_cast<const unsigned char *>(bytes.data()),
                bytes.size()) == 1;
        ERR_clear_error();
        if (verified)
            return true;
    }
    return false;
}

} // namespace zkt::sandbox
