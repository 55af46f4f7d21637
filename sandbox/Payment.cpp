/*
 * Pairs each column name of the payments table with the Payment member it stores. Code that walks
 * PaymentColumns can read or write a whole payment without naming its members, and the variant's
 * alternative tells it the type of each value.
 */
#include "sandbox/Payment.h"

namespace zkt::sandbox {

namespace {

using P = Payment;

// A new Payment member needs a line here, or code working from this table will pass it by. The key
// columns must stay first. The type follows from the member: amount is held as a std::int64_t
// pointer, twoStaged as a bool one.
constexpr PaymentColumn Columns[] = {
    {"pos_id", &P::posId},
    {"transaction_id", &P::transactionId},
    {"kind", &P::kind},
    {"state", &P::state},
    {"response_code", &P::responseCode},
    {"authorization_code", &P::authorizationCode},
    {"start_time", &P::startTime},
    {"end_time", &P::endTime},
    {"deadline_ms", &P::deadlineMs},
    {"currency", &P::currency},
    {"amount", &P::amount},
    {"credited_amount", &P::creditedAmount},
    {"language_code", &P::languageCode},
    {"shop_comment", &P::shopComment},
    {"back_url", &P::backUrl},
    {"merchant_notice", &P::merchantNotice},
    {"card_pocket_id", &P::cardPocketId},
    {"consumer_registration_id", &P::consumerRegistrationId},
    {"consumer_registration_needed", &P::consumerRegistrationNeeded},
    {"consumer_receipt_needed", &P::consumerReceiptNeeded},
    {"two_staged", &P::twoStaged},
    {"name_needed", &P::nameNeeded},
    {"country_needed", &P::countryNeeded},
    {"county_needed", &P::countyNeeded},
    {"settlement_needed", &P::settlementNeeded},
    {"street_needed", &P::streetNeeded},
    {"zipcode_needed", &P::zipcodeNeeded},
    {"narration_needed", &P::narrationNeeded},
    {"mail_address_needed", &P::mailAddressNeeded},
    {"name", &P::name},
    {"country", &P::country},
    {"county", &P::county},
    {"settlement", &P::settlement},
    {"street", &P::street},
    {"zipcode", &P::zipcode},
    {"narration", &P::narration},
    {"mail_address", &P::mailAddress},
    {"full_address", &P::fullAddress},
    {"telephone", &P::telephone},
    {"ip_address", &P::ipAddress},
    {"masked_card_number", &P::maskedCardNumber},
    {"card_country_code", &P::cardCountryCode},
};

} // namespace

std::span<const PaymentColumn> PaymentColumns()
{
    return Columns;
}

} // namespace zkt::sandbox
