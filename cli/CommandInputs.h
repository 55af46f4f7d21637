#pragma once

#include "core/NameValueList.h"
#include "core/uTransformator.h"
#include "xml/uXmlTools.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace zkt::cli {

// The kind named on the command line; a usage error listing the kinds otherwise.
TTransactionKind RequireTransactionKind(const std::string &text);

// The input grid as the window would hold it: the kind's default rows, or the
// raw name=value lines of inputsPath ("-" for standard input; a byte order mark
// first is skipped), then each NAME=VALUE setting replacing the value of its
// row (any case). A value the row's drop-down list does not offer, or one XML
// cannot carry, is a usage error.
NameValueList InputRows(TTransactionKind kind, const std::string &inputsPath,
                        const std::vector<std::string> &settings);

// KIND, required, and --road direct|indirect: what a command that sends one
// kind is told to send, and by which road.
void AddKindAndRoadOptions(CLI::App &command, std::string &kind, std::string &road);

// --certificate NAME and --no-signature, for the commands that send on the direct road.
void AddSigningOptions(CLI::App &command, std::string &certificate, bool &noSignature);

// On the indirect road: a usage error when either signing option was given,
// since that road sends no signature.
void RequireNoSigningOptions(const std::string &certificate, bool noSignature);

} // namespace zkt::cli
