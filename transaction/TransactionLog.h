#pragma once

#include "services/uMWAccess.h"
#include "xml/uXmlTools.h"

#include <optional>
#include <string>
#include <vector>

namespace zkt {

inline constexpr const char *TransactionLogFileName = "ZAMKosarixTool.log";

// A failure entry that could not be written; it takes the place of the
// transaction's own failure.
class LogWriteError : public Error {
  public:
    using Error::Error;
};

// The log of direct-road starts: "ZAMKosarixTool.log" in the working folder,
// Windows-1250, CR LF. Every entry goes to the file in one append, so entries
// of two processes never interleave; the file is never shortened. A new log is
// made readable by its owner only; a symbolic link in its place is refused.
class TransactionLog {
  public:
    explicit TransactionLog(std::string path = TransactionLogFileName) : FPath(std::move(path)) {}

    // A log that writes nothing: zkt load's starts unless it is asked to log.
    static TransactionLog None() { return TransactionLog(std::string()); }

    // The success entry. A failure never undoes the start: an entry cut short
    // ends after the lines made before the failure, and an entry that cannot be
    // written is kept as SuccessEntryFailure (the window goes on without it,
    // zkt says so).
    void LogTransactionStarted(const TInputXml &document, const WorkflowState &state) noexcept;
    // The same for a result read already: answer is its answer document, or
    // null when the result is no readable document (the entry then ends after
    // the answer's caption). answerText, when given, receives the answer's
    // text in UTF-8 as the entry took it, if the entry took it whole.
    void LogTransactionStarted(const TInputXml &document, const WorkflowState &state,
                               const TOutputXml *answer,
                               std::optional<std::string> *answerText = nullptr) noexcept;
    // Why the last success entry could not be written; none when it was.
    const std::optional<std::string> &SuccessEntryFailure() const { return FSuccessEntryFailure; }

    // The failure entry; document is null when the failure came before its text
    // was obtained. A failure to write throws LogWriteError.
    void LogTransactionFailed(const std::string &templateName, const TInputXml *document,
                              const std::string &message);

    const std::string &Path() const { return FPath; }

  private:
    // Appends an entry already in the log's code page, its blocks in one write.
    void Append(const std::vector<std::string> &blocks);

    std::string FPath;
    std::optional<std::string> FSuccessEntryFailure;
};

// The start document as the log shows it: every card data variable masked
// (MaskedCardValue), however often it appears. What is sent is not touched.
std::string LoggedStartDocumentText(const TInputXml &document);

} // namespace zkt
