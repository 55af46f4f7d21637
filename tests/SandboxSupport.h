#pragma once

// Running zkt-sandbox inside a test: a server on 127.0.0.1 at a free port,
// and a buyer who pays on its payment page.

#include "sandbox/SandboxServer.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zkt::test {

// Options for a test's sandbox: a free port, the database in memory unless a
// file is named, no request log, a pay timeout that ends a forgotten page.
inline sandbox::SandboxOptions SandboxTestOptions(std::string database = ":memory:")
{
    sandbox::SandboxOptions options;
    options.port = 0;
    options.database = std::move(database);
    options.payTimeout = std::chrono::seconds(20);
    return options;
}

// A started sandbox, stopped when it goes.
inline std::unique_ptr<sandbox::SandboxServer> StartSandbox(sandbox::SandboxOptions options)
{
    auto server = std::make_unique<sandbox::SandboxServer>(std::move(options));
    server->Start();
    return server;
}

// What the buyer types; the defaults pay with an approved test card and fill
// every buyer field a payment may ask for.
struct BuyerEntry {
    std::string cardNumber = "4111111111111111";
    std::string expiry = "1230";
    std::string cvc = "123";
    std::string name = "Teszt Elek";
    std::string country = "Magyarország";
    std::string county = "Pest";
    std::string settlement = "Budapest";
    std::string street = "Fő utca 1.";
    std::string zipcode = "1011";
    std::string narration = "Köszönöm";
    std::string mailAddress = "teszt.elek@example.com";
    bool cancel = false;
};

struct PageResponse {
    int status = 0;
    std::string html;
};

// Form encoding of the page address: letters, digits and "*-.@_" stay, the
// blank becomes "+", every other byte "%XX".
inline std::string UrlEncoded(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::string_view("*-.@_").find(c) != std::string_view::npos) {
            encoded += c;
        } else if (c == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 15];
        }
    }
    return encoded;
}

// The payment page's address for a payment, as the tool composes it; the
// values are taken as the code page's bytes already.
inline std::string PagePath(const std::string &posId, const std::string &transactionId,
                            const std::string &languageCode = "hu")
{
    std::string path = std::string(sandbox::PaymentPagePath) + "?posId=" + UrlEncoded(posId) +
                       "&azonosito=" + UrlEncoded(transactionId);
    if (languageCode != "hu")
        path += "&nyelvkod=" + languageCode;
    return path;
}

// Whether the payment page of that start shows its card form now.
inline bool PaymentFormShown(httplib::Client &client, const std::string &posId,
                             const std::string &transactionId)
{
    const auto response = client.Get(PagePath(posId, transactionId).c_str());
    return response && response->status == 200 &&
           response->body.find("name=\"kartyaszam\"") != std::string::npos;
}

// Waits (at most 10 s) until the payment's page shows its card form, that is
// until a client's start has registered the payment; false when it never did.
inline bool WaitForPaymentForm(const sandbox::SandboxServer &server, const std::string &posId,
                               const std::string &transactionId)
{
    httplib::Client client("127.0.0.1", server.Port());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (PaymentFormShown(client, posId, transactionId))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Submits the payment page's form as a browser would.
inline PageResponse SubmitPaymentForm(const sandbox::SandboxServer &server,
                                      const std::string &posId, const std::string &transactionId,
                                      const BuyerEntry &entry = {},
                                      const std::string &languageCode = "hu")
{
    httplib::Client client("127.0.0.1", server.Port());
    const httplib::Params form = {
        {"posId", posId},
        {"azonosito", transactionId},
        {"nyelvkod", languageCode},
        {"kartyaszam", entry.cardNumber},
        {"lejarat", entry.expiry},
        {"cvc", entry.cvc},
        {"nev", entry.name},
        {"orszag", entry.country},
        {"megye", entry.county},
        {"telepules", entry.settlement},
        {"utcaHazszam", entry.street},
        {"iranyitoszam", entry.zipcode},
        {"kozlemeny", entry.narration},
        {"mailCim", entry.mailAddress},
        {"muvelet", entry.cancel ? "megszakitas" : "fizetes"},
    };
    const auto response = client.Post(std::string(sandbox::PaymentPagePath).c_str(), form);
    return response ? PageResponse{response->status, response->body} : PageResponse{};
}

// The buyer's whole visit: waits for the form, then submits it.
inline PageResponse PayOnPaymentPage(const sandbox::SandboxServer &server, const std::string &posId,
                                     const std::string &transactionId, const BuyerEntry &entry = {})
{
    if (!WaitForPaymentForm(server, posId, transactionId))
        return {};
    return SubmitPaymentForm(server, posId, transactionId, entry);
}

} // namespace zkt::test
