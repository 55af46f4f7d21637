#include "transaction/StartDocument.h"

#include "core/Error.h"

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
        text += TInputXml::ElementText(document.FindVariable(names[i]));
    }
    return text;
}

std::string SignStartDocument(TInputXml &document, TTransactionKind kind,
                              std::string_view certificateName, const PasswordCallback &password)
{
    const std::string text = SignatureText(document, kind);
    // The lookup appends the variable when it is absent, so there is always one
    // to remove. The new one is in place before signing: a failed signing
    // leaves it empty rather than an old signature over other values.
    document.RemoveVariable(document.FindVariable(ClientSignatureVariable));
    xmlNode *signatureVariable = document.AddVariable(ClientSignatureVariable, {});
    const std::string signature = SignText(certificateName, text, password);
    // Hexadecimal digits only: nothing to escape.
    xmlNodeSetContent(signatureVariable, ToXml(signature.c_str()));
    return signature;
}

void SignWithCertificate(TInputXml &document, TTransactionKind kind, const std::string &certificate,
                         const PasswordCallback &password)
{
    std::string failure;
    const auto names = ListSigningCertificates(&failure);
    if (!certificate.empty() && !failure.empty())
        throw Error("Cannot open " + CertificateDatabaseDescription() + ": " + failure);
    const std::string name = certificate.empty() && !names.empty() ? names.front() : certificate;
    if (name.empty())
        return;
    // The window would send an empty signature; a name typed here that matches
    // nothing is a mistake worth stopping for.
    if (SignStartDocument(document, kind, name, password).empty())
        throw Error("No certificate with a private key whose subject contains \"" + name +
                    "\" in " + CertificateDatabaseDescription() + ".");
}

} // namespace zkt
