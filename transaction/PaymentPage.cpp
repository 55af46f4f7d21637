#include "transaction/PaymentPage.h"

#include "core/CodePage.h"
#include "core/Text.h"

namespace zkt {

namespace {

bool IsKeptByte(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '*' || byte == '-' || byte == '.' ||
           byte == '@' || byte == '_';
}

} // namespace

std::string UrlEncode(std::string_view utf8)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : ToWindows1250(utf8)) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsKeptByte(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += Digits[byte >> 4];
            encoded += Digits[byte & 0x0F];
        }
    }
    return encoded;
}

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
