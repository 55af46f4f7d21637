/*
 * Ties libxml2's documents, nodes and strings to owners that free them, and casts its text to and
 * from char.
 */
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <memory>

namespace zkt {

struct XmlDocFree {
    void operator()(xmlDoc *document) const { xmlFreeDoc(document); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Frees the whole subtree without unlinking it, so release the pointer once a tree owns the node.
struct XmlNodeFree {
    void operator()(xmlNode *node) const { xmlFreeNode(node); }
};
using XmlNodePtr = std::unique_ptr<xmlNode, XmlNodeFree>;

struct XmlCharFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;

// Neither cast copies: the result is valid only while its argument is.
inline const xmlChar *ToXml(const char *text)
{
    return reinterpret_cast<const xmlChar *>(text);
}
inline const char *FromXml(const xmlChar *text)
{
    return reinterpret_cast<const char *>(text);
}

} // namespace zkt
