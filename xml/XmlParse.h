#pragma once

#include "xml/XmlHandles.h"

#include <string>
#include <string_view>

namespace zkt {

// Parses a document from outside: no network, no entity substitution, the
// encoding from the document itself. A document that is not well-formed, or
// that holds a document type declaration, throws Error with the reason, the
// line and the start of that line.
XmlDocPtr ParseXml(std::string_view bytes, int extraOptions = 0);

// Serialises a document in the given encoding, formatted (two blanks a level)
// when formatted is true, every line ended by CR LF.
std::string SerialiseXml(xmlDoc *document, const char *encoding, bool formatted,
                         int extraOptions = 0);

} // namespace zkt
