#pragma once

#include <optional>
#include <string>

namespace zkt::scenario {

// Why expression is no XPath 1.0 expression libxml2 can evaluate; nullopt
// when it is one.
std::optional<std::string> XPathProblem(const std::string &expression);

// The string value of expression on the document text (XPath's string():
// the first node's text for a node-set, "" for an empty one). A document that
// cannot be parsed or an expression that fails throws ScenarioError.
std::string XPathValue(const std::string &document, const std::string &expression);

} // namespace zkt::scenario
