#include "cli/CertificateDatabaseAccess.h"

#include "core/Error.h"
#include "signature/uDigitalSignature.h"
#include "transaction/StartDocument.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>

namespace zkt::cli {

namespace {

// The terminal whose echo is off, and its settings before: what a signal that
// ends zkt at the prompt must put back. -1 while no prompt is waiting.
volatile std::sig_atomic_t gSilencedTerminal = -1;
termios gEchoingSettings{};

void RestoreEchoAndEnd(int signal)
{
    const int descriptor = gSilencedTerminal;
    if (descriptor >= 0) {
        tcsetattr(descriptor, TCSANOW, &gEchoingSettings);
        const char lineEnd = '\n';
        [[maybe_unused]] const auto written = write(descriptor, &lineEnd, 1);
    }
    // The default action is back (SA_RESETHAND): the signal ends zkt as it would have.
    raise(signal);
}

// While it lives, Ctrl-C and the other signals that end a program put the
// terminal's echo back first. Signals the caller ignores stay ignored.
class EchoRestoredOnSignals {
  public:
    EchoRestoredOnSignals(int descriptor, const termios &echoing)
    {
        gEchoingSettings = echoing;
        gSilencedTerminal = descriptor;
        struct sigaction action {};
        action.sa_handler = RestoreEchoAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        for (std::size_t i = 0; i < std::size(Signals); ++i) {
            sigaction(Signals[i], &action, &FPrevious[i]);
            if (FPrevious[i].sa_handler == SIG_IGN)
                sigaction(Signals[i], &FPrevious[i], nullptr);
        }
    }
    ~EchoRestoredOnSignals()
    {
        for (std::size_t i = 0; i < std::size(Signals); ++i)
            sigaction(Signals[i], &FPrevious[i], nullptr);
        gSilencedTerminal = -1;
    }
    EchoRestoredOnSignals(const EchoRestoredOnSignals &) = delete;
    EchoRestoredOnSignals &operator=(const EchoRestoredOnSignals &) = delete;

  private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction FPrevious[std::size(Signals)]{};
};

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
        std::string line;
        char c = 0;
        ssize_t got = 0;
        {
            const EchoRestoredOnSignals restored(FDescriptor, normal);
            termios silent = normal;
            silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(FDescriptor, TCSAFLUSH, &silent);
            while ((got = read(FDescriptor, &c, 1)) == 1 && c != '\n')
                line += c;
            tcsetattr(FDescriptor, TCSAFLUSH, &normal);
        }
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

bool CertificateDatabaseMissing()
{
    std::string folder = CertificateDatabaseFolder();
    for (const std::string_view prefix : {"sql:", "dbm:"})
        if (folder.starts_with(prefix))
            folder.erase(0, prefix.size());
    // NSS opens a folder without its files, or no folder at all, as a "bad database".
    return !std::filesystem::exists(std::filesystem::path(folder) / "cert9.db") &&
           !std::filesystem::exists(std::filesystem::path(folder) / "cert8.db");
}

void SayUnsigned(const std::string &reason)
{
    if (CertificateDatabaseMissing())
        std::fprintf(stderr, NoCertificateDatabaseText, CertificateDatabaseFolder().c_str());
    else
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
