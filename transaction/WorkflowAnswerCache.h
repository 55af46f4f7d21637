#pragma once

#include "services/uMWAccess.h"
#include "xml/uXmlTools.h"

#include <memory>
#include <optional>
#include <string>

namespace zkt {

// A workflow answer read once: the document and its text as the answer pane shows it.
struct ParsedWorkflowAnswer {
    TOutputXml document;
    std::string text;
};

// Keeps the parsed answer of the last stored WorkflowState asked for, so that
// paging through a big query answer does not parse it again per page. The key
// is the stored object itself, held weakly: the cache never keeps an answer
// alive, and a new object is never mistaken for an old one at the same address.
class WorkflowAnswerCache {
  public:
    // The answer of state, parsed when state is not the one held. Bytes that
    // are no answer document throw as TOutputXml::Create does, and nothing is kept.
    const ParsedWorkflowAnswer &Answer(const std::shared_ptr<const WorkflowState> &state);

    // Holds an answer read elsewhere (by the send that stored state) as state's,
    // with its text when that was made already.
    void Keep(const std::shared_ptr<const WorkflowState> &state, TOutputXml document,
              std::optional<std::string> text = std::nullopt);

  private:
    std::weak_ptr<const WorkflowState> FState;
    std::optional<ParsedWorkflowAnswer> FAnswer;
};

} // namespace zkt
