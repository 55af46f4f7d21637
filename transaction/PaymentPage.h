#pragma once

#include "core/CodePage.h"
#include "core/NameValueList.h"

#include <string>
#include <string_view>

namespace zkt {

// The bank's customer payment page for the three-party inputs: base, then
// "?posId=", "&azonosito=" (the "tranz.azon" row) and, unless the language is
// exactly "hu", "&nyelvkod=". Rows are found in any case; a missing one is empty.
std::string CustomerPaymentPageAddress(std::string_view base, const NameValueList &inputs);

// Whether an address may go to the browser: it starts with "http://" or
// "https://" in any case. The INI's WebCustomerUrl is not ours to trust: a
// file, a script or an option-like word never reaches the desktop.
bool IsWebAddress(std::string_view address);

} // namespace zkt
