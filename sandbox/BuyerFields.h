#pragma once

#include "sandbox/PageTexts.h"
#include "sandbox/Payment.h"

#include <span>
#include <string>
#include <string_view>

namespace zkt::sandbox {

// What the buyer typed on the payment page.
struct PageEntry {
    std::string cardNumber;
    std::string expiry;
    std::string cvc;
    std::string name;
    std::string country;
    std::string county;
    std::string settlement;
    std::string street;
    std::string zipcode;
    std::string narration;
    std::string mailAddress;
};

// A piece of the buyer's data that a three-party payment may ask for: the
// start's flag that asks for it, where the page's form and the payment keep
// it, and its name in the answer.
struct BuyerField {
    bool Payment::*needed;
    std::string Payment::*value;
    std::string PageEntry::*entered;
    std::string_view neededVariable; // of the start, e.g. "isNameNeeded"
    std::string_view answerName;     // in the three-party answer
    std::string_view formName;       // the page's input
    std::string_view autocomplete;   // the input's hint to the browser
    const char *PageTexts::*label;
};

// The eight buyer fields, in the order the page and the answer show them.
std::span<const BuyerField> BuyerFields();

} // namespace zkt::sandbox
