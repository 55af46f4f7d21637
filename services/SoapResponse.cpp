#include "services/SoapResponse.h"

#include "core/Text.h"
#include "services/SoapNamespaces.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

namespace zkt {

namespace {

constexpr const char *InvalidSoapResponse = "Invalid SOAP Response";

bool IsElement(const xmlNode *node, std::string_view namespaceUri, std::string_view localName)
{
    return node->type == XML_ELEMENT_NODE && FromXml(node->name) == localName &&
           NamespaceOf(node) == namespaceUri;
}

// xsi:nil and xsi:type, in the three versions of the schema instance namespace or in none.
constexpr std::initializer_list<std::string_view> InstanceNamespaces = {
    NoNamespace, XmlSchemaInstanceNamespace, XmlSchemaInstanceNamespace2000,
    XmlSchemaInstanceNamespace1999};

std::string NodeXml(const xmlNode *node)
{
    struct BufferFree {
        void operator()(xmlBuffer *buffer) const { xmlBufferFree(buffer); }
    };
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer)
        return {};
    xmlNodeDump(buffer.get(), node->doc, const_cast<xmlNode *>(node), 0, 0);
    return std::string(FromXml(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

const xmlNode *ChildByNameIgnoringCase(const xmlNode *parent, std::string_view localName)
{
    for (const xmlNode *child : ElementChildren(parent))
        if (SameText(FromXml(child->name), localName))
            return child;
    return nullptr;
}

[[noreturn]] void RaiseFault(const SoapResponse &response, const xmlNode *fault,
                             std::span<const FaultType> faultTypes)
{
    const auto text = [&](std::string_view name) {
        const xmlNode *child = ChildByNameIgnoringCase(fault, name);
        return child ? response.Text(child) : std::string();
    };
    const xmlNode *detail = ChildByNameIgnoringCase(fault, "detail");
    ERemotableException base(text("faultstring"), text("faultcode"), text("faultactor"),
                             detail ? NodeXml(detail) : std::string());
    if (!detail)
        throw base;

    // The type is on detail itself or, failing that, on its first element.
    const xmlNode *typed = detail;
    auto type = AttributeValue(detail, "type", InstanceNamespaces);
    if (!type) {
        typed = FirstElementChild(detail);
        if (typed)
            type = AttributeValue(typed, "type", InstanceNamespaces);
    }
    if (!type)
        throw base;

    std::string_view qualified = Trim(*type);
    std::string prefix;
    std::string_view localName = qualified;
    if (const auto colon = qualified.find(':'); colon != std::string_view::npos) {
        prefix = qualified.substr(0, colon);
        localName = qualified.substr(colon + 1);
    }
    const xmlNs *ns = xmlSearchNs(typed->doc, const_cast<xmlNode *>(typed),
                                  prefix.empty() ? nullptr : ToXml(prefix.c_str()));
    const std::string_view typeNamespace = ns && ns->href ? FromXml(ns->href) : "";
    for (const auto &faultType : faultTypes)
        if (faultType.typeName == localName && faultType.typeNamespace == typeNamespace)
            faultType.Raise(std::move(base), response, typed);
    throw base;
}

} // namespace

SoapResponse SoapResponse::Read(std::string_view body, std::span<const FaultType> faultTypes)
{
    if (Trim(body).empty())
        throw Error(InvalidSoapResponse);

    // Short texts and attribute values (xsi:type="xsd:string" on every
    // element) are kept inside their nodes instead of an allocation each.
    XmlDocPtr document = ParseXml(body, XML_PARSE_COMPACT);

    const xmlNode *root = xmlDocGetRootElement(document.get());
    if (!root)
        throw Error(InvalidSoapResponse);
    if (!IsElement(root, SoapEnvelopeNamespace, "Envelope"))
        throw Error("DocumentElement " + std::string(SoapEnvelopeNamespace) +
                    ":Envelope expected, " + std::string(NamespaceOf(root)) + ":" +
                    FromXml(root->name) + " found");

    SoapResponse response(std::move(document));
    response.FReadBudget = body.size() * ReadBudgetPerByte;
    const xmlNode *bodyElement = nullptr;
    for (const xmlNode *child : ElementChildren(root)) {
        if (IsElement(child, SoapEnvelopeNamespace, "Header")) {
            // No header types are known here, so one that must be understood cannot be.
            for (const xmlNode *header : ElementChildren(child)) {
                const auto mustUnderstand =
                    AttributeValue(header, "mustUnderstand", {NoNamespace, SoapEnvelopeNamespace});
                if (mustUnderstand &&
                    (Trim(*mustUnderstand) == "1" || SameText(Trim(*mustUnderstand), "true")))
                    throw Error("Soap header " + std::string(FromXml(header->name)) +
                                " with attribute 'mustUnderstand' set to true was not handled");
            }
        } else if (IsElement(child, SoapEnvelopeNamespace, "Body")) {
            if (bodyElement)
                throw Error(InvalidSoapResponse);
            bodyElement = child;
        }
    }
    if (!bodyElement)
        throw Error(InvalidSoapResponse);

    const xmlNode *answer = FirstElementChild(bodyElement);
    if (!answer)
        return response;
    if (FromXml(answer->name) == std::string_view("Fault"))
        RaiseFault(response, answer, faultTypes);

    const xmlNode *only = nullptr;
    const xmlNode *named = nullptr;
    std::size_t count = 0;
    for (const xmlNode *child : ElementChildren(answer)) {
        if (count++ == 0)
            only = child;
        if (!named &&
            (SameText(FromXml(child->name), "Result") || SameText(FromXml(child->name), "Return")))
            named = child;
    }
    const xmlNode *returned = count > 1 && named ? named : only;
    if (returned) {
        returned = response.Resolve(returned);
        if (returned && !IsNil(returned))
            response.FReturn = returned;
    }
    return response;
}

const xmlNode *SoapResponse::Resolve(const xmlNode *element) const
{
    if (!element)
        return nullptr;
    const auto href = AttributeValue(element, "href", {NoNamespace});
    if (!href || href->empty() || (*href)[0] != '#')
        return element;
    if (!FIdsIndexed) {
        // One pass over the document: answers with many referred records stay linear.
        for (const xmlNode *node = xmlDocGetRootElement(FDocument.get()); node;) {
            if (node->type == XML_ELEMENT_NODE) {
                if (auto id = AttributeValue(node, "id", {NoNamespace}))
                    FIds.emplace(std::move(*id), node);
                if (node->children) {
                    node = node->children;
                    continue;
                }
            }
            while (node && !node->next)
                node =
                    node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
            if (node)
                node = node->next;
        }
        FIdsIndexed = true;
    }
    const auto found = FIds.find(href->substr(1));
    return found == FIds.end() ? nullptr : found->second;
}

std::string SoapResponse::Text(const xmlNode *element) const
{
    std::string text = NodeText(element);
    CountRead(text.size());
    return text;
}

void SoapResponse::CountRead(std::size_t amount) const
{
    if (amount > FReadBudget)
        throw Error("The SOAP response refers to its elements so often that reading it would "
                    "pass " +
                    std::to_string(ReadBudgetPerByte) + " times its size.");
    FReadBudget -= amount;
}

const xmlNode *SoapResponse::Child(const xmlNode *parent, std::string_view localName) const
{
    return Resolve(ChildElement(parent, localName));
}

bool SoapResponse::IsNil(const xmlNode *element)
{
    const auto nil = AttributeValue(element, "nil", InstanceNamespaces);
    return nil && (SameText(Trim(*nil), "true") || Trim(*nil) == "1");
}

bool SoapResponse::BooleanText(std::string_view text)
{
    const auto trimmed = Trim(text);
    return trimmed == "1" || SameText(trimmed, "true");
}

} // namespace zkt
