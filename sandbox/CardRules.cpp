/*
 * Checks typed card data, decides the response code of a card and masks its number. CheckCard
 * gathers a code for each part that fails, in the order number, expiry, CVC, so an empty list
 * means the card may go on. It strips blanks itself through CardDigits; AuthoriseCard and
 * MaskCardNumber use the digits as handed to them.
 */
#include "sandbox/CardRules.h"

#include "sandbox/MessageCodes.h"

#include <algorithm>

namespace zkt::sandbox {

namespace {

bool AllDigits(std::string_view text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool PassesLuhn(std::string_view digits)
{
    int sum = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int digit = *it - '0';
        // A doubled digit above 9 counts as the sum of its own digits: 7 gives 14, less 9 is 5.
        // For 4111111111111111 the total is 8 + 7 * 2 + 8 = 30, which passes.
        if (doubled && (digit *= 2) > 9)
            digit -= 9;
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

} // namespace

std::string CardDigits(std::string_view number)
{
    std::string digits;
    for (const char c : number)
        if (c != ' ')
            digits += c;
    return digits;
}

std::vector<std::string_view> CheckCard(std::string_view number, std::string_view expiry,
                                        std::string_view cvc, int thisYear, int thisMonth)
{
    std::vector<std::string_view> refusals;
    const std::string digits = CardDigits(number);
    if (!AllDigits(digits) || digits.size() < 13 || digits.size() > 19 || !PassesLuhn(digits))
        refusals.push_back(MessageCode::BadCardNumber);

    if (expiry.size() != 4 || !AllDigits(expiry)) {
        refusals.push_back(MessageCode::BadExpiry);
    } else {
        const int month = (expiry[0] - '0') * 10 + (expiry[1] - '0');
        const int year = 2000 + (expiry[2] - '0') * 10 + (expiry[3] - '0');
        if (month < 1 || month > 12)
            refusals.push_back(MessageCode::BadExpiry);
        else if (year * 12 + month < thisYear * 12 + thisMonth)
            refusals.push_back(MessageCode::CardExpired);
    }

    if (cvc.size() != 3 || !AllDigits(cvc))
        refusals.push_back(MessageCode::BadCvc);
    return refusals;
}

std::string_view AuthoriseCard(std::string_view digits)
{
    for (const auto &card : DeclinedTestCards)
        if (card.number == digits)
            return card.responseCode;
    return ApprovedResponseCode;
}

std::string MaskCardNumber(std::string_view digits)
{
    // With ten digits or fewer, the first six and last four would show the whole number.
    if (digits.size() <= 10)
        return std::string(digits.size(), '*');
    return std::string(digits.substr(0, 6)) + std::string(digits.size() - 10, '*') +
           std::string(digits.substr(digits.size() - 4));
}

} // namespace zkt::sandbox
