#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zkt::sandbox {

// Where a payment stands. The texts travel as the query's state field.
namespace PaymentState {
inline constexpr std::string_view Pending = "FOLYAMATBAN";          // waiting for the buyer's page
inline constexpr std::string_view AwaitingClosing = "LEZARASRAVAR"; // two-stage, authorised
inline constexpr std::string_view Completed = "SIKERES";
inline constexpr std::string_view Declined = "ELUTASITOTT";
inline constexpr std::string_view Cancelled = "VISSZAVONT"; // closed without approval
inline constexpr std::string_view BuyerCancelled = "MEGSZAKITOTT";
inline constexpr std::string_view TimedOut = "IDOTULLEPES";
inline constexpr std::string_view Credited = "JOVAIRVA"; // the whole amount given back
} // namespace PaymentState

// One payment as the sandbox keeps it. The card number is kept masked and
// the CVC not at all.
struct Payment {
    std::string posId;
    std::string transactionId;
    int kind = 0; // tkThreePartyPayment or tkTwoPartyPayment
    std::string state;
    std::string responseCode;
    std::string authorizationCode;
    std::string startTime; // "yyyy.mm.dd hh:nn:ss", local time; sorts as text
    std::string endTime;
    std::int64_t deadlineMs = 0; // when a pending payment times out (epoch ms)
    std::string currency;
    std::int64_t amount = 0; // hundredths
    std::int64_t creditedAmount = 0;
    std::string languageCode;
    std::string shopComment;
    std::string backUrl;
    std::string merchantNotice;
    std::string cardPocketId;
    std::string consumerRegistrationId;
    bool consumerRegistrationNeeded = false;
    bool consumerReceiptNeeded = false;
    bool twoStaged = false;
    bool nameNeeded = false;
    bool countryNeeded = false;
    bool countyNeeded = false;
    bool settlementNeeded = false;
    bool streetNeeded = false;
    bool zipcodeNeeded = false;
    bool narrationNeeded = false;
    bool mailAddressNeeded = false;
    std::string name;
    std::string country;
    std::string county;
    std::string settlement;
    std::string street;
    std::string zipcode;
    std::string narration;
    std::string mailAddress;
    std::string fullAddress;
    std::string telephone;
    std::string ipAddress;
    std::string maskedCardNumber;
    std::string cardCountryCode;
};

using PaymentMember =
    std::variant<std::string Payment::*, bool Payment::*, int Payment::*, std::int64_t Payment::*>;

struct PaymentColumn {
    std::string_view name;
    PaymentMember member;
};

// The columns of the payments table, one per member, in member order; the
// first two are the key.
std::span<const PaymentColumn> PaymentColumns();

} // namespace zkt::sandbox
