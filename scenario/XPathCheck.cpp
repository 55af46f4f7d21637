/*
 * Compiles and evaluates XPath expressions with libxml2. XPathProblem only compiles, so it needs
 * no document; XPathValue parses the document, evaluates the expression on it and turns the result
 * into text. Both put an XPathErrors on the stack before the XPath call, so that a null result can
 * be explained with libxml2's own message.
 */
#include "scenario/XPathCheck.h"

#include "scenario/Scenario.h"
#include "xml/XmlParse.h"

#include <libxml/xpath.h>

#include <memory>

namespace zkt::scenario {

namespace {

struct XPathCompFree {
    void operator()(xmlXPathCompExpr *expression) const { xmlXPathFreeCompExpr(expression); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
using XPathCompPtr = std::unique_ptr<xmlXPathCompExpr, XPathCompFree>;
using XPathContextPtr = std::unique_ptr<xmlXPathContext, XPathContextFree>;
using XPathObjectPtr = std::unique_ptr<xmlXPathObject, XPathObjectFree>;

// libxml2 reports XPath errors through its structured handler: the last one
// is the reason, and none goes to stderr.
struct XPathErrors {
    std::string last;
    XPathErrors() { xmlSetStructuredErrorFunc(this, Keep); }
    ~XPathErrors() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
    // libxml2 holds this object's address while it lives; a copy's destructor would remove the
    // handler under the original.
    XPathErrors(const XPathErrors &) = delete;
    XPathErrors &operator=(const XPathErrors &) = delete;
    static void Keep(void *self, xmlError *error)
    {
        std::string message = error && error->message ? error->message : "";
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        static_cast<XPathErrors *>(self)->last = message;
    }
    std::string Reason() const { return last.empty() ? "not an XPath expression" : last; }
};

} // namespace

std::optional<std::string> XPathProblem(const std::string &expression)
{
    const XPathErrors errors;
    const XPathCompPtr compiled(
        xmlXPathCompile(reinterpret_cast<const xmlChar *>(expression.c_str())));
    if (!compiled)
        return errors.Reason();
    return std::nullopt;
}

std::string XPathValue(const std::string &document, const std::string &expression)
{
    XmlDocPtr parsed;
    try {
        parsed = ParseXml(document);
    } catch (const std::exception &error) {
        throw ScenarioError(std::string("the answer document cannot be read: ") + error.what());
    }
    // Installed after parsing, so last holds XPath messages only. Locals go in reverse order:
    // result and context are freed before the document the context points to.
    const XPathErrors errors;
    const XPathContextPtr context(xmlXPathNewContext(parsed.get()));
    const XPathObjectPtr result(xmlXPathEvalExpression(
        reinterpret_cast<const xmlChar *>(expression.c_str()), context.get()));
    if (!result)
        throw ScenarioError("the expression fails: " + errors.Reason());
    // Numbers and booleans are converted too: count(//a) over three nodes gives "3". The text is
    // libxml2's allocation, copied before xmlFree releases it.
    xmlChar *text = xmlXPathCastToString(result.get());
    std::string value = text ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return value;
}

} // namespace zkt::scenario
