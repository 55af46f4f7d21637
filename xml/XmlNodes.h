#pragma once

#include "xml/XmlHandles.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace zkt {

// The namespace URI of an element; empty when it has none.
std::string_view NamespaceOf(const xmlNode *node);

// The first element child; nullptr when none (or no parent).
inline const xmlNode *FirstElementChild(const xmlNode *parent)
{
    return xmlFirstElementChild(const_cast<xmlNode *>(parent));
}
inline xmlNode *FirstElementChild(xmlNode *parent)
{
    return xmlFirstElementChild(parent);
}
// The next element among the node's following siblings; nullptr when none.
inline const xmlNode *NextElementSibling(const xmlNode *node)
{
    return xmlNextElementSibling(const_cast<xmlNode *>(node));
}
inline xmlNode *NextElementSibling(xmlNode *node)
{
    return xmlNextElementSibling(node);
}

// The element children of a node in document order, text, comments and the
// like passed over: for (const xmlNode *child : ElementChildren(parent)).
// A null parent has none.
template <class Node>
class ElementRange {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node *;
        using difference_type = std::ptrdiff_t;
        using pointer = Node **;
        using reference = Node *;

        iterator() = default;
        explicit iterator(Node *node) : FNode(node) {}
        Node *operator*() const { return FNode; }
        iterator &operator++()
        {
            FNode = NextElementSibling(FNode);
            return *this;
        }
        iterator operator++(int)
        {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator &, const iterator &) = default;

      private:
        Node *FNode = nullptr;
    };

    explicit ElementRange(Node *parent) : FFirst(FirstElementChild(parent)) {}
    iterator begin() const { return iterator(FFirst); }
    iterator end() const { return iterator(); }

  private:
    Node *FFirst;
};

inline ElementRange<const xmlNode> ElementChildren(const xmlNode *parent)
{
    return ElementRange<const xmlNode>(parent);
}
inline ElementRange<xmlNode> ElementChildren(xmlNode *parent)
{
    return ElementRange<xmlNode>(parent);
}

// The first element child of that local name, in any namespace; nullptr when none.
const xmlNode *ChildElement(const xmlNode *parent, std::string_view localName);
inline xmlNode *ChildElement(xmlNode *parent, std::string_view localName)
{
    return const_cast<xmlNode *>(ChildElement(static_cast<const xmlNode *>(parent), localName));
}

// An element whose one child is its text; a CDATA section counts as text.
bool IsTextElement(const xmlNode *node);

// The text a node holds, that of its descendants included; entity references
// are resolved, CDATA sections count as text.
std::string NodeText(const xmlNode *node);

// Stands for an attribute without namespace among the namespaces asked.
inline constexpr std::string_view NoNamespace = "";

// The value of the first attribute of that local name whose namespace is one of
// namespaces; nullopt when there is none.
std::optional<std::string> AttributeValue(const xmlNode *element, std::string_view localName,
                                          std::initializer_list<std::string_view> namespaces);

// A new XML 1.0 document holding only its root element, without namespace.
XmlDocPtr NewDocument(std::string_view rootName);

// Replaces everything the element holds by one text node, even an empty one;
// escaping happens when serialised.
void SetText(xmlNode *element, std::string_view text);

// Appends an element without namespace to parent. With text, the element holds
// it as one text node, even an empty one; escaping happens when serialised.
xmlNode *AppendElement(xmlNode *parent, std::string_view name,
                       std::optional<std::string_view> text = std::nullopt);

// Writing XML by hand: markup characters become references.
//
// Element content: & < >, and CR as a character reference so that CR LF line
// ends survive the reader's line-end normalisation.
void AppendEscapedText(std::string &out, std::string_view text);
// A value between double quotes: " & <.
void AppendEscapedAttribute(std::string &out, std::string_view value);
// All five, the apostrophe as &#39; (HTML 4 knows no &apos;): safe in content and
// between either kind of quotes, in XML and in HTML.
void AppendEscapedMarkup(std::string &out, std::string_view text);
// The same as a new string, for HTML pages and reports.
std::string HtmlEscape(std::string_view text);

} // namespace zkt
