#pragma once

#include "core/NameValueList.h"

#include <string>
#include <string_view>

namespace zkt {

// Form encoding of a text's Windows-1250 bytes: "*-.@_", digits and ASCII
// letters stay, the blank becomes "+", every other byte "%XX" (upper case).
// A character Windows-1250 has no byte for throws Error naming it.
std::string UrlEncode(std::string_view utf8);

// The bank's customer payment page for the three-party inputs: base, then
// "?posId=", "&azonosito=" (the "tranz.azon" row) and, unless the language is
// exactly "hu", "&nyelvkod=". Rows are found in any case; a missing one is empty.
std::string CustomerPaymentPageAddress(std::string_view base, const NameValueList &inputs);

// Whether an address may go to the browser: it starts with "http://" or
// "https://" in any case. The INI's WebCustomerUrl is not ours to trust: a
// file, a script or an option-like word never reaches the desktop.
bool IsWebAddress(std::string_view address);

} // namespace zkt
