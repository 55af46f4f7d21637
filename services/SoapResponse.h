#pragma once

#include "core/Error.h"
#include "xml/XmlNodes.h"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace zkt {

// A SOAP fault: faultstring is the message; code, actor and the detail's XML
// travel with it.
class ERemotableException : public Error {
  public:
    ERemotableException(const std::string &message, std::string faultCode, std::string faultActor,
                        std::string faultDetail)
        : Error(message), FFaultCode(std::move(faultCode)), FFaultActor(std::move(faultActor)),
          FFaultDetail(std::move(faultDetail))
    {
    }

    const std::string &FaultCode() const { return FFaultCode; }
    const std::string &FaultActor() const { return FFaultActor; }
    const std::string &FaultDetail() const { return FFaultDetail; }

  private:
    std::string FFaultCode;
    std::string FFaultActor;
    std::string FFaultDetail;
};

class SoapResponse;

// A fault class a service declares: the detail's xsi:type names it. Raise
// throws the typed failure, filled from the element that carries the type;
// it never returns (an attribute a pointer cannot carry in standard C++).
struct FaultType {
    std::string_view typeNamespace;
    std::string_view typeName;
    void (*Raise)(ERemotableException base, const SoapResponse &response, const xmlNode *element);
};

// The parsed answer of an RPC call: the return element, inline or referred to
// by href="#id".
class SoapResponse {
  public:
    // Throws the fault (typed when faultTypes knows its detail's type), or
    // Error with the runtime's message for anything that is not a SOAP answer.
    static SoapResponse Read(std::string_view body, std::span<const FaultType> faultTypes);

    // The return element; nullptr when the answer holds no object (xsi:nil,
    // or a response element without children).
    const xmlNode *Return() const { return FReturn; }

    // The element itself, or the one its href refers to.
    const xmlNode *Resolve(const xmlNode *element) const;
    // The first element child of that local name, resolved; nullptr when none.
    const xmlNode *Child(const xmlNode *parent, std::string_view localName) const;
    template <class Visit>
    void ForEachChild(const xmlNode *parent, Visit visit) const
    {
        for (const xmlNode *child : ElementChildren(parent)) {
            CountRead(ElementReadCost);
            visit(child, Resolve(child));
        }
    }
    // The text an element holds (NodeText), counted against what one
    // response may be read for.
    std::string Text(const xmlNode *element) const;

    static bool IsNil(const xmlNode *element);
    // "true"/"1" and "false"/"0" in any case; anything else is false.
    static bool BooleanText(std::string_view text);

  private:
    explicit SoapResponse(XmlDocPtr document) : FDocument(std::move(document)) {}

    // References let a small answer name one large element thousands of times.
    // Read once, no answer yields more than about twice its size in text (a
    // Latin-2 byte is two UTF-8 bytes) plus its elements, each at least "<a/>":
    // four times its size is room for any answer a server sends in earnest.
    static constexpr std::size_t ReadBudgetPerByte = 4;
    static constexpr std::size_t ElementReadCost = 4;
    void CountRead(std::size_t amount) const;

    XmlDocPtr FDocument;
    mutable std::size_t FReadBudget = 0;
    const xmlNode *FReturn = nullptr;
    mutable std::unordered_map<std::string, const xmlNode *> FIds;
    mutable bool FIdsIndexed = false;
};

// Reading a remotable class property by property from the child elements of
// the same local name, in any order; missing properties keep their defaults.
template <class T>
using RemotableMember = std::variant<std::string T::*, bool T::*>;

template <class T>
struct RemotableProperty {
    std::string_view name;
    RemotableMember<T> member;
};

template <class T>
void ReadProperties(const SoapResponse &response, const xmlNode *element, T &object,
                    std::span<const RemotableProperty<T>> properties)
{
    response.ForEachChild(element, [&](const xmlNode *child, const xmlNode *value) {
        const std::string_view name = FromXml(child->name);
        for (const auto &property : properties) {
            if (property.name != name)
                continue;
            if (!value || SoapResponse::IsNil(value))
                break;
            const std::string text = response.Text(value);
            if (const auto *textMember = std::get_if<std::string T::*>(&property.member))
                object.*(*textMember) = text;
            else
                object.*std::get<bool T::*>(property.member) = SoapResponse::BooleanText(text);
            break;
        }
    });
}

// A property's value as the answer grids show it: Booleans as "True"/"False".
template <class T>
std::string PropertyText(const T &object, const RemotableProperty<T> &property)
{
    if (const auto *textMember = std::get_if<std::string T::*>(&property.member))
        return object.*(*textMember);
    return object.*std::get<bool T::*>(property.member) ? "True" : "False";
}

} // namespace zkt
