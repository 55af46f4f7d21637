/*
 * Holds the payment page's wording as two constant tables and picks one by language code. The page
 * code takes a reference from PageTextsFor and reads its members directly, so a text is chosen by
 * member and not by key. Both tables are constants that last as long as the program, and the
 * reference can be kept without copying.
 */
#include "sandbox/PageTexts.h"

#include "core/Text.h"

namespace zkt::sandbox {

namespace {

// Members must be given in the order of the struct. One left out would be a null pointer, which
// the page code would append to a string, so a new text needs an entry in both tables. Labels and
// button texts go into the HTML unescaped and must hold no markup characters.
constexpr PageTexts Hungarian = {
    .language = "hu",
    .title = "Fizetés",
    .merchant = "Kereskedő",
    .transaction = "Tranzakció azonosító",
    .amount = "Összeg",
    .comment = "Megjegyzés",
    .cardNumber = "Kártyaszám",
    .expiry = "Lejárat (HHÉÉ)",
    .cvc = "CVC2/CVV2",
    .name = "Név",
    .country = "Ország",
    .county = "Megye",
    .settlement = "Település",
    .street = "Utca, házszám",
    .zipcode = "Irányítószám",
    .narration = "Közlemény",
    .mailAddress = "E-mail cím",
    .pay = "Fizetés",
    .cancel = "Mégsem",
    .approved = "Sikeres fizetés",
    .declined = "A fizetést a bank elutasította",
    .buyerCancelled = "A fizetést megszakította",
    .timedOut = "A fizetésre szánt idő lejárt",
    .closed = "A fizetés már lezárult",
    .unknown = "Nincs ilyen fizetés",
    .badAddress = "Hibás cím",
    .authorizationCode = "Authorizációs kód",
    .back = "Vissza a webshopba",
    .badCardNumber = "Hibás kártyaszám",
    .badExpiry = "Hibás lejárati dátum",
    .cardExpired = "A kártya lejárt",
    .badCvc = "Hibás CVC2/CVV2 kód",
    .missingBuyerData = "Töltse ki a megjelölt adatokat",
};

constexpr PageTexts English = {
    .language = "en",
    .title = "Payment",
    .merchant = "Merchant",
    .transaction = "Transaction id",
    .amount = "Amount",
    .comment = "Note",
    .cardNumber = "Card number",
    .expiry = "Expiry (MMYY)",
    .cvc = "CVC2/CVV2",
    .name = "Name",
    .country = "Country",
    .county = "County",
    .settlement = "Town",
    .street = "Street and number",
    .zipcode = "Postcode",
    .narration = "Narration",
    .mailAddress = "E-mail address",
    .pay = "Pay",
    .cancel = "Cancel",
    .approved = "Payment approved",
    .declined = "The bank declined the payment",
    .buyerCancelled = "You cancelled the payment",
    .timedOut = "The time for this payment has run out",
    .closed = "This payment is already finished",
    .unknown = "There is no such payment",
    .badAddress = "Invalid address",
    .authorizationCode = "Authorisation code",
    .back = "Back to the shop",
    .badCardNumber = "Invalid card number",
    .badExpiry = "Invalid expiry date",
    .cardExpired = "The card has expired",
    .badCvc = "Invalid CVC2/CVV2 code",
    .missingBuyerData = "Fill in the fields asked for",
};

} // namespace

const PageTexts &PageTextsFor(std::string_view languageCode)
{
    // An empty code and "hu" give Hungarian; "de" gives English, whose language member is "en",
    // and that is the code the form then sends back.
    return languageCode.empty() || SameText(languageCode, "hu") ? Hungarian : English;
}

} // namespace zkt::sandbox
