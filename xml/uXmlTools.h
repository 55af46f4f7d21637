#pragma once

#include "core/NameValueList.h"
#include "xml/XmlHandles.h"

#include <string>
#include <string_view>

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
    // Removes and frees a variable element found before.
    void RemoveVariable(xmlNode *variable);
    static std::string ElementText(const xmlNode *element);

    // The document in ISO-8859-2, two blanks per level, every line ended by CR LF.
    std::string Text() const;

    const std::string &TemplateName() const { return FTemplateName; }
    const xmlNode *Variables() const { return FVariables; }

  private:
    XmlDocPtr FDocument;
    xmlNode *FVariables = nullptr;
    std::string FTemplateName;
};

} // namespace zkt
