/*
 * Ties each piece of buyer data to its places in a payment, a page entry and the page texts
 * through pointers to members, so one loop over the table can handle them all without naming a
 * field. The table holds no buyer data itself: a caller applies a row to its own objects, as in
 * payment.*field.value.
 */
#include "sandbox/BuyerFields.h"

namespace zkt::sandbox {

namespace {

using P = Payment;
using E = PageEntry;
using T = PageTexts;

// Designated initializers must keep the order of BuyerField's declaration, and a member pointer
// left out would be null, which must not be applied. The names are written out because none
// follows from another: the last row has isMailAddressNeeded, mailaddress and mailCim.
constexpr BuyerField Fields[] = {
    {.needed = &P::nameNeeded,
     .value = &P::name,
     .entered = &E::name,
     .neededVariable = "isNameNeeded",
     .answerName = "name",
     .formName = "nev",
     .autocomplete = "name",
     .label = &T::name},
    {.needed = &P::countryNeeded,
     .value = &P::country,
     .entered = &E::country,
     .neededVariable = "isCountryNeeded",
     .answerName = "country",
     .formName = "orszag",
     .autocomplete = "country-name",
     .label = &T::country},
    {.needed = &P::countyNeeded,
     .value = &P::county,
     .entered = &E::county,
     .neededVariable = "isCountyNeeded",
     .answerName = "county",
     .formName = "megye",
     .autocomplete = "address-level1",
     .label = &T::county},
    {.needed = &P::settlementNeeded,
     .value = &P::settlement,
     .entered = &E::settlement,
     .neededVariable = "isSettlementNeeded",
     .answerName = "settlement",
     .formName = "telepules",
     .autocomplete = "address-level2",
     .label = &T::settlement},
    {.needed = &P::streetNeeded,
     .value = &P::street,
     .entered = &E::street,
     .neededVariable = "isStreetNeeded",
     .answerName = "street",
     .formName = "utcaHazszam",
     .autocomplete = "street-address",
     .label = &T::street},
    {.needed = &P::zipcodeNeeded,
     .value = &P::zipcode,
     .entered = &E::zipcode,
     .neededVariable = "isZipcodeNeeded",
     .answerName = "zipcode",
     .formName = "iranyitoszam",
     .autocomplete = "postal-code",
     .label = &T::zipcode},
    {.needed = &P::narrationNeeded,
     .value = &P::narration,
     .entered = &E::narration,
     .neededVariable = "isNarrationNeeded",
     .answerName = "narration",
     .formName = "kozlemeny",
     .autocomplete = "off",
     .label = &T::narration},
    {.needed = &P::mailAddressNeeded,
     .value = &P::mailAddress,
     .entered = &E::mailAddress,
     .neededVariable = "isMailAddressNeeded",
     .answerName = "mailaddress",
     .formName = "mailCim",
     .autocomplete = "email",
     .label = &T::mailAddress},
};

} // namespace

std::span<const BuyerField> BuyerFields()
{
    // The span takes its length from the array, so a new row reaches callers by itself, and it
    // stays valid because the array has static storage.
    return Fields;
}

} // namespace zkt::sandbox
