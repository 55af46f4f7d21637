#pragma once

#include "core/NameValueList.h"
#include "xml/XmlHandles.h"
#include "xml/XmlParse.h"

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// The workflow start document: StartWorkflow with the template name and one
// element per variable under Variables.
class TInputXml {
  public:
    // Create: the declaration, the root, TemplateName and an empty Variables.
    explicit TInputXml(std::string_view templateName);

    // One variable per input line that has a name, the name translated through
    // map when the map knows it (case-blind), the value everything after the
    // first "=".
    static TInputXml CreateFromInputs(std::string_view templateName, const NameValueList &inputs,
                                      const NameValueList *map);

    // Appends a variable; a name that is not an XML name, or a name or value
    // that is not UTF-8, throws Error naming it.
    xmlNode *AddVariable(std::string_view name, std::string_view value);

    // The first variable of exactly that name; an empty one is appended when
    // there is none, so there always is one.
    xmlNode *FindVariable(std::string_view name);
    // The first variable of exactly that name, or nullptr; appends nothing.
    xmlNode *FindExistingVariable(std::string_view name);
    // Replaces an element's content by the text (escaped when serialised).
    static void SetElementText(xmlNode *element, std::string_view text);
    // Removes and frees a variable element found before.
    void RemoveVariable(xmlNode *variable);

    // The document in ISO-8859-2, two blanks per level, every line ended by CR LF.
    std::string Text() const;
    // The same text as UTF-8 characters, declaration included: what travels in arg1.
    std::string Utf8Text() const;

    // An independent copy of the document.
    TInputXml Clone() const;

    const std::string &TemplateName() const { return FTemplateName; }
    const xmlNode *Variables() const { return FVariables; }
    xmlNode *Variables() { return FVariables; }

  private:
    TInputXml(XmlDocPtr document, std::string templateName);

    XmlDocPtr FDocument;
    xmlNode *FVariables = nullptr;
    std::string FTemplateName;
};

// The workflow answer: the messages of its messagelist and the child nodes of
// its resultset. A missing messagelist or resultset is appended empty to the
// held document, and so shows in its text form.
class TOutputXml {
  public:
    // Create: from the bytes of an answer, the encoding taken from the document.
    // Bytes that are not a well-formed document throw Error.
    static TOutputXml Create(std::string_view bytes);
    static TOutputXml CreateFromStream(std::istream &stream);

    // The texts of the messagelist children that hold exactly one text node.
    const std::vector<std::string> &Messages() const { return FMessages; }
    // Every child node of resultset, whatever its kind.
    const std::vector<const xmlNode *> &Records() const { return FRecords; }

    // The held document serialised again, UTF-8, formatted, every line ended by CR LF.
    std::string Text() const;
    // The same text handed over in pieces of whole lines as it is made. When
    // the text is begun again, restart is called first: the sink drops what
    // it had.
    void WriteText(const XmlLinesSink &sink, const std::function<void()> &restart) const;

  private:
    explicit TOutputXml(XmlDocPtr document);

    XmlDocPtr FDocument;
    std::vector<std::string> FMessages;
    std::vector<const xmlNode *> FRecords;
};

} // namespace zkt
