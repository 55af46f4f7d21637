#pragma once

#include "signature/uDigitalSignature.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// The certificate database kept open for a run of the window, so that a
// protected one asks for its password at the first signing and stays
// unlocked for the rest: every inner-page change, send and identifier
// shortcut signs. A wrong password is asked again at once; a refused one is
// asked again at the next signing. The database opens at the first use and
// again whenever ZKT_CERT_DB names another one.
//
// NSS is one per process: while a session holds its database, nothing else
// may open one.
class SigningSession {
  public:
    explicit SigningSession(PasswordCallback password);
    ~SigningSession();
    SigningSession(const SigningSession &) = delete;
    SigningSession &operator=(const SigningSession &) = delete;

    // ListSigningCertificates and SignText on the session's database, with the
    // same failures.
    std::vector<std::string> CertificateNames();
    std::string SignText(std::string_view subjectName, std::string_view text);

  private:
    struct Database;
    Database &Open();

    PasswordCallback FPassword;
    std::unique_ptr<Database> FDatabase;
};

// How many passwords one signing takes before a wrong one fails it.
inline constexpr int SessionPasswordAnswers = 3;

} // namespace zkt
