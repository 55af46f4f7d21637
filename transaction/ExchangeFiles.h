#pragma once

#include "transaction/TransactionSend.h"

#include <string>
#include <vector>

namespace zkt {

// One exchange as a road's panes show it or zkt send made it: what "Mentés…"
// and --save-exchange write, and what a curl command posts again.
struct Exchange {
    std::string url;            // where the request went
    std::string soapRequest;    // as it travelled; empty when nothing went out
    std::string soapResponse;   // as it travelled; empty when none came back
    std::string startDocument;  // direct road: the start document's own bytes (ISO-8859-2)
    std::string answerDocument; // direct road: the answer document as its pane shows it
};

// The names of the files, in the order they are written.
inline constexpr const char *SoapRequestFileName = "soap-request.xml";
inline constexpr const char *SoapResponseFileName = "soap-response.xml";
inline constexpr const char *StartDocumentFileName = "start-document.xml";
inline constexpr const char *AnswerDocumentFileName = "answer-document.xml";

// Writes every part that is not empty into folder (made when missing) under
// its name, replacing a file of that name only once the new one is complete.
// The files are made readable by their owner only (0600): they keep the card
// data exactly as it travelled, so that the exchange can be replayed. Returns the paths written. A
// folder or file that cannot be written throws Error naming it.
std::vector<std::string> SaveExchange(const std::string &folder, const Exchange &exchange);

// The exchange of a zkt send.
Exchange ExchangeOf(const SendOutcome &outcome);

} // namespace zkt
