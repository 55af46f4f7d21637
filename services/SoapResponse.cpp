/*
 * Turns the text of a SOAP answer into a compact tree of elements, then picks out the return
 * element or throws the fault it carries. SoapResponse::Read drives this: parser events fill a
 * TreeBuilder, Finish hands over the tree, and the checks of envelope, headers and body run on it.
 * A fault sends the same text through libxml2's own tree for its detail. Afterwards callers move
 * about with Child and Resolve, while Text draws on a read budget that Read sets. Elements are
 * views and pointers into the tree the response owns, so they must not outlive it.
 */
#include "services/SoapResponse.h"

#include "core/Text.h"
#include "services/SoapNamespaces.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <algorithm>

namespace zkt {

namespace {

constexpr const char *InvalidSoapResponse = "Invalid SOAP Response";

// xsi:nil and xsi:type, in the three versions of the schema instance namespace or in none.
constexpr std::initializer_list<std::string_view> InstanceNamespaces = {
    NoNamespace, XmlSchemaInstanceNamespace, XmlSchemaInstanceNamespace2000,
    XmlSchemaInstanceNamespace1999};

// Case matters here, unlike in the lookups through SameText. The element must not be null.
bool IsElement(const SoapElement *element, std::string_view namespaceUri,
               std::string_view localName)
{
    return element->name == localName && element->ns == namespaceUri;
}

// Builds the elements from the parser's content. Offsets stand for the
// strings and links until the parse is over: the vectors grow meanwhile.
class TreeBuilder : public XmlContentHandler {
  public:
    // Room for an answer of that size, so that a short one is built without
    // growing: no text is longer than the document, nor is an element
    // shorter than "<a/>" (most are many times that).
    explicit TreeBuilder(std::size_t bodySize)
    {
        FTree->text.reserve(bodySize);
        FTree->strings.reserve(bodySize / 2);
        FElements.reserve(bodySize / 64 + 4);
        FOpen.reserve(16);
    }

    void StartElement(std::string_view name, std::string_view ns,
                      const XmlAttributes &attributes) override
    {
        const std::size_t index = FElements.size();
        Built &element = FElements.emplace_back();
        element.name = Keep(name);
        element.ns = Keep(ns);
        // Text of the whole document lies in one buffer, and an element's text is a range of it
        // that includes its descendants' ranges. In "<a>x<b>y</b>z</a>" a gets 0 to 3, "xyz", and
        // b gets 1 to 2, "y".
        element.textBegin = FTree->text.size();
        BuiltAttributes found;
        for (int i = 0; i < attributes.Count(); ++i) {
            // A tree names an attribute of an undeclared prefix "prefix:name":
            // none of those below.
            if (attributes.Undeclared(i))
                continue;
            std::optional<Span> *slot =
                Slot(found, attributes.LocalName(i), attributes.Namespace(i));
            // The first attribute to reach a slot keeps it: a second type attribute, under another
            // version of the instance namespace, does not replace it.
            if (slot && !*slot)
                *slot = Keep(attributes.Value(i));
        }
        // An element with none of these keeps None here, which Finish leaves as a null attributes
        // pointer.
        if (found.href || found.id || found.nil || found.type || found.mustUnderstand) {
            element.attributes = FAttributes.size();
            FAttributes.push_back(found);
        }
        // The open parent remembers its last child, so a new element is linked without walking its
        // siblings. The root finds the stack empty and gets no link.
        if (!FOpen.empty()) {
            Open &parent = FOpen.back();
            if (parent.lastChild == None)
                FElements[parent.index].firstChild = index;
            else
                FElements[parent.lastChild].nextSibling = index;
            parent.lastChild = index;
        }
        FOpen.push_back({index, None});
    }

    void EndElement() override
    {
        FElements[FOpen.back().index].textEnd = FTree->text.size();
        FOpen.pop_back();
    }

    void Text(std::string_view text) override { FTree->text.append(text); }

