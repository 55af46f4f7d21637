#pragma once

#include <string>
#include <vector>

namespace zkt::scenario {

// What the buyer types on the payment page. The defaults pay with an approved
// test card and fill every buyer field a payment may ask for.
struct PaymentPageEntry {
    std::string card = "4111111111111111";
    std::string expiry = "1230";
    std::string cvc = "123";
    std::string name = "Teszt Elek";
    std::string country = "Magyarország";
    std::string county = "Pest";
    std::string settlement = "Budapest";
    std::string street = "Fő utca 1.";
    std::string zipcode = "1011";
    std::string narration = "Teszt vásárlás";
    std::string email = "teszt.elek@example.com";
    bool cancel = false;
};

// How a visit of the payment page went.
struct PageVisit {
    enum Outcome {
        NotShown,  // no card form yet: the start has not registered the payment
        Submitted, // the page took the entry and finished the payment
        Refused,   // the page showed the form again with what is wrong
    };
    Outcome outcome = NotShown;
    long status = 0;
    // The page's heading after the submit, or its error texts after a refusal.
    std::vector<std::string> texts;
};

// One look at the payment page at pageAddress, as a buyer's browser: when it
// shows its card form, the form is filled with entry and submitted (or
// cancelled). A refused entry is followed by a cancel, so that the start
// waiting for the page ends at once instead of at its timeout. Network
// failures throw Error.
PageVisit VisitPaymentPage(const std::string &pageAddress, const PaymentPageEntry &entry);

} // namespace zkt::scenario
