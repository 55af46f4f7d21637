#include "transaction/ExchangeFiles.h"

#include "core/CodePage.h"
#include "core/Error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace zkt {

namespace {

namespace fs = std::filesystem;

void WriteWhole(const fs::path &path, const std::string &bytes)
{
    // Written beside and renamed over: a failed write leaves the old file whole.
    const fs::path part = path.string() + ".part";
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        if (file)
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (file)
            file.close();
        if (!file) {
            const int error = errno;
            std::error_code ignored;
            fs::remove(part, ignored);
            throw Error("Cannot write \"" + path.string() +
                        "\": " + (error ? std::strerror(error) : "the write failed"));
        }
    }
    std::error_code renamed;
    fs::rename(part, path, renamed);
    if (renamed) {
        std::error_code ignored;
        fs::remove(part, ignored);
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