    // The tree, its links and strings in place.
    std::unique_ptr<const SoapResponse::Tree> Finish()
    {
        // Views are taken only now that both strings have stopped growing, since an earlier append
        // could have moved their characters. FTree is moved out at the end, so this can be called
        // only once.
        SoapResponse::Tree &tree = *FTree;
        const std::string_view strings = tree.strings;
        const auto view = [&](Span span) { return strings.substr(span.offset, span.length); };
        const auto optionalView = [&](const std::optional<Span> &span) {
            return span ? std::optional<std::string_view>(view(*span)) : std::nullopt;
        };
        tree.attributes.reserve(FAttributes.size());
        for (const BuiltAttributes &built : FAttributes)
            tree.attributes.push_back({optionalView(built.href), optionalView(built.id),
                                       optionalView(built.nil), optionalView(built.type),
                                       optionalView(built.mustUnderstand)});
        // Sized in full before any address is taken: links point forward to elements not yet
        // filled, and a later growth of the vector would leave them dangling.
        tree.elements.resize(FElements.size());
        const std::string_view text = tree.text;
        for (std::size_t i = 0; i < FElements.size(); ++i) {
            const Built &built = FElements[i];
            SoapElement &element = tree.elements[i];
            element.name = view(built.name);
            element.ns = view(built.ns);
            element.text = text.substr(built.textBegin, built.textEnd - built.textBegin);
            if (built.firstChild != None)
                element.firstChild = &tree.elements[built.firstChild];
            if (built.nextSibling != None)
                element.nextSibling = &tree.elements[built.nextSibling];
            if (built.attributes != None)
                element.attributes = &tree.attributes[built.attributes];
        }
        return std::move(FTree);
    }

  private:
    // Marks a missing index. 0 cannot serve, as it is the place of the first element and of the
    // first attribute set.
    static constexpr std::size_t None = static_cast<std::size_t>(-1);
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    struct Built {
        Span name;
        Span ns;
        std::size_t textBegin = 0;
        std::size_t textEnd = 0;
        std::size_t firstChild = None;
        std::size_t nextSibling = None;
        std::size_t attributes = None;
    };
    struct BuiltAttributes {
        std::optional<Span> href, id, nil, type, mustUnderstand;
    };
    struct Open {
        std::size_t index;
        std::size_t lastChild;
    };

    // Where an attribute of this name and namespace is kept; null for one
    // the readers never ask for.
    static std::optional<Span> *Slot(BuiltAttributes &found, std::string_view name,
                                     std::string_view ns)
    {
        const auto in = [ns](std::initializer_list<std::string_view> namespaces) {
            return std::find(namespaces.begin(), namespaces.end(), ns) != namespaces.end();
        };
        if (name == "type" && in(InstanceNamespaces))
            return &found.type;
        if (name == "nil" && in(InstanceNamespaces))
            return &found.nil;
        if (name == "href" && ns.empty())
            return &found.href;
        if (name == "id" && ns.empty())
            return &found.id;
        if (name == "mustUnderstand" && in({NoNamespace, SoapEnvelopeNamespace}))
            return &found.mustUnderstand;
        return nullptr;
    }

    // Copies the text to the end of the shared string and returns its place as offset and length,
    // which stay right when the string is reallocated.
    Span Keep(std::string_view text)
    {
        const Span span{FTree->strings.size(), text.size()};
        FTree->strings.append(text);
        return span;
    }

