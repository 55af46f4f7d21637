#include "transaction/StartDocument.h"

#include "core/Error.h"
#include "xml/XmlNodes.h"

namespace zkt {

TInputXml BuildStartDocument(TTransactionKind kind, const NameValueList &inputs)
{
    TInputXml document =
        TInputXml::CreateFromInputs(TemplateNames[kind], inputs, &InputNameMaps()[kind]);
    document.AddVariable(ClientCodeVariable, ClientCodeValue);
    return document;
}

std::string SignatureText(TInputXml &document, TTransactionKind kind)
{
    const auto names = SignatureFieldLists[kind];
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += '|';
        text += NodeText(document.FindVariable(names[i]));
    }
    return text;
}

std::string SignStartDocument(TInputXml &document, TTransactionKind kind,
                              std::string_view certificateName, const PasswordCallback &password)
{
    return SignStartDocument(document, kind, certificateName,
                             [&password](std::string_view name, std::string_view text) {
                                 return SignText(name, text, password);
                             });
}

std::string SignStartDocument(TInputXml &document, TTransactionKind kind,
                              std::string_view certificateName, const TextSigner &sign)
{
    const std::string text = SignatureText(document, kind);
    // The lookup appends the variable when it is absent, so there is always one
    // to remove. The new one is in place before signing: a failed signing
    // leaves it empty rather than an old signature over other values.
    document.RemoveVariable(document.FindVariable(ClientSignatureVariable));
    xmlNode *signatureVariable = document.AddVariable(ClientSignatureVariable, {});
    const std::string signature = sign(certificateName, text);
    // Hexadecimal digits only: nothing to escape.
    xmlNodeSetContent(signatureVariable, ToXml(signature.c_str()));
    return signature;
}

SigningCertificateChoice ChooseSigningCertificate(const std::string &certificate)
{
    if (!certificate.empty()) {
        // Listing first tells a database that cannot be opened from a name
        // that matches nothing.
        SigningCertificateNames();
        return {certificate, {}};
    }
    // Without a name, the first listed certificate signs, as in the window;
    // with no certificate, or no database to list, the document stays unsigned.
    try {
        const auto names = SigningCertificateNames();
        if (names.empty())
            return {{},
                    "No certificate with a private key in " + CertificateDatabaseDescription() +
                        "."};
        return {names.front(), {}};
    } catch (const Error &error) {
        return {{}, error.what()};
    }
}

void SignWithChosenCertificate(TInputXml &document, TTransactionKind kind, const std::string &name,
                               const PasswordCallback &password)
{
    // The window would send an empty signature; a name typed here that matches
    // nothing is a mistake worth stopping for.
    if (SignStartDocument(document, kind, name, password).empty())
        throw Error("No certificate with a private key whose subject contains \"" + name +
                    "\" in " + CertificateDatabaseDescription() + ".");
}

std::string SignWithCertificate(TInputXml &document, TTransactionKind kind,
                                const std::string &certificate, const PasswordCallback &password)
{
    const SigningCertificateChoice choice = ChooseSigningCertificate(certificate);
    if (choice.name.empty())
        return choice.unsignedReason;
    SignWithChosenCertificate(document, kind, choice.name, password);
    return {};
}

} // namespace zkt
