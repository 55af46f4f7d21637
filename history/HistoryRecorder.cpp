/*
 * Turns a finished send into a history entry and writes it without letting a failed write reach
 * the sender. A caller builds the entry with EntryFromSend and hands it to Record, which keeps the
 * opened store for the entries that follow. EntryFromSend copies the texts as it gets them, and
 * card data is masked later, in the store's Add. KeepFromIni finds the limit that the store prunes
 * by.
 */
#include "history/HistoryRecorder.h"

#include "core/Error.h"
#include "core/uConfig.h"
#include "transaction/TransactionKindNames.h"

#include <charconv>
#include <filesystem>

namespace zkt::history {

HistoryRecorder::HistoryRecorder(std::string path, std::size_t keep,
                                 std::function<void(const std::string &)> report)
    : FPath(std::move(path)), FKeep(keep), FReport(std::move(report))
{
}

std::optional<std::int64_t> HistoryRecorder::Record(const HistoryEntry &entry) noexcept
{
    // FFailed is never reset: after one failure this recorder writes nothing more.
    if (!Enabled() || FFailed)
        return std::nullopt;
    try {
        if (!FStore)
            FStore = std::make_unique<HistoryStore>(FPath, FKeep);
        return FStore->Add(entry);
    } catch (const std::exception &failure) {
        // Said once: every later send would only repeat it.
        FFailed = true;
        if (FReport) {
            // Record is noexcept, so an exception leaving FReport would end the program.
            try {
                FReport(UnwrittenHistoryText(failure.what()));
            } catch (...) {
            }
        }
    }
    return std::nullopt;
}

std::string UnwrittenHistoryText(const std::string &reason)
{
    return "The history cannot be written: " + reason;
}

std::size_t KeepFromIni(const std::vector<std::string> &places)
{
    // The first file that exists decides alone: the break keeps later places from being asked,
    // even when this one has no usable Keep.
    for (const auto &place : places) {
        if (!std::filesystem::exists(place))
            continue;
        try {
            const auto value = ReadIniValue(place, "History", "Keep");
            std::size_t keep = 0;
            // Leading digits are enough: "500 entries" gives 500. "0", "-5", plain text and a
            // number too big for size_t fall through to DefaultKeep.
            if (value &&
                std::from_chars(value->data(), value->data() + value->size(), keep).ec ==
                    std::errc() &&
                keep > 0)
                return keep;
        } catch (const Error &) {
            // An unreadable INI file is said where its addresses are read.
        }
        break;
    }
    return DefaultKeep;
}

HistoryEntry EntryFromSend(const char *source, TTransactionKind kind, bool direct,
                           const NameValueList &inputs, const SendOutcome &outcome,
                           std::chrono::milliseconds duration, bool cancelled)
{
    HistoryEntry entry;
    entry.time = std::chrono::system_clock::now();
    entry.source = source;
    entry.kind = std::string(TransactionKindName(kind));
    entry.road = direct ? "direct" : "indirect";
    entry.url = outcome.soapUrl;
    entry.durationMs = duration.count();
    entry.httpStatus = static_cast<int>(outcome.httpStatus);
    entry.codes = outcome.messages;
    // Cancelled is asked first, so an aborted call that also carries a failure counts as
    // cancelled; its failure text is still kept below.
    entry.outcome = cancelled         ? OutcomeCancelled
                    : outcome.failure ? OutcomeFailure
                                      : OutcomeSuccess;
    const std::string answered = outcome.rows.Value("tranz.azon");
    entry.tranzAzon = answered.empty() ? inputs.Value("tranz.azon") : answered;
    entry.inputs = inputs;
    entry.answerRows = outcome.rows;
    entry.failure = outcome.failure.value_or(std::string());
    entry.request = outcome.soapRequest;
    entry.response = outcome.soapResponse;
    return entry;
}

} // namespace zkt::history
