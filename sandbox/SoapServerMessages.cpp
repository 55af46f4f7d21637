#include "sandbox/SoapServerMessages.h"

#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <algorithm>

namespace zkt::sandbox {

namespace {

std::string Qualified(const xmlNode *node)
{
    const auto ns = NamespaceOf(node);
    return (ns.empty() ? std::string() : "{" + std::string(ns) + "}") + FromXml(node->name);
}

bool IsNil(const xmlNode *element)
{
    const auto nil = AttributeValue(element, "nil", {XmlSchemaInstanceNamespace});
    return nil == "true" || nil == "1";
}

bool MustUnderstand(const xmlNode *header)
{
    const auto value = AttributeValue(header, "mustUnderstand", {SoapEnvelopeNamespace});
    return value == "1" || value == "true";
}

void AppendAttribute(std::string &out, std::string_view name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscapedAttribute(out, value);
    out += '"';
}

std::string EnvelopeStart(std::string_view serviceNamespace, std::string_view typeNamespace)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SOAP-ENV:Envelope";
    AppendAttribute(out, "xmlns:SOAP-ENV", SoapEnvelopeNamespace);
    AppendAttribute(out, "xmlns:SOAP-ENC", SoapEncodingNamespace);
    AppendAttribute(out, "xmlns:xsd", XmlSchemaNamespace);
    AppendAttribute(out, "xmlns:xsi", XmlSchemaInstanceNamespace);
    if (!serviceNamespace.empty())
        AppendAttribute(out, "xmlns:ns1", serviceNamespace);
    if (!typeNamespace.empty())
        AppendAttribute(out, "xmlns:ns2", typeNamespace);
    out += "><SOAP-ENV:Body>";
    return out;
}

constexpr std::string_view EnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

} // namespace

SoapCall SoapCall::Read(std::string_view body)
{
    XmlDocPtr document;
    try {
        document = ParseXml(body);
    } catch (const Error &error) {
        throw SoapClientFault(std::string("The request is not well-formed XML: ") + error.what());
    }
    const xmlNode *root = xmlDocGetRootElement(document.get());
    if (!root || NamespaceOf(root) != SoapEnvelopeNamespace ||
        FromXml(root->name) != std::string_view("Envelope"))
        throw SoapClientFault("The request is not a SOAP 1.1 envelope: {" +
                              std::string(SoapEnvelopeNamespace) + "}Envelope expected, " +
                              (root ? Qualified(root) : std::string("nothing")) + " found.");

    const xmlNode *bodyElement = nullptr;
    for (const xmlNode *child : ElementChildren(root)) {
        if (NamespaceOf(child) != SoapEnvelopeNamespace)
            throw SoapClientFault("The envelope holds " + Qualified(child) +
                                  "; only Header and Body belong there.");
        const std::string_view name = FromXml(child->name);
        if (name == "Header") {
            for (const xmlNode *header : ElementChildren(child))
                if (MustUnderstand(header))
                    throw SoapClientFault("The header " + Qualified(header) +
                                              " must be understood, and this service knows no "
                                              "headers.",
                                          "SOAP-ENV:MustUnderstand");
        } else if (name == "Body" && !bodyElement) {
            bodyElement = child;
        } else {
            throw SoapClientFault("The envelope holds a second Body or an unknown element " +
                                  Qualified(child) + ".");
        }
    }
    if (!bodyElement)
        throw SoapClientFault("The envelope has no Body.");
    const xmlNode *operation = FirstElementChild(bodyElement);
    if (!operation)
        throw SoapClientFault("The Body holds no operation element.");
    if (NextElementSibling(operation))
        throw SoapClientFault("The Body holds more than one operation element.");

    SoapCall call;
    call.FOperationNamespace = NamespaceOf(operation);
    call.FOperation = FromXml(operation->name);
    for (const xmlNode *argument : ElementChildren(operation))
        call.FArguments.emplace_back(FromXml(argument->name),
                                     IsNil(argument) ? std::string() : NodeText(argument));
    return call;
}

bool SoapCall::Has(std::string_view name) const
{
    return std::any_of(FArguments.begin(), FArguments.end(),
                       [&](const auto &argument) { return argument.first == name; });
}

