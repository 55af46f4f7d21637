#pragma once

#include <string_view>

namespace zkt::sandbox {

// Every text the payment page shows, in one language.
struct PageTexts {
    const char *language;
    const char *title;
    const char *merchant;
    const char *transaction;
    const char *amount;
    const char *comment;
    const char *cardNumber;
    const char *expiry;
    const char *cvc;
    const char *name;
    const char *country;
    const char *county;
    const char *settlement;
    const char *street;
    const char *zipcode;
    const char *narration;
    const char *mailAddress;
    const char *pay;
    const char *cancel;
    const char *approved;
    const char *declined;
    const char *buyerCancelled;
    const char *timedOut;
    const char *closed;
    const char *unknown;
    const char *badAddress;
    const char *authorizationCode;
    const char *back;
    const char *badCardNumber;
    const char *badExpiry;
    const char *cardExpired;
    const char *badCvc;
    const char *missingBuyerData;
};

// Hungarian for no code or "hu", English for any other language.
const PageTexts &PageTextsFor(std::string_view languageCode);

} // namespace zkt::sandbox
