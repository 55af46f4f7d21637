#include "signature/CertificateDatabase.h"

#include "core/Error.h"

#include <prerror.h>

#include <cstring>

namespace zkt {

namespace {

// Travels through NSS as the "window context" of the calls that may ask.
struct PasswordRequest {
    const PasswordCallback &callback;
    int answersLeft = 1;
    bool refused = false;
};

char *AskPassword(PK11SlotInfo *slot, PRBool, void *arg)
{
    auto *request = static_cast<PasswordRequest *>(arg);
    // NSS asks again after a wrong password for as long as answers come: a
    // bound on them makes a wrong password fail instead of looping.
    if (!request || !request->callback || request->answersLeft <= 0)
        return nullptr;
    --request->answersLeft;
    std::optional<std::string> password = request->callback(Nss().PK11_GetTokenName(slot));
    if (!password) {
        request->refused = true;
        return nullptr;
    }
    char *copy = Nss().PORT_Strdup(password->c_str());
    explicit_bzero(password->data(), password->size());
    return copy;
}

} // namespace

std::string LastNssErrorText()
{
    return SystemErrorText(static_cast<std::uint32_t>(Nss().PORT_GetError()));
}

CertificateDatabase::CertificateDatabase(const std::string &folder)
{
    const std::string location = folder.starts_with("sql:") ? folder : "sql:" + folder;
    // No root certificates module: only the user's own certificates count.
    FContext = Nss().NSS_InitContext(location.c_str(), "", "", "", nullptr,
                                     NSS_INIT_READONLY | NSS_INIT_NOROOTINIT);
    if (!FContext)
        throw Error(LastNssErrorText());
    Nss().PK11_SetPasswordFunc(AskPassword);
}

CertificateDatabase::~CertificateDatabase()
{
    Nss().NSS_ShutdownContext(FContext);
}

CertListPtr CertificateDatabase::SigningCertificates() const
{
    CertListPtr list(Nss().PK11_ListCerts(PK11CertListUser, nullptr));
    return list ? std::move(list) : CertListPtr(Nss().CERT_NewCertList());
}

PrivateKeyPtr CertificateDatabase::PrivateKeyOf(CERTCertificate *certificate,
                                                const PasswordCallback &password,
                                                int passwordAnswers) const
{
    PasswordRequest request{password, passwordAnswers};
    PK11SlotInfo *slot = certificate->slot;
    if (slot && Nss().PK11_NeedLogin(slot) && !Nss().PK11_IsLoggedIn(slot, &request) &&
        Nss().PK11_Authenticate(slot, PR_TRUE, &request) != SECSuccess) {
        if (request.refused)
            throw Error(std::string(PasswordRefusedMessage));
        throw Error(LastNssErrorText());
    }
    return PrivateKeyPtr(Nss().PK11_FindKeyByAnyCert(certificate, &request));
}

} // namespace zkt
