/*
 * Builds the customer payment page's address from the input rows and checks the scheme of a web
 * address. Both composers go through one template and differ only in the encoder they pass, so
 * parameter order and language rule stay the same.
 */
#include "transaction/PaymentPage.h"

#include "core/CodePage.h"
#include "core/Text.h"

#include <algorithm>

namespace zkt {

namespace {

template <class Encode>
std::string ComposeAddress(std::string_view base, const NameValueList &inputs, Encode encode)
{
    std::string address(base);
    address += "?posId=" + encode(inputs.Value("posId"));
    address += "&azonosito=" + encode(inputs.Value("tranz.azon"));
    // Case-sensitive on purpose: "HU" is sent, only the page's default "hu" is left out.
    const std::string language = inputs.Value("nyelvkod");
    // A missing or empty row differs from "hu" too, so the address then ends in a bare
    // "&nyelvkod=".
    if (language != "hu")
        address += "&nyelvkod=" + encode(language);
    return address;
}

} // namespace

PaymentPageAddress ComposePaymentPageAddress(std::string_view base, const NameValueList &inputs)
{
    PaymentPageAddress page;
    std::vector<std::string> replaced;
    page.address = ComposeAddress(base, inputs, [&replaced](std::string_view value) {
        return UrlEncodeLenient(value, replaced);
    });
    // One list gathers over all the encoded values, so a character met in two rows is kept once,
    // at its first place.
    for (std::string &character : replaced)
        if (std::find(page.replaced.begin(), page.replaced.end(), character) == page.replaced.end())
            page.replaced.push_back(std::move(character));
    return page;
}

std::string CustomerPaymentPageAddress(std::string_view base, const NameValueList &inputs)
{
    return ComposeAddress(base, inputs, [](std::string_view value) { return UrlEncode(value); });
}

bool IsWebAddress(std::string_view address)
{
    for (const std::string_view scheme : {"http://", "https://"})
        if (address.size() >= scheme.size() && SameText(address.substr(0, scheme.size()), scheme))
            return true;
    return false;
}

} // namespace zkt
