#include "transaction/ExchangeFiles.h"

#include "core/CodePage.h"
#include "core/Error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zkt {

namespace {

namespace fs = std::filesystem;

void WriteWhole(const fs::path &path, const std::string &bytes)
{
    // Written beside and renamed over: a failed write leaves the old file whole.
    // The files hold card data as it travelled, for replaying: the owner's
    // alone from their first byte, whatever the umask or a file left there.
    const fs::path part = path.string() + ".part";
    const auto failed = [&](int error) {
        ::unlink(part.c_str());
        return Error("Cannot write \"" + path.string() +
                     "\": " + (error ? std::strerror(error) : "the write failed"));
    };
    ::unlink(part.c_str());
    const int file = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (file < 0)
        throw failed(errno);
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            const int error = errno;
            ::close(file);
            throw failed(error);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::close(file) != 0)
        throw failed(errno);
    std::error_code renamed;
    fs::rename(part, path, renamed);
    if (renamed) {
        ::unlink(part.c_str());
        throw Error("Cannot write \"" + path.string() + "\": " + renamed.message());
    }
}

} // namespace

std::vector<std::string> SaveExchange(const std::string &folder, const Exchange &exchange)
{
    std::error_code made;
    fs::create_directories(folder, made);
    if (made)
        throw Error("Cannot make the folder \"" + folder + "\": " + made.message());
    const std::pair<const char *, const std::string *> parts[] = {
        {SoapRequestFileName, &exchange.soapRequest},
        {SoapResponseFileName, &exchange.soapResponse},
        {StartDocumentFileName, &exchange.startDocument},
        {AnswerDocumentFileName, &exchange.answerDocument},
    };
    std::vector<std::string> written;
    for (const auto &[name, bytes] : parts) {
        if (bytes->empty())
            continue;
        const fs::path path = fs::path(folder) / name;
        WriteWhole(path, *bytes);
        written.push_back(path.string());
    }
    return written;
}

Exchange ExchangeOf(const SendOutcome &outcome)
{
    // The outcome holds the start document as UTF-8 characters under its
    // ISO-8859-2 declaration; the file gets the bytes it declares.
    return {outcome.soapUrl, outcome.soapRequest, outcome.soapResponse,
            Utf8ToIso8859_2(outcome.startDocument), outcome.answerDocument};
}

} // namespace zkt
