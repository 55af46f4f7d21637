#pragma once

#include "history/HistoryStore.h"
#include "transaction/TransactionSend.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zkt::history {

// Writes exchanges into the history for a sender (the window, zkt send, zkt
// run). A history that cannot be written never fails a send: the first
// failure is handed to report, later ones pass in silence. The file is
// opened at the first entry, so a sender that records nothing never touches it.
class HistoryRecorder {
  public:
    // Records nothing.
    HistoryRecorder() = default;
    HistoryRecorder(std::string path, std::size_t keep,
                    std::function<void(const std::string &)> report);

    bool Enabled() const { return !FPath.empty(); }
    const std::string &Path() const { return FPath; }
    // The new entry's id; none when nothing was written.
    std::optional<std::int64_t> Record(const HistoryEntry &entry) noexcept;

  private:
    std::string FPath;
    std::size_t FKeep = DefaultKeep;
    std::function<void(const std::string &)> FReport;
    std::unique_ptr<HistoryStore> FStore;
    bool FFailed = false;
};

// The text said when the history cannot be written: "The history cannot be
// written: <reason>".
std::string UnwrittenHistoryText(const std::string &reason);

// The keep limit of the first INI file of places that is there ([History]
// Keep=), DefaultKeep when there is none or the key or a number in it is missing.
std::size_t KeepFromIni(const std::vector<std::string> &places);

// An entry for one send of zkt send or zkt run (or the window): the time is
// now; cancelled marks a call the user aborted.
HistoryEntry EntryFromSend(const char *source, TTransactionKind kind, bool direct,
                           const NameValueList &inputs, const SendOutcome &outcome,
                           std::chrono::milliseconds duration, bool cancelled = false);

} // namespace zkt::history
