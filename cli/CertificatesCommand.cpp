/*
 * Adds the subcommand that lists the names of the certificates able to sign start documents.
 * Registering it only describes it to the parser; the returned action looks up the names when it
 * is called.
 */
#include "cli/CertificateDatabaseAccess.h"
#include "cli/Command.h"
#include "signature/uDigitalSignature.h"

#include <cstdio>

namespace zkt::cli {

namespace {

// Names go to stdout and the notice to stderr, so piped output holds names alone. An empty list
// still exits with 0.
int RunCertificates()
{
    const auto names = SigningCertificateNames();
    if (names.empty()) {
        std::fprintf(stderr, "zkt: No certificate with a private key in %s.\n",
                     CertificateDatabaseDescription().c_str());
        return 0;
    }
    for (const auto &name : names)
        std::printf("%s\n", name.c_str());
    return 0;
}

} // namespace

Command AddCertificatesCommand(CLI::App &app)
{
    CLI::App *command =
        app.add_subcommand("certificates", "List the certificates that can sign start documents");
    command->footer(
        "One display name a line (the subject's common name), in the database's order: the\n"
        "certificates of the NSS database that have a private key. The database is the folder\n"
        "in ZKT_CERT_DB, else ~/.pki/nssdb; import a certificate with its key by\n"
        "  pk12util -d sql:$HOME/.pki/nssdb -i cert.p12");
    return {command, [] { return RunCertificates(); }};
}

} // namespace zkt::cli
