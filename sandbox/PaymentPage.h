#pragma once

#include "sandbox/SandboxBank.h"

#include <map>
#include <string>
#include <string_view>

namespace zkt::sandbox {

struct PageAnswer {
    int status = 200;
    std::string html; // UTF-8
    std::string summary;
};

// Decoded query or form parameters, by name.
using PageParameters = std::multimap<std::string, std::string>;

// Adds the fields of a query or of an application/x-www-form-urlencoded
// body: "&"-separated name=value pairs, "+" a space and %XX a byte. A "%" not
// followed by two hexadecimal digits stays as it is.
void AddFormFields(std::string_view encoded, PageParameters &fields);

// GET /webshop/fizetes?posId=…&azonosito=…[&nyelvkod=…]: the address the tool
// composes, its values in Windows-1250. Shows the card form of a pending
// payment, or how a finished one ended. Hungarian unless nyelvkod asks for
// another language, which gets English.
PageAnswer ShowPaymentPage(SandboxBank &bank, const PageParameters &query);

// POST /webshop/fizetes: the submitted form (UTF-8). Pays or cancels the
// payment and shows the outcome; card data that fails the checks shows the
// form again with what is wrong.
PageAnswer SubmitPaymentPage(SandboxBank &bank, const PageParameters &form);

} // namespace zkt::sandbox
