#include "transaction/WorkflowAnswerCache.h"

namespace zkt {

const ParsedWorkflowAnswer &
WorkflowAnswerCache::Answer(const std::shared_ptr<const WorkflowState> &state)
{
    const bool held =
        FAnswer && !FState.expired() && !FState.owner_before(state) && !state.owner_before(FState);
    if (!held) {
        FAnswer.reset();
        FState.reset();
        TOutputXml document = TOutputXml::Create(state->result);
        std::string text = document.Text();
        FAnswer.emplace(ParsedWorkflowAnswer{std::move(document), std::move(text)});
        FState = state;
    }
    return *FAnswer;
}

} // namespace zkt
