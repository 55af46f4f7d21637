/*
 * Parses a stored answer at most once while its state lives, so repeated calls for one state share
 * the held document and text.
 */
#include "transaction/WorkflowAnswerCache.h"

namespace zkt {

const ParsedWorkflowAnswer &
WorkflowAnswerCache::Answer(const std::shared_ptr<const WorkflowState> &state)
{
    // Neither owner ordering before the other means both share one control block, so equal
    // addresses alone never match.
    const bool held =
        FAnswer && !FState.expired() && !FState.owner_before(state) && !state.owner_before(FState);
    if (!held) {
        // Dropped before parsing, so a throw leaves nothing held.
        FAnswer.reset();
        FState.reset();
        Keep(state, TOutputXml::Create(state->result));
    }
    return *FAnswer;
}

void WorkflowAnswerCache::Keep(const std::shared_ptr<const WorkflowState> &state,
                               TOutputXml document, std::optional<std::string> text)
{
    FAnswer.reset();
    if (!text)
        text = document.Text();
    FAnswer.emplace(ParsedWorkflowAnswer{std::move(document), std::move(*text)});
    FState = state;
}

} // namespace zkt
