#pragma once

#include "transaction/TransactionSend.h"

#include <string>

namespace zkt::cli {

// What zkt send writes about its exchange besides the answer.
struct ExchangeOutputs {
    bool curl = false;  // --curl: the request as a curl command on standard output
    std::string folder; // --save-exchange: the folder of the exchange's files
    bool demo = false;  // the direct road took the demo answer: nothing was sent
    std::string iniPath;
};

// Runs after the send, whatever came of it: the files first, then the curl
// command of the request that went out, or in demo mode of the one that would
// have gone to the INI file's address. Nothing is printed when no request
// went out; the failure says why.
void WriteExchangeOutputs(const SendOutcome &outcome, const ExchangeOutputs &outputs);

} // namespace zkt::cli