const std::string &SoapCall::Text(std::string_view name) const
{
    for (const auto &[argument, value] : FArguments)
        if (argument == name)
            return value;
    throw SoapClientFault("The operation " + FOperation + " misses its argument " +
                          std::string(name) + ".");
}

bool SoapCall::Boolean(std::string_view name) const
{
    const std::string &text = Text(name);
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    throw SoapClientFault("The argument " + std::string(name) + " of " + FOperation +
                          " is not an xsd:boolean: \"" + text + "\".");
}

void SoapCall::AllowOnly(std::span<const std::string_view> names) const
{
    for (std::size_t i = 0; i < FArguments.size(); ++i) {
        const std::string &name = FArguments[i].first;
        if (std::find(names.begin(), names.end(), name) == names.end())
            throw SoapClientFault("The operation " + FOperation + " takes no argument " + name +
                                  ".");
        for (std::size_t j = 0; j < i; ++j)
            if (FArguments[j].first == name)
                throw SoapClientFault("The argument " + name + " of " + FOperation +
                                      " is given twice.");
    }
}

RpcResponseWriter::RpcResponseWriter(std::string_view serviceNamespace,
                                     std::string_view typeNamespace, bool multiref)
    : FServiceNamespace(serviceNamespace), FTypeNamespace(typeNamespace), FMultiref(multiref)
{
}

void RpcResponseWriter::Simple(std::string &out, std::string_view name, std::string_view xsdType,
                               std::string_view value)
{
    AppendTypedElement(out, name, xsdType, value);
}

void RpcResponseWriter::Complex(std::string &out, std::string_view name,
                                std::string_view qualifiedType, const Fill &fill)
{
    if (!FMultiref) {
        out += '<';
        out += name;
        out += " xsi:type=\"";
        out += qualifiedType;
        out += "\">";
        fill(out);
        out += "</";
        out += name;
        out += '>';
        return;
    }
    // The slot is taken before the content is written, so a value comes
    // before the values it refers to.
    const std::size_t slot = FMultiRefs.size();
    const std::string id = "id" + std::to_string(slot);
    FMultiRefs.emplace_back();
    std::string element =
        "<multiRef id=\"" + id + "\" SOAP-ENC:root=\"0\" SOAP-ENV:encodingStyle=\"" +
        std::string(SoapEncodingNamespace) + "\" xsi:type=\"" + std::string(qualifiedType) + "\">";
    fill(element);
    element += "</multiRef>";
    FMultiRefs[slot] = std::move(element);
    out += '<';
    out += name;
    out += " href=\"#" + id + "\"/>";
}

void RpcResponseWriter::Array(std::string &out, std::string_view name, std::string_view itemType,
                              std::size_t count,
                              const std::function<void(std::string &, std::size_t)> &fillItem)
{
    out += '<';
    out += name;
    out += " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"";
    out += itemType;
    out += '[' + std::to_string(count) + "]\">";
    for (std::size_t i = 0; i < count; ++i)
        Complex(out, "item", itemType, [&](std::string &content) { fillItem(content, i); });
    out += "</";
    out += name;
    out += '>';
}

std::string RpcResponseWriter::Envelope(std::string_view operation,
                                        const std::string &returnValue) const
{
    std::string out = EnvelopeStart(FServiceNamespace, FTypeNamespace);
    out += "<ns1:";
    out += operation;
    out += "Response SOAP-ENV:encodingStyle=\"";
    out += SoapEncodingNamespace;
    out += "\">";
    out += returnValue;
    out += "</ns1:";
    out += operation;
    out += "Response>";
    for (const auto &multiRef : FMultiRefs)
        out += multiRef;
    out += EnvelopeEnd;
    return out;
}

std::string FaultEnvelope(std::string_view faultCode, std::string_view faultString,
                          std::string_view detail)
{
    std::string out = EnvelopeStart({}, {});
    out += "<SOAP-ENV:Fault><faultcode>";
    AppendEscapedText(out, faultCode);
    out += "</faultcode><faultstring>";
    AppendEscapedText(out, faultString);
    out += "</faultstring>";
    if (!detail.empty()) {
        out += "<detail>";
        out += detail;
        out += "</detail>";
    }
    out += "</SOAP-ENV:Fault>";
    out += EnvelopeEnd;
    return out;
}

} // namespace zkt::sandbox
