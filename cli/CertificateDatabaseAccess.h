#pragma once

#include "core/uTransformator.h"
#include "xml/uXmlTools.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::cli {

// The database password: ZKT_CERT_DB_PASSWORD when it is set, else asked on
// the terminal without echo; none without a terminal (zkt then says how to
// give one) or at end of input. The password is never written anywhere.
std::optional<std::string> DatabasePassword(std::string_view tokenName);

// Signs the start document as the window does, with the certificate named by
// --certificate or the first one, unless --no-signature. A document that goes
// unsigned although signing was not turned off is said on stderr, with why.
void SignUnlessTurnedOff(TInputXml &document, TTransactionKind kind, const std::string &certificate,
                         bool noSignature);

// The line that says the start documents go unsigned, and why; when there is
// no database at all, NoCertificateDatabaseText in place of NSS's "bad database".
void SayUnsigned(const std::string &reason);
inline constexpr const char *NoCertificateDatabaseText =
    "zkt: No certificate database at \"%s\": the start document goes unsigned (give "
    "--no-signature to say so).\n";

} // namespace zkt::cli
