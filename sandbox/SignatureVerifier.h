#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::sandbox {

// Checks client signatures against trusted certificates: RSA PKCS #1 v1.5
// over the MD5 digest of the signed text's Windows-1250 bytes, the signature
// given as hexadecimal text.
class SignatureVerifier {
  public:
    // Reads every certificate of each PEM file; a file that cannot be read or
    // holds no certificate throws Error naming it. allowUnsigned lets a start
    // document without a signature through even when certificates are trusted.
    explicit SignatureVerifier(const std::vector<std::string> &certificateFiles = {},
                               bool allowUnsigned = false);
    ~SignatureVerifier();
    SignatureVerifier(const SignatureVerifier &) = delete;
    SignatureVerifier &operator=(const SignatureVerifier &) = delete;

    bool HasCertificates() const { return !FKeys.empty(); }
    // Whether a start document's signature lets it through: any when no
    // certificate is trusted; otherwise one that Verify accepts, or none at
    // all when unsigned documents are allowed.
    bool Accepts(std::string_view utf8Text, std::string_view signatureHex) const;
    // True when some trusted certificate's key made signatureHex over the
    // text (UTF-8, converted here); false for anything else, malformed
    // hexadecimal and unconvertible text included.
    bool Verify(std::string_view utf8Text, std::string_view signatureHex) const;

  private:
    struct Key;
    std::vector<std::unique_ptr<Key>> FKeys;
    bool FAllowUnsigned;
};

} // namespace zkt::sandbox
