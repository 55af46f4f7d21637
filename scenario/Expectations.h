#pragma once

#include "scenario/Scenario.h"
#include "transaction/TransactionSend.h"

#include <string>
#include <vector>

namespace zkt::scenario {

// The message codes of an answer: the merchant server gives several in one
// valaszKod, separated by commas.
std::vector<std::string> AnswerCodes(const SendOutcome &outcome);

// Whether the actual text meets the expected one (placeholders replaced first).
bool Matches(const TextMatch &expected, const std::string &actual, const Variables &variables);

// One line per expectation the outcome does not meet, each with the expected
// and the actual value; none when it meets them all. A line about an answer
// row or an XPath expression starts with it and ": ". seconds is how long
// the step took.
std::vector<std::string> UnmetExpectations(const Expectation &expect, TTransactionKind kind,
                                           const SendOutcome &outcome, const Variables &variables,
                                           double seconds = 0);

} // namespace zkt::scenario
