#pragma once

#include "xml/XmlHandles.h"
#include "xml/XmlParse.h"

namespace zkt {

// The formatted UTF-8 text of a document made only of elements without
// attributes or namespaces and of text, byte for byte as libxml2 formats it
// (SerialiseXml with "UTF-8"), at a fraction of libxml2's cost: a workflow
// answer of thousands of records is such a document. Hands the text over in
// whole lines ended by CR LF. Writes nothing and returns false for any other
// document, which libxml2 then formats.
bool WriteSimpleXml(const xmlDoc *document, const XmlLinesSink &sink);

} // namespace zkt
