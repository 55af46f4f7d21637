/*
 * Answers each call from a database that Open looks up first. Open compares the current folder
 * with the one held, so a change of folder between two calls takes effect at the next call.
 */
#include "signature/SigningSession.h"

#include "signature/CertificateDatabase.h"

namespace zkt {

struct SigningSession::Database {
    // Members are initialised in declaration order, so folder must stay above database, which is
    // built from it after where is moved away.
    explicit Database(std::string where) : folder(std::move(where)), database(folder) {}
    const std::string folder;
    const CertificateDatabase database;
};

SigningSession::SigningSession(PasswordCallback password) : FPassword(std::move(password)) {}

SigningSession::~SigningSession() = default;

SigningSession::Database &SigningSession::Open()
{
    const std::string folder = CertificateDatabaseFolder();
    if (!FDatabase || FDatabase->folder != folder) {
        // The one open before goes first: NSS takes one database at a time.
        FDatabase.reset();
        FDatabase = std::make_unique<Database>(folder);
    }
    return *FDatabase;
}

std::vector<std::string> SigningSession::CertificateNames()
{
    return Open().database.SigningCertificateNames();
}

std::string SigningSession::SignText(std::string_view subjectName, std::string_view text)
{
    return Open().database.SignText(subjectName, text, FPassword, SessionPasswordAnswers);
}

} // namespace zkt
