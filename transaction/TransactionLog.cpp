#include "transaction/TransactionLog.h"

#include "core/CodePage.h"
#include "core/DateTime.h"
#include "transaction/CardDataMasking.h"
#include "xml/XmlNodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/uio.h>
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

// An entry in the log's code page, made as it goes in blocks: a big answer's
// text is neither held twice nor moved about while the entry grows, and the
// blocks still reach the file in one write.
class EntryBytes {
  public:
    void Append(std::string_view utf8)
    {
        constexpr std::size_t BlockBytes = 1 << 20;
        // Never more bytes than the UTF-8 text has.
        if (FBlocks.empty() || FBlocks.back().capacity() - FBlocks.back().size() < utf8.size()) {
            FBlocks.emplace_back();
            FBlocks.back().reserve(std::max(BlockBytes, utf8.size()));
        }
        AppendWindows1250Lenient(FBlocks.back(), utf8);
    }
    // The size at a moment, to go back to with CutTo.
    std::pair<std::size_t, std::size_t> Mark() const
    {
        return {FBlocks.size(), FBlocks.empty() ? 0 : FBlocks.back().size()};
    }
    void CutTo(std::pair<std::size_t, std::size_t> mark)
    {
        FBlocks.resize(mark.first);
        if (!FBlocks.empty())
            FBlocks.back().resize(mark.second);
    }
    const std::vector<std::string> &Blocks() const { return FBlocks; }

  private:
    std::vector<std::string> FBlocks;
};

} // namespace

std::string LoggedStartDocumentText(const TInputXml &document)
{
    TInputXml copy = document.Clone();
    // Every copy of the card data, in whatever case it was named: an input
    // file may carry the row twice, and the bank reads the names case-blind.
    for (xmlNode *variable : ElementChildren(copy.Variables()))
        if (const auto masked = MaskedCardValue(FromXml(variable->name), NodeText(variable)))
            TInputXml::SetElementText(variable, *masked);
    return copy.Utf8Text();
}

void TransactionLog::Append(const std::vector<std::string> &blocks)
{
    std::vector<iovec> pieces;
    std::size_t total = 0;
    for (const std::string &block : blocks) {
        pieces.push_back({const_cast<char *>(block.data()), block.size()});
        total += block.size();
    }
    // Readable by its owner alone, and never through a link planted in its place.
    const int file =
        ::open(FPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        throw LogWriteError("Cannot open file \"" + FPath + "\". " + std::strerror(errno));
    // One write: O_APPEND places it whole at the end even with other writers.
    const ssize_t written = ::writev(file, pieces.data(), static_cast<int>(pieces.size()));
    const int writeError = errno;
    ::close(file);
    if (written != static_cast<ssize_t>(total))
        throw LogWriteError("Cannot write file \"" + FPath + "\". " +
                            std::strerror(written < 0 ? writeError : ENOSPC));
}

void TransactionLog::LogTransactionStarted(const TInputXml &document,
                                           const WorkflowState &state) noexcept
{
    if (FPath.empty())
        return;
    std::optional<TOutputXml> answer;
    try {
        answer = TOutputXml::Create(state.result);
    } catch (...) {
    }
    LogTransactionStarted(document, state, answer ? &*answer : nullptr);
}

void TransactionLog::LogTransactionStarted(const TInputXml &document, const WorkflowState &state,
                                           const TOutputXml *answer,
                                           std::optional<std::string> *answerText) noexcept
{
    if (FPath.empty())
        return;
    // The answer's text goes over to the code page line by line as the
    // serialiser makes it: it is never held whole in UTF-8 as well.
    EntryBytes entry;
    try {
        entry.Append(
            Heading({document.TemplateName(), " inditva, banki trid: ", state.instanceId}));
        entry.Append(std::string(StartDocumentCaption) + "\r\n");
        entry.Append(LoggedStartDocumentText(document) + "\r\n");
        entry.Append(std::string(AnswerDocumentCaption) + "\r\n");
        if (answer) {
            // An answer that fails half-way would leave a torn line: none of it goes in.
            const auto beforeAnswer = entry.Mark();
            try {
                std::string text;
                answer->WriteText(
                    [&entry, &text, answerText](std::string_view lines) {
                        if (answerText)
                            text.append(lines);
                        entry.Append(lines);
                    },
                    [&entry, &text, beforeAnswer] {
                        text.clear();
                        entry.CutTo(beforeAnswer);
                    });
                if (answerText)
                    *answerText = std::move(text);
            } catch (...) {
                entry.CutTo(beforeAnswer);
                throw;
            }
            entry.Append("\r\n");
        }
    } catch (...) {
        // What was made so far still goes in; the rest of the entry is dropped.
    }
    FSuccessEntryFailure.reset();
    try {
        Append(entry.Blocks());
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
    Append({ToWindows1250Lenient(entry)});
}

} // namespace zkt
