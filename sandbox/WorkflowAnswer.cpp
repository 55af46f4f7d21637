#include "sandbox/WorkflowAnswer.h"

#include "xml/XmlParse.h"

#include <libxml/tree.h>

namespace zkt::sandbox {

namespace {

constexpr const char *AnswerEncoding = "ISO-8859-2";

xmlNode *Append(xmlNode *parent, const std::string &name, const std::string *text = nullptr)
{
    // xmlNewTextChild escapes the text; the values come from outside.
    xmlNode *element = xmlNewTextChild(parent, nullptr, ToXml(name.c_str()),
                                       text ? ToXml(text->c_str()) : nullptr);
    if (!element)
        throw std::bad_alloc();
    return element;
}

} // namespace

std::string WriteWorkflowAnswer(const WorkflowOutcome &outcome)
{
    XmlDocPtr document(xmlNewDoc(ToXml("1.0")));
    if (!document)
        throw std::bad_alloc();
    xmlNode *root = xmlNewDocNode(document.get(), nullptr, ToXml("answer"), nullptr);
    if (!root)
        throw std::bad_alloc();
    xmlDocSetRootElement(document.get(), root);

    xmlNode *messages = Append(root, "messagelist");
    for (const auto &message : outcome.messages)
        Append(messages, "message", &message);
    xmlNode *records = Append(root, "resultset");
    for (const auto &record : outcome.records) {
        xmlNode *element = Append(records, "record");
        for (const auto &[field, value] : record)
            Append(element, field, &value);
    }
    return SerialiseXml(document.get(), AnswerEncoding, true);
}

} // namespace zkt::sandbox
