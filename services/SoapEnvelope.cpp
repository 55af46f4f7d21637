/*
 * Writes the XML text of a SOAP request by appending to one string, with one typed element for
 * each argument inside the operation element; the operation's namespace and the values are
 * escaped, while operation and argument names go in as given and must already be valid XML names.
 */
#include "services/SoapEnvelope.h"

#include "services/SoapNamespaces.h"
#include "xml/XmlNodes.h"

namespace zkt {

void AppendTypedElement(std::string &out, std::string_view name, std::string_view qualifiedType,
                        std::string_view value)
{
    out += '<';
    out += name;
    out += " xsi:type=\"";
    out += qualifiedType;
    out += "\">";
    AppendEscapedText(out, value);
    out += "</";
    out += name;
    out += '>';
}

std::string WriteRequestEnvelope(std::string_view operationNamespace, std::string_view operation,
                                 const std::vector<SoapArgument> &arguments)
{
    std::string out;
    // An estimate that saves regrowth, not a limit: the 40 covers an argument's markup and type
    // name, the extra eighth some escaping. A 4-byte name with a 100-byte value adds 8 + 100 + 40
    // = 148.
    std::size_t size = 512 + operationNamespace.size() + 2 * operation.size();
    for (const auto &argument : arguments)
        size += 2 * argument.name.size() + argument.value.size() + 40;
    out.reserve(size + size / 8);

    out += "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
    out += SoapEnvelopeNamespace;
    out += "\" xmlns:xsd=\"";
    out += XmlSchemaNamespace;
    out += "\" xmlns:xsi=\"";
    out += XmlSchemaInstanceNamespace;
    out += "\" xmlns:SOAP-ENC=\"";
    out += SoapEncodingNamespace;
    out += "\"><SOAP-ENV:Body SOAP-ENV:encodingStyle=\"";
    out += SoapEncodingNamespace;
    out += "\"><NS1:";
    out += operation;
    out += " xmlns:NS1=\"";
    AppendEscapedText(out, operationNamespace);
    out += "\">";
    for (const auto &argument : arguments)
        AppendTypedElement(out, argument.name, std::string("xsd:").append(argument.xsdType),
                           argument.value);
    out += "</NS1:";
    out += operation;
    out += "></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    return out;
}

} // namespace zkt
