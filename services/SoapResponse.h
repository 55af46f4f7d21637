#pragma once

#include "core/Error.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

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

// The attributes of an element that the SOAP encoding gives a meaning, when
// it has any of them.
struct SoapAttributes {
    std::optional<std::string_view> href;           // no namespace
    std::optional<std::string_view> id;             // no namespace
    std::optional<std::string_view> nil;            // xsi:, any version, or none
    std::optional<std::string_view> type;           // xsi:, any version, or none
    std::optional<std::string_view> mustUnderstand; // none, or the envelope's
};

// One element of an answer, as a tree of libxml2 would name it: name is the
// local name (or "prefix:name" when the prefix is not declared), ns the
// namespace URI (empty for none), text all the text within, in document order.
// The answer keeps only what its readers ask of an element: libxml2's own
// tree of a short answer cost more to build and free than the parse itself.
struct SoapElement {
    std::string_view name;
    std::string_view ns;
    std::string_view text;
    const SoapElement *firstChild = nullptr;
    const SoapElement *nextSibling = nullptr;
    const SoapAttributes *attributes = nullptr; // null when none of them
};

// A fault class a service declares: the detail's xsi:type names it. Raise
// throws the typed failure, filled from the element that carries the type;
// it never returns (an attribute a pointer cannot carry in standard C++).
struct FaultType {
    std::string_view typeNamespace;
    std::string_view typeName;
    void (*Raise)(ERemotableException base, const SoapResponse &response,
                  const SoapElement *element);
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
    const SoapElement *Return() const { return FReturn; }

    // The element itself, or the one its href refers to.
    const SoapElement *Resolve(const SoapElement *element) const;
    // The first element child of that local name, resolved; nullptr when none.
    const SoapElement *Child(const SoapElement *parent, std::string_view localName) const;
    template <class Visit>
    void ForEachChild(const SoapElement *parent, Visit visit) const
    {
        for (const SoapElement *child = parent ? parent->firstChild : nullptr; child;
             child = child->nextSibling) {
            CountRead(ElementReadCost);
            visit(child, Resolve(child));
        }
    }
    // The text an element holds, counted against what one response may be
    // read for.
    std::string Text(const SoapElement *element) const;

    static bool IsNil(const SoapElement *element);
    // "true"/"1" and "false"/"0" in any case; anything else is false.
    static bool BooleanText(std::string_view text);

    // The elements and their strings, in document order; never moved.
    struct Tree {
        std::vector<SoapElement> elements;
        std::vector<SoapAttributes> attributes;
        std::string strings;
        std::string text;
    };

  private:
    explicit SoapResponse(std::unique_ptr<const Tree> tree) : FTree(std::move(tree)) {}

    // References let a small answer name one large element thousands of times.
    // Read once, no answer yields more than about twice its size in text (a
    // Latin-2 byte is two UTF-8 bytes) plus its elements, each at least "<a/>":
    // four times its size is room for any answer a server sends in earnest.
    static constexpr std::size_t ReadBudgetPerByte = 4;
    static constexpr std::size_t ElementReadCost = 4;
    void CountRead(std::size_t amount) const;

    std::unique_ptr<const Tree> FTree;
    mutable std::size_t FReadBudget = 0;
    const SoapElement *FReturn = nullptr;
    mutable std::unordered_map<std::string_view, const SoapElement *> FIds;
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
void ReadProperties(const SoapResponse &response, const SoapElement *element, T &object,
                    std::span<const RemotableProperty<T>> properties)
{
    response.ForEachChild(element, [&](const SoapElement *child, const SoapElement *value) {
        const std::string_view name = child->name;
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
