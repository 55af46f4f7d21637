#pragma once

#include "xml/XmlHandles.h"

#include <functional>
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

// Receives a serialised text in pieces of whole lines, each line ended by CR LF.
using XmlLinesSink = std::function<void(std::string_view lines)>;

// SerialiseXml, handing the text over as it is made, so that a big document's
// text need not be held whole: its receiver may convert it on the way.
void SerialiseXmlLines(xmlDoc *document, const char *encoding, bool formatted,
                       const XmlLinesSink &sink, int extraOptions = 0);

} // namespace zkt
