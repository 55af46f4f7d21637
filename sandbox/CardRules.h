#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zkt::sandbox {

// The response codes of a card authorisation.
inline constexpr std::string_view ApprovedResponseCode = "000";
inline constexpr std::string_view DoNotHonourResponseCode = "005";
inline constexpr std::string_view InsufficientFundsResponseCode = "051";

// The test cards that are declined; every other card that passes the checks
// is approved. The README lists them.
struct DeclinedTestCard {
    std::string_view number;
    std::string_view responseCode;
};
inline constexpr DeclinedTestCard DeclinedTestCards[] = {
    {"4000000000000002", DoNotHonourResponseCode},
    {"4000000000009995", InsufficientFundsResponseCode},
};
// The card --auto-pay pays with.
inline constexpr std::string_view ApprovedTestCard = "4111111111111111";
inline constexpr std::string_view TestCardCountryCode = "HU";

// The card number with the blanks a buyer types between digit groups removed.
std::string CardDigits(std::string_view number);

// The message codes of what is wrong with the card data: the number (13 to 19
// digits passing the Luhn check), the expiry (MMYY, this month or later; year
// and month of today given as 2026 and 12) and the CVC (three digits).
std::vector<std::string_view> CheckCard(std::string_view number, std::string_view expiry,
                                        std::string_view cvc, int thisYear, int thisMonth);

// The response code for a card that passed CheckCard.
std::string_view AuthoriseCard(std::string_view digits);

// First six and last four digits, the rest as "*".
std::string MaskCardNumber(std::string_view digits);

} // namespace zkt::sandbox
