#pragma once

#include "xml/XmlParse.h"

#include <string_view>

namespace zkt {

// Reads a small document of the plainest kind and hands its content over
// exactly as ParseXmlContent's libxml2 would: ASCII only; elements and
// attributes, their prefixes declared; text with the five entities and
// character references; no comment, CDATA section, processing instruction or
// document type, no carriage return in text, no reference, tab or line end in
// an attribute value. A SOAP envelope is such a document, and libxml2 spends
// most of a short one's parse on what it does not have. Anything else, or
// anything libxml2 would find wrong, it leaves alone before handing anything
// over: false, and libxml2 reads the document.
bool ReadSimpleXmlContent(std::string_view bytes, XmlContentHandler &handler);

} // namespace zkt
