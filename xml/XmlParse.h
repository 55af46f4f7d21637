#pragma once

#include "xml/XmlHandles.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zkt {

// Parses a document from outside: no network, no entity substitution, the
// encoding from the document itself. A document that is not well-formed, or
// that holds a document type declaration, throws Error with the reason, the
// line and the start of that line.
XmlDocPtr ParseXml(std::string_view bytes, int extraOptions = 0);

// An element's attributes as the parser hands them over.
class XmlAttributes {
  public:
    XmlAttributes(const xmlChar **attributes, int count) : FAttributes(attributes), FCount(count) {}
    // The value of the first attribute with this local name in one of the
    // namespaces ("" for none), as AttributeValue finds it in a tree.
    std::optional<std::string> Value(std::string_view localName,
                                     std::initializer_list<std::string_view> namespaces) const;

    // One by one, for a reader that keeps several: the local name and the
    // namespace ("" for none) of the i-th attribute, and its value. One whose
    // prefix is not declared is named "prefix:name" in a tree: Value above
    // finds it by that name, and Undeclared tells it here.
    int Count() const { return FCount; }
    std::string_view LocalName(int i) const;
    std::string_view Namespace(int i) const;
    bool Undeclared(int i) const;
    std::string Value(int i) const;

  private:
    const xmlChar **FAttributes; // five pointers each: name, prefix, URI, value, value's end
    int FCount;
};

// What a document holds, met in document order: the elements, and the text
// of their character data and CDATA sections, whole between two tags
// (comments and processing instructions are passed over).
class XmlContentHandler {
  public:
    virtual ~XmlContentHandler() = default;
    // name is the element's name as a tree holds it: the local name, or
    // "prefix:name" when the prefix is not declared; ns its namespace, empty
    // for none.
    virtual void StartElement(std::string_view name, std::string_view ns,
                              const XmlAttributes &attributes) = 0;
    virtual void EndElement() = 0;
    virtual void Text(std::string_view text) = 0;
};

// ParseXml that hands the content to handler instead of building a tree: the
// same checks and errors, for a reader that needs a few values of a document
// and not its nodes. What the handler throws comes out once the parser has
// stopped.
void ParseXmlContent(std::string_view bytes, XmlContentHandler &handler, int extraOptions = 0);

// The same content through libxml2 alone, never the plain reader
// (xml/SimpleXmlReader): what that reader is held to.
void ParseXmlContentByLibxml2(std::string_view bytes, XmlContentHandler &handler,
                              int extraOptions = 0);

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
