#pragma once

#include "signature/NssHandles.h"
#include "signature/uDigitalSignature.h"

#include <nss.h>

#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// The user's NSS database, open (read-only) for as long as the object lives.
// NSS is one per process: open one database at a time, and release every
// handle taken from it before the object goes, or NSS refuses to close and
// the next database cannot be opened.
class CertificateDatabase {
  public:
    // Throws Error with SystemErrorText of NSS's error when the folder holds no
    // database NSS can open.
    explicit CertificateDatabase(const std::string &folder);
    ~CertificateDatabase();
    CertificateDatabase(const CertificateDatabase &) = delete;
    CertificateDatabase &operator=(const CertificateDatabase &) = delete;

    // The certificates that have a private key, in NSS's order; listing and
    // searching both walk this one list so that they agree. Needs no password.
    CertListPtr SigningCertificates() const;

    // The private key of a listed certificate, logging in to its token first
    // when it is protected; a wrong password is asked again until
    // passwordAnswers answers were given. Null when there is no key; throws
    // Error when the password is refused (PasswordRefusedMessage) or wrong
    // (SystemErrorText).
    PrivateKeyPtr PrivateKeyOf(CERTCertificate *certificate, const PasswordCallback &password,
                               int passwordAnswers) const;

    // ListSigningCertificates and SignText on this database.
    std::vector<std::string> SigningCertificateNames() const;
    std::string SignText(std::string_view subjectName, std::string_view text,
                         const PasswordCallback &password, int passwordAnswers) const;

  private:
    NSSInitContext *FContext = nullptr;
};

// NSS's error of the last failed call, framed by SystemErrorText.
std::string LastNssErrorText();

} // namespace zkt
