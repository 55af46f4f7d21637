#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// One argument of an RPC call: an element without namespace, typed through xsi:type.
struct SoapArgument {
    std::string name;
    std::string_view xsdType; // "string" or "boolean"
    std::string value;        // UTF-8

    static SoapArgument Text(std::string name, std::string value)
    {
        return {std::move(name), "string", std::move(value)};
    }
    static SoapArgument Boolean(std::string name, bool value)
    {
        return {std::move(name), "boolean", value ? "true" : "false"};
    }
};

// The request envelope of an RPC/encoded SOAP 1.1 call, UTF-8. The operation
// element carries its namespace under the prefix NS1, declared on itself.
std::string WriteRequestEnvelope(std::string_view operationNamespace, std::string_view operation,
                                 const std::vector<SoapArgument> &arguments);

// <name xsi:type="qualifiedType">value, escaped</name>: an RPC/encoded value.
void AppendTypedElement(std::string &out, std::string_view name, std::string_view qualifiedType,
                        std::string_view value);

} // namespace zkt
