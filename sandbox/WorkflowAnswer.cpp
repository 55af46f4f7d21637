#include "sandbox/WorkflowAnswer.h"

#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

namespace zkt::sandbox {

namespace {

constexpr const char *AnswerEncoding = "ISO-8859-2";

} // namespace

std::string WriteWorkflowAnswer(const WorkflowOutcome &outcome)
{
    const XmlDocPtr document = NewDocument("answer");
    xmlNode *root = xmlDocGetRootElement(document.get());

    xmlNode *messages = AppendElement(root, "messagelist");
    for (const auto &message : outcome.messages)
        AppendElement(messages, "message", message);
    xmlNode *records = AppendElement(root, "resultset");
    for (const auto &record : outcome.records) {
        xmlNode *element = AppendElement(records, "record");
        for (const auto &[field, value] : record)
            AppendElement(element, field, value);
    }
    return SerialiseXml(document.get(), AnswerEncoding, true);
}

} // namespace zkt::sandbox
