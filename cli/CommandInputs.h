#pragma once

#include "core/NameValueList.h"
#include "core/uTransformator.h"
#include "xml/uXmlTools.h"

#include <string>
#include <vector>

namespace zkt::cli {

// The kind named on the command line; a usage error listing the kinds otherwise.
TTransactionKind RequireTransactionKind(const std::string &text);

// The input grid as the window would hold it: the kind's default rows, or the
// raw name=value lines of inputsPath ("-" for standard input), then each
// NAME=VALUE setting replacing the value of its row (any case).
NameValueList InputRows(TTransactionKind kind, const std::string &inputsPath,
                        const std::vector<std::string> &settings);

// Signs with the certificate whose subject contains the name or, without one,
// with the first listed certificate, as the window does; unsigned when the
// database holds none. A name that matches nothing is an error here.
void SignWithCertificate(TInputXml &document, TTransactionKind kind,
                         const std::string &certificate);

} // namespace zkt::cli
