#pragma once

#include "xml/XmlHandles.h"
#include "xml/XmlParse.h"

#include <functional>

namespace zkt {

// The formatted UTF-8 text of a document made only of elements without
// attributes or namespaces and of text, byte for byte as libxml2 formats it
// (SerialiseXml with "UTF-8"), at a fraction of libxml2's cost: a workflow
// answer of thousands of records is such a document. Hands the text over in
// whole lines ended by CR LF. Returns false for any other document, which
// libxml2 then formats. That shows only as it is written: when the sink has
// had some of the text by then, restart is called first, and the sink drops
// what it had.
bool WriteSimpleXml(const xmlDoc *document, const XmlLinesSink &sink,
                    const std::function<void()> &restart);

} // namespace zkt
