#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::sandbox {

// One request as the page of the sandbox shows it. The request and the
// answer are kept with their card data masked, each cut at
// JournalEntry::MaxTextBytes.
struct JournalEntry {
    static constexpr std::size_t MaxTextBytes = 64 * 1024;

    std::uint64_t id = 0;  // rising from 1, given by Add
    std::string time;      // "yyyy.mm.dd hh:nn:ss"
    std::string method;    // GET, POST…
    std::string path;      // without the query
    std::string operation; // the SOAP operation, once known
    std::string templateName;
    std::string posId;
    std::string outcome; // the message codes, the fault or the page's summary
    int status = 0;
    std::string summary; // the request log's summary: template, codes, refusal
    std::int64_t durationMicroseconds = 0;
    std::string rule; // the faults file's rule that acted; empty when none
    std::string request;
    std::string answer;
};

// The last requests, newest last in, in a fixed ring: adding costs a move
// under a mutex held for nothing else, so the request path never waits on
// the page.
class RequestJournal {
  public:
    explicit RequestJournal(std::size_t capacity = 200);

    void Add(JournalEntry entry);
    // A copy of what it holds, newest first.
    std::vector<JournalEntry> Newest() const;
    // Empties it; the ids go on rising.
    void Clear();

  private:
    mutable std::mutex FMutex;
    std::vector<JournalEntry> FRing;
    std::size_t FNext = 0;  // where the next entry goes
    std::size_t FCount = 0; // how many the ring holds
    std::uint64_t FLastId = 0;
};

// The text with its card data masked: the value of every card number field
// (isCardNumber of a start document, kartyaszam of the merchant road and of
// the payment page's form) keeps its first six and last four digits, every
// CVC field (isCVCCVV, cvc2cvv2, cvc) becomes stars. Finds the fields as
// elements, escaped elements inside a start document, and form and query
// fields.
std::string MaskedCardData(std::string_view text);

// A request or an answer as the journal keeps it: card data masked, cut to
// at most JournalEntry::MaxTextBytes (whole UTF-8 characters) with a note of
// what was left out. Only the part kept is copied and looked through.
std::string JournalText(std::string_view text);

} // namespace zkt::sandbox
