#include "transaction/TransactionLog.h"

#include "core/CodePage.h"
#include "core/DateTime.h"
#include "core/Text.h"
#include "xml/XmlNodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zkt {

namespace {

constexpr const char *LogTimestampFormat = "yyyy.mm.dd hh:mm:ss";
constexpr const char *StartDocumentCaption = "Indító xml:";
constexpr const char *AnswerDocumentCaption = "Válasz xml:";

// "[timestamp] " followed by the rest of the first line of an entry.
std::string Heading(std::initializer_list<std::string_view> parts)
{
    std::string line;
    line.append("[").append(FormatNow(LogTimestampFormat)).append("] ");
    for (const auto part : parts)
        line.append(part);
    return line.append("\r\n");
}

std::string Stars(std::size_t count)
{
    return std::string(count, '*');
}

// The characters of a UTF-8 text, each as its own piece.
std::vector<std::string> Characters(std::string_view text)
{
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length =
            std::min(Utf8SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        characters.emplace_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

std::string MaskedCardNumber(std::string_view number)
{
    const auto characters = Characters(number);
    if (characters.size() <= 10)
        return Stars(characters.size());
    std::string masked;
    for (std::size_t i = 0; i < characters.size(); ++i)
        masked += (i < 6 || i >= characters.size() - 4) ? characters[i] : std::string("*");
    return masked;
}

} // namespace

std::string LoggedStartDocumentText(const TInputXml &document)
{
    TInputXml copy = document.Clone();
    // Every copy of the card data, in whatever case it was named: an input
    // file may carry the row twice, and the bank reads the names case-blind.
    for (xmlNode *variable : ElementChildren(copy.Variables())) {
        const std::string_view name = FromXml(variable->name);
        if (SameText(name, "isCardNumber"))
            TInputXml::SetElementText(variable, MaskedCardNumber(NodeText(variable)));
        else if (SameText(name, "isCVCCVV"))
            TInputXml::SetElementText(variable, Stars(Characters(NodeText(variable)).size()));
    }
    return copy.Utf8Text();
}

void TransactionLog::Append(const std::string &entry)
{
    const std::string bytes = ToWindows1250Lenient(entry);
    // Readable by its owner alone, and never through a link planted in its place.
    const int file =
        ::open(FPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        throw LogWriteError("Cannot open file \"" + FPath + "\". " + std::strerror(errno));
    // One write: O_APPEND places it whole at the end even with other writers.
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    const int writeError = errno;
    ::close(file);
    if (written != static_cast<ssize_t>(bytes.size()))
        throw LogWriteError("Cannot write file \"" + FPath + "\". " +
                            std::strerror(written < 0 ? writeError : ENOSPC));
}

void TransactionLog::LogTransactionStarted(const TInputXml &document,
                                           const WorkflowState &state) noexcept
{
    if (FPath.empty())
        return;
    std::string entry;
    try {
        entry = Heading({document.TemplateName(), " inditva, banki trid: ", state.instanceId});
        entry += StartDocumentCaption;
        entry += "\r\n" + LoggedStartDocumentText(document) + "\r\n";
        entry += AnswerDocumentCaption;
        entry += "\r\n";
        entry += TOutputXml::Create(state.result).Text() + "\r\n";
    } catch (...) {
        // What was made so far still goes in; the rest of the entry is dropped.
    }
    FSuccessEntryFailure.reset();
    try {
        Append(entry);
    } catch (const std::exception &failure) {
        try {
            FSuccessEntryFailure = failure.what();
        } catch (...) {
        }
    }
}

void TransactionLog::LogTransactionFailed(const std::string &templateName,
                                          const TInputXml *document, const std::string &message)
{
    if (FPath.empty())
        return;
    std::string entry = Heading({templateName, " - hibas inditas (", message, ")"});
    entry += StartDocumentCaption;
    entry += "\r\n";
    if (document) {
        try {
            entry += LoggedStartDocumentText(*document);
        } catch (const std::exception &) {
            // The text that could not be had for the call cannot be had here either.
        }
    }
    entry += "\r\n";
    Append(entry);
}

} // namespace zkt
