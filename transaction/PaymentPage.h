#pragma once

#include "core/CodePage.h"
#include "core/NameValueList.h"

#include <string>
#include <string_view>
#include <vector>

namespace zkt {

struct PaymentPageAddress {
    std::string address;
    // The characters Windows-1250 cannot hold, each once, in the order met: each
    // stands in the address as "?" (%3F), as the peer's own conversion writes it.
    std::vector<std::string> replaced;
};

// The bank's customer payment page for the three-party inputs: base, then
// "?posId=", "&azonosito=" (the "tranz.azon" row) and, unless the language is
// exactly "hu", "&nyelvkod=". Rows are found in any case; a missing one is empty.
// This is the address as the window shows it: never a failure.
PaymentPageAddress ComposePaymentPageAddress(std::string_view base, const NameValueList &inputs);

// The address as zkt prints it: a character Windows-1250 cannot hold throws
// Error naming it, since a "?" would send the buyer to another payment.
std::string CustomerPaymentPageAddress(std::string_view base, const NameValueList &inputs);

// Whether an address may go to the browser: it starts with "http://" or
// "https://" in any case. The INI's WebCustomerUrl is not ours to trust: a
// file, a script or an option-like word never reaches the desktop.
bool IsWebAddress(std::string_view address);

} // namespace zkt
