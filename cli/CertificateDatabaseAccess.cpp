#include "cli/CertificateDatabaseAccess.h"

#include "core/Error.h"
#include "signature/uDigitalSignature.h"
#include "transaction/StartDocument.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zkt::cli {

namespace {

class Terminal {
  public:
    Terminal() : FDescriptor(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Terminal()
    {
        if (FDescriptor >= 0)
            close(FDescriptor);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool IsOpen() const { return FDescriptor >= 0; }
    void Write(std::string_view text) const
    {
        while (!text.empty()) {
            const ssize_t written = write(FDescriptor, text.data(), text.size());
            if (written <= 0)
                return;
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // One line typed without echo; none at end of input.
    std::optional<std::string> ReadSecretLine() const
    {
        termios normal{};
        if (tcgetattr(FDescriptor, &normal) != 0)
            return std::nullopt;
        termios silent = normal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(FDescriptor, TCSAFLUSH, &silent);
        std::string line;
        char c = 0;
        ssize_t got = 0;
        while ((got = read(FDescriptor, &c, 1)) == 1 && c != '\n')
            line += c;
        tcsetattr(FDescriptor, TCSAFLUSH, &normal);
        Write("\n");
        if (got != 1 && line.empty())
            return std::nullopt;
        return line;
    }

  private:
    int FDescriptor;
};

} // namespace

std::optional<std::string> DatabasePassword(std::string_view tokenName)
{
    if (const char *password = std::getenv("ZKT_CERT_DB_PASSWORD"))
        return std::string(password);
    // The terminal itself, not standard input: that may carry the inputs.
    const Terminal terminal;
    if (!terminal.IsOpen()) {
        std::fprintf(stderr,
                     "zkt: No terminal to ask for the password of %s on; give it in "
                     "ZKT_CERT_DB_PASSWORD.\n",
                     CertificateDatabaseDescription().c_str());
        return std::nullopt;
    }
    terminal.Write("Password for " + CertificateDatabaseDescription() + " (" +
                   std::string(tokenName) + "): ");
    return terminal.ReadSecretLine();
}

void SayUnsigned(const std::string &reason)
{
    std::fprintf(stderr, "zkt: The start document goes unsigned: %s\n", reason.c_str());
}

void SignUnlessTurnedOff(TInputXml &document, TTransactionKind kind, const std::string &certificate,
                         bool noSignature)
{
    if (noSignature)
        return;
    if (const std::string reason =
            SignWithCertificate(document, kind, certificate, DatabasePassword);
        !reason.empty())
        SayUnsigned(reason);
}

} // namespace zkt::cli
