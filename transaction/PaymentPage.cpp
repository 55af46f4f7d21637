#include "transaction/PaymentPage.h"

#include "core/CodePage.h"
#include "core/Text.h"

namespace zkt {

std::string CustomerPaymentPageAddress(std::string_view base, const NameValueList &inputs)
{
    std::string address(base);
    address += "?posId=" + UrlEncode(inputs.Value("posId"));
    address += "&azonosito=" + UrlEncode(inputs.Value("tranz.azon"));
    // Case-sensitive on purpose: "HU" is sent, only the page's default "hu" is left out.
    const std::string language = inputs.Value("nyelvkod");
    if (language != "hu")
        address += "&nyelvkod=" + UrlEncode(language);
    return address;
}

bool IsWebAddress(std::string_view address)
{
    for (const std::string_view scheme : {"http://", "https://"})
        if (address.size() >= scheme.size() && SameText(address.substr(0, scheme.size()), scheme))
            return true;
    return false;
}

} // namespace zkt
