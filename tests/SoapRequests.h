/*
 * Turns the text of a SOAP request into a plain value a test can compare: the operation, its
 * namespace and its arguments in document order. The libxml2 tree lives just as long as the parse,
 * so names and texts are put into strings before it is freed.
 */
#pragma once

#include "services/SoapNamespaces.h"
#include "xml/XmlHandles.h"

#include <libxml/parser.h>

#include <string>
#include <vector>

namespace zkt::test {

// The argument elements of a request's operation element: name, xsi:type, text.
struct WireArgument {
    std::string name, type, text;
    bool operator==(const WireArgument &) const = default;
};

struct WireCall {
    std::string operationNamespace, operation;
    std::vector<WireArgument> arguments;
};

inline WireCall ParseRequest(const std::string &body)
{
    // No recovery option is set, so a body that is not well-formed gives no document and the call
    // comes back empty.
    XmlDocPtr document(
        xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr, 0));
    WireCall call;
    if (!document)
        return call;
    const xmlNode *envelope = xmlDocGetRootElement(document.get());
    const xmlNode *bodyElement = xmlFirstElementChild(const_cast<xmlNode *>(envelope));
    const xmlNode *operation = xmlFirstElementChild(const_cast<xmlNode *>(bodyElement));
    call.operation = FromXml(operation->name);
    call.operationNamespace = FromXml(operation->ns->href);
    for (xmlNode *argument = xmlFirstElementChild(const_cast<xmlNode *>(operation)); argument;
         argument = xmlNextElementSibling(argument)) {
        // The lookup goes by namespace, so the prefix is free; a missing attribute gives null and
        // an empty type.
        const XmlCharPtr type(xmlGetNsProp(argument, ToXml("type"),
                                           ToXml(std::string(zkt::XmlSchemaInstanceNamespace).c_str())));
        const XmlCharPtr text(xmlNodeGetContent(argument));
        call.arguments.push_back({FromXml(argument->name), type ? FromXml(type.get()) : "",
                                  text ? FromXml(text.get()) : ""});
    }
    return call;
}


} // namespace zkt::test
