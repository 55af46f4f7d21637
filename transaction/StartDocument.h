#pragma once

#include "core/NameValueList.h"
#include "core/uTransformator.h"
#include "signature/uDigitalSignature.h"
#include "xml/uXmlTools.h"

#include <functional>
#include <string>
#include <string_view>

namespace zkt {

// The start document of the direct road as the window prepares it: the input
// rows under the kind's workflow variable names, then isClientCode=KOSARIX.
TInputXml BuildStartDocument(TTransactionKind kind, const NameValueList &inputs);

// The values of the kind's SignatureFieldLists joined by "|" (n names, n - 1
// separators, empty values too). A variable the document lacks is appended
// empty, as the lookup does, and stays in the document that is sent.
std::string SignatureText(TInputXml &document, TTransactionKind kind);

// Replaces any earlier isClientSignature by a new last one holding the
// signature of SignatureText made with the certificate whose subject contains
// certificateName. Returns the signature: empty when no certificate matched,
// and the variable is then empty too. SignText's failures pass through.
std::string SignStartDocument(TInputXml &document, TTransactionKind kind,
                              std::string_view certificateName,
                              const PasswordCallback &password = {});
// The same with another signer than SignText (the window's SigningSession).
using TextSigner =
    std::function<std::string(std::string_view certificateName, std::string_view text)>;
std::string SignStartDocument(TInputXml &document, TTransactionKind kind,
                              std::string_view certificateName, const TextSigner &sign);

// The certificate the window would sign with: certificate itself when given
// (a database that cannot be opened is an error then), else the first listed
// one. The name is empty when the database holds none or cannot be opened,
// and unsignedReason says which.
struct SigningCertificateChoice {
    std::string name;
    std::string unsignedReason;
};
SigningCertificateChoice ChooseSigningCertificate(const std::string &certificate);

// Signs with the certificate ChooseSigningCertificate named; a name that
// matches nothing is an error.
void SignWithChosenCertificate(TInputXml &document, TTransactionKind kind, const std::string &name,
                               const PasswordCallback &password);

// Signs as the window does, with the first listed certificate, or with the
// first one whose subject contains certificate when that is given; unsigned
// when the database cannot be opened or holds none, and the result says why
// (empty when the document was signed). A named certificate that matches
// nothing, or a database that cannot be opened for it, is an error here.
[[nodiscard]] std::string SignWithCertificate(TInputXml &document, TTransactionKind kind,
                                              const std::string &certificate,
                                              const PasswordCallback &password);

} // namespace zkt
