#pragma once

#include "core/NameValueList.h"

#include <optional>
#include <string>
#include <string_view>

namespace zkt {

// Card data is masked wherever the tool writes it down for later reading (the
// transaction log, zkt run's reports): a card number keeps its first six and
// last four characters with stars between (starred whole when ten or fewer),
// a CVC is starred whole. The fields are named isCardNumber and isCVCCVV in a
// start document, kartyaszam and cvc2cvv2 on the merchant road and in the
// input rows, in any letter case.

// The value masked when name is a card data field; none otherwise.
std::optional<std::string> MaskedCardValue(std::string_view name, std::string_view value);

// The rows with the value of every card data row masked.
NameValueList MaskedCardRows(NameValueList rows);

// A text as it travelled, or any text quoting it, with the value of every
// card data element masked: a plain element (with or without a namespace
// prefix and attributes, or holding a CDATA section), and one escaped inside
// another document's text, as a start document travels in a SOAP argument
// ("&lt;isCardNumber&gt;…"), however deep. Characters are counted as the
// document's reader reads them (a reference, a CR LF line end: one each) and
// those kept stay as written, so the text stays well-formed and reads as the
// log's masked document does.
std::string MaskedCardData(std::string_view text);

} // namespace zkt
