/*
 * Fixes the texts by which callers recognise an outcome, as compile-time constants that need no
 * allocation and can be included anywhere without duplicate definitions. The values are distinct
 * and consist of plain capital letters, so they can go into XML without escaping and be compared
 * byte by byte. The groups run from general outcomes through document, transaction and card checks
 * to later operations on a payment and to queries.
 */
#pragma once

#include <string_view>

// The codes the sandbox writes into an answer's messagelist (and into
// valaszKod on the merchant road). The README lists them with their meaning.
namespace zkt::sandbox::MessageCode {

// The names on the left can change freely within the code, but the quoted values are what a client
// sees and may test for, so altering one changes the interface.
inline constexpr std::string_view Success = "SIKER";
inline constexpr std::string_view Declined = "ELUTASITVA";
inline constexpr std::string_view BuyerCancelled = "VEVOMEGSZAKITOTTA";
inline constexpr std::string_view TimedOut = "IDOTULLEPES";
inline constexpr std::string_view ShuttingDown = "LEALLITVA";
inline constexpr std::string_view Pending = "FOLYAMATBAN";

inline constexpr std::string_view BadDocument = "ROSSZDOKUMENTUM";
inline constexpr std::string_view TemplateMismatch = "SABLONELTERES";
inline constexpr std::string_view BadClientCode = "ROSSZKLIENSKOD";
inline constexpr std::string_view BadSignature = "ALAIRASHIBA";

inline constexpr std::string_view MissingPosId = "HIANYZOPOSID";
inline constexpr std::string_view MissingTransactionId = "HIANYZOAZONOSITO";
inline constexpr std::string_view BadAmount = "ROSSZOSSZEG";
inline constexpr std::string_view BadCurrency = "ROSSZDEVIZANEM";
inline constexpr std::string_view TransactionIdInUse = "LETEZOAZONOSITO";
inline constexpr std::string_view UnknownTransactionId = "ISMERETLENAZONOSITO";
inline constexpr std::string_view TooManyOpenPayments = "TULSOKNYITOTTFIZETES";

inline constexpr std::string_view BadCardNumber = "ROSSZKARTYASZAM";
inline constexpr std::string_view BadExpiry = "ROSSZLEJARAT";
inline constexpr std::string_view CardExpired = "LEJARTKARTYA";
inline constexpr std::string_view BadCvc = "ROSSZCVC";
inline constexpr std::string_view MissingBuyerData = "HIANYZOVEVOADAT"; // the payment page only

inline constexpr std::string_view BadApproval = "ROSSZJOVAHAGYAS";
inline constexpr std::string_view NotTwoStaged = "NEMKETLEPCSOS";
inline constexpr std::string_view AlreadyClosed = "MARLEZART";
inline constexpr std::string_view AmountTooHigh = "OSSZEGTULLEPES";
inline constexpr std::string_view NotCreditable = "NEMJOVAIRHATO";

inline constexpr std::string_view BadMaxRecords = "ROSSZMAXREKORD";
inline constexpr std::string_view BadPeriod = "ROSSZIDOSZAK";

} // namespace zkt::sandbox::MessageCode
