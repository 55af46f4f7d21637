// The workflow answer reader with the answer rows. The input is the answer
// document a workflow state (or a demo file) carries: read once as the window
// reads it, its messages and text taken, its records shown in every tab's
// answer grid and paged through on the query tab, and written into a start's
// success entry in the log.

#include "fuzz/FuzzSupport.h"
#include "transaction/AnswerRows.h"
#include "transaction/TransactionLog.h"
#include "transaction/WorkflowAnswerCache.h"

#include <algorithm>
#include <memory>

namespace {

using namespace zkt;

// Paging shows one record per click; a few dozen clicks reach every kind of
// record a small input holds, without making long inputs quadratic.
constexpr int MaxPages = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto state = std::make_shared<WorkflowState>();
    state->completed = true;
    state->instanceId = "1";
    state->templateName = TemplateNames[tkTransactionQuery];
    state->result = fuzz::InputText(data, size);

    fuzz::AcceptingClearFailures([&] {
        WorkflowAnswerCache cache;
        const ParsedWorkflowAnswer &answer = cache.Answer(state);
        for (const TTransactionKind kind : AllTransactionKinds) {
            NameValueList rows = DefaultAnswerRows(kind);
            const int records = static_cast<int>(answer.document.Records().size());
            const int pages = kind == tkTransactionQuery ? std::min(records + 1, MaxPages) : 1;
            // Forward through the records, then one step back, the grid kept between pages.
            for (int index = 0; index < pages; ++index)
                ShowAnswerRecord(answer.document, kind, index, rows);
            ShowAnswerRecord(answer.document, kind, std::max(pages - 2, 0), rows);
            RecordPositionLabel(pages - 1, answer.document.Records().size());
        }
    });

    // The log reads the answer for itself; its failures only shorten the entry.
    TransactionLog log("/dev/null");
    log.LogTransactionStarted(TInputXml(state->templateName), *state);
    return 0;
}