    std::unique_ptr<SoapResponse::Tree> FTree = std::make_unique<SoapResponse::Tree>();
    std::vector<Built> FElements;
    std::vector<BuiltAttributes> FAttributes;
    std::vector<Open> FOpen;
};

// Gives nullopt both for an element without an attribute set and for a set that lacks this one, so
// callers need not tell them apart.
std::optional<std::string_view> Attribute(const SoapElement *element,
                                          std::optional<std::string_view> SoapAttributes::*which)
{
    return element->attributes ? element->attributes->*which : std::nullopt;
}

const SoapElement *ChildByNameIgnoringCase(const SoapElement *parent, std::string_view localName)
{
    for (const SoapElement *child = parent->firstChild; child; child = child->nextSibling)
        if (SameText(child->name, localName))
            return child;
    return nullptr;
}

// Level 0 and format 0 make libxml2 write the node without added indentation. The result is empty
// when no buffer can be had.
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

// What only libxml2's tree tells of a fault's detail: its XML as libxml2
// writes it, and the namespace that a prefix stands for on the detail or on
// its first element. Faults are rare: the answer is parsed again for them.
struct DetailOnTree {
    std::string xml;
    std::string typeNamespace;
};

// Walks the same path as Read, from the envelope's Body to its first element and the detail in it,
// and gives back two empty strings when there is no detail. The namespace stays empty when the
// prefix is not declared.
DetailOnTree ReadDetailOnTree(std::string_view body, bool typeOnDetail, const std::string &prefix)
{
    const XmlDocPtr document = ParseXml(body, XML_PARSE_COMPACT);
    const xmlNode *root = xmlDocGetRootElement(document.get());
    const xmlNode *bodyElement = nullptr;
    for (const xmlNode *child : ElementChildren(root))
        if (FromXml(child->name) == std::string_view("Body") &&
            NamespaceOf(child) == SoapEnvelopeNamespace) {
            bodyElement = child;
            break;
        }
    const xmlNode *fault = FirstElementChild(bodyElement);
    const xmlNode *detail = nullptr;
    for (const xmlNode *child : ElementChildren(fault))
        if (SameText(FromXml(child->name), "detail")) {
            detail = child;
            break;
        }
    if (!detail)
        return {};
    DetailOnTree found{NodeXml(detail), {}};
    const xmlNode *typed = typeOnDetail ? detail : FirstElementChild(detail);
    if (!typed)
        return found;
    // The search climbs from the element through its ancestors, so a prefix declared on the
    // envelope is found too. A null prefix asks for the default namespace, which is what a type
    // without a colon means.
    const xmlNs *ns = xmlSearchNs(typed->doc, const_cast<xmlNode *>(typed),
                                  prefix.empty() ? nullptr : ToXml(prefix.c_str()));
    if (ns && ns->href)
        found.typeNamespace = FromXml(ns->href);
    return found;
}

[[noreturn]] void RaiseFault(const SoapResponse &response, std::string_view body,
                             const SoapElement *fault, std::span<const FaultType> faultTypes)
{
    const auto text = [&](std::string_view name) {
        const SoapElement *child = ChildByNameIgnoringCase(fault, name);
        return child ? response.Text(child) : std::string();
    };
    const SoapElement *detail = ChildByNameIgnoringCase(fault, "detail");
    // The type is on detail itself or, failing that, on its first element.
    const SoapElement *typed = detail;
    auto type = detail ? Attribute(detail, &SoapAttributes::type) : std::nullopt;
    if (detail && !type) {
        typed = detail->firstChild;
        if (typed)
            type = Attribute(typed, &SoapAttributes::type);
    }
    // For " ns1:LoginFault " the prefix is "ns1" and the local name "LoginFault"; without a colon
    // the prefix stays empty and the whole is the local name.
    std::string_view qualified = type ? Trim(*type) : std::string_view();
    std::string prefix;
    std::string_view localName = qualified;
    if (const auto colon = qualified.find(':'); colon != std::string_view::npos) {
        prefix = qualified.substr(0, colon);
        localName = qualified.substr(colon + 1);
    }
    const DetailOnTree onTree =
        detail ? ReadDetailOnTree(body, typed == detail, prefix) : DetailOnTree{};
    ERemotableException base(text("faultstring"), text("faultcode"), text("faultactor"),
                             onTree.xml);
    if (!type)
        throw base;
    // Local name and namespace must both match, as the prefix is the server's free choice. Raise
    // has to throw: base has been moved from by then and must not reach the throw below.
    for (const auto &faultType : faultTypes)
        if (faultType.typeName == localName && faultType.typeNamespace == onTree.typeNamespace)
            faultType.Raise(std::move(base), response, typed);
    throw base;
}

} // namespace

SoapResponse SoapResponse::Read(std::string_view body, std::span<const FaultType> faultTypes)
{
    if (Trim(body).empty())
        throw Error(InvalidSoapResponse);

    TreeBuilder builder(body.size());
    ParseXmlContent(body, builder);
    // The tree sits behind a unique_ptr, so moving the response leaves its elements where they are
    // and FReturn stays valid.
    SoapResponse response(builder.Finish());
    if (response.FTree->elements.empty())
        throw Error(InvalidSoapResponse);
    const SoapElement *root = &response.FTree->elements.front();
    if (!IsElement(root, SoapEnvelopeNamespace, "Envelope"))
        throw Error("DocumentElement " + std::string(SoapEnvelopeNamespace) +
                    ":Envelope expected, " + std::string(root->ns) + ":" + std::string(root->name) +
                    " found");

    // Must come before the first Text, including those for a fault: the budget starts at 0, and
    // any text that is not empty would throw. A body of 1000 bytes allows 4000 to be read.
    response.FReadBudget = body.size() * ReadBudgetPerByte;
    const SoapElement *bodyElement = nullptr;
    for (const SoapElement *child = root->firstChild; child; child = child->nextSibling) {
        if (IsElement(child, SoapEnvelopeNamespace, "Header")) {
            // No header types are known here, so one that must be understood cannot be.
            for (const SoapElement *header = child->firstChild; header;
                 header = header->nextSibling) {
                const auto mustUnderstand = Attribute(header, &SoapAttributes::mustUnderstand);
                if (mustUnderstand &&
                    (Trim(*mustUnderstand) == "1" || SameText(Trim(*mustUnderstand), "true")))
                    throw Error("Soap header " + std::string(header->name) +
                                " with attribute 'mustUnderstand' set to true was not handled");
            }
        } else if (IsElement(child, SoapEnvelopeNamespace, "Body")) {
            // A second Body is refused, while children of the envelope that are neither Header nor
            // Body are passed over.
            if (bodyElement)
                throw Error(InvalidSoapResponse);
            bodyElement = child;
        }
    }
    if (!bodyElement)
        throw Error(InvalidSoapResponse);

    // Only the first element of Body is taken as the answer; those after it are reached through an
    // href. An empty Body is no error and leaves Return null.
    const SoapElement *answer = bodyElement->firstChild;
    if (!answer)
        return response;
    if (answer->name == "Fault")
        RaiseFault(response, body, answer, faultTypes);

    const SoapElement *only = nullptr;
    const SoapElement *named = nullptr;
    std::size_t count = 0;
    for (const SoapElement *child = answer->firstChild; child; child = child->nextSibling) {
        if (count++ == 0)
            only = child;
        if (!named && (SameText(child->name, "Result") || SameText(child->name, "Return")))
            named = child;
    }
    // A single child is the return element whatever its name. Among several, the first called
    // Result or Return in any case wins, and failing that the first of them: Count, Return gives
    // Return, but Count, Total gives Count.
    const SoapElement *returned = count > 1 && named ? named : only;
    if (returned) {
        returned = response.Resolve(returned);
        // Nil is looked for on the element the href led to. A nil one, or an href without a
        // target, leaves Return null.
        if (returned && !IsNil(returned))
            response.FReturn = returned;
    }
    return response;
}

// Follows one reference only, so elements that refer to each other cannot make it loop. An href
// that does not start with "#" gives the element itself; one whose id is not in the document gives
// null.
const SoapElement *SoapResponse::Resolve(const SoapElement *element) const
{
    if (!element)
        return nullptr;
    const auto href = Attribute(element, &SoapAttributes::href);
    if (!href || href->empty() || (*href)[0] != '#')
        return element;
    // Built at the first reference, so answers without any never pay for it. Of two elements with
    // the same id the first in the document is kept. This const method changes the response, as
    // does CountRead, so threads must not share one without a lock.
    if (!FIdsIndexed) {
        // One pass over the document: answers with many referred records stay linear.
        for (const SoapElement &node : FTree->elements)
            if (const auto id = Attribute(&node, &SoapAttributes::id))
                FIds.emplace(*id, &node);
        FIdsIndexed = true;
    }
    const auto found = FIds.find(href->substr(1));
    return found == FIds.end() ? nullptr : found->second;
}

std::string SoapResponse::Text(const SoapElement *element) const
{
    // Counted before the copy, so a read beyond the budget throws without allocating the text.
    CountRead(element->text.size());
    return std::string(element->text);
}

void SoapResponse::CountRead(std::size_t amount) const
{
    // Compared before subtracting, because the unsigned budget would wrap round to a huge value.
    // With 10 left, a read of 10 passes and leaves 0; the next read of 1 throws.
    if (amount > FReadBudget)
        throw Error("The SOAP response refers to its elements so often that reading it would "
                    "pass " +
                    std::to_string(ReadBudgetPerByte) + " times its size.");
    FReadBudget -= amount;
}

// The name must match in case and the namespace is not looked at. Null can mean a null parent, no
// such child, or a child whose href leads nowhere.
const SoapElement *SoapResponse::Child(const SoapElement *parent, std::string_view localName) const
{
    if (!parent)
        return nullptr;
    for (const SoapElement *child = parent->firstChild; child; child = child->nextSibling)
        if (child->name == localName)
            return Resolve(child);
    return nullptr;
}

// An absent attribute means not nil; " TRUE " and "1" both mean nil.
bool SoapResponse::IsNil(const SoapElement *element)
{
    const auto nil = Attribute(element, &SoapAttributes::nil);
    return nil && (SameText(Trim(*nil), "true") || Trim(*nil) == "1");
}

bool SoapResponse::BooleanText(std::string_view text)
{
    // Blanks around the value are dropped first, so " 1 " is true, while "yes" and an empty text
    // are false.
    const auto trimmed = Trim(text);
    return trimmed == "1" || SameText(trimmed, "true");
}

} // namespace zkt
