// The SOAP response reader with both services' result classes. The input is
// the body a server answers with; each reader of a result takes it in turn, as
// the middleware's WorkflowState and as every merchant-server class, and what
// a typed result shows in the answer grid is made from it, page by page.

#include "fuzz/CannedTransport.h"
#include "fuzz/FuzzSupport.h"
#include "services/uKosarixClient.h"
#include "services/uMWAccess.h"
#include "transaction/AnswerRows.h"

namespace {

using namespace zkt;

// Every page of a result, on the tabs it may show on.
void ShowEveryPage(const ServiceResult &result, std::initializer_list<TTransactionKind> tabs)
{
    const auto count = static_cast<int>(ServiceResultRecordCount(result));
    for (const TTransactionKind tab : tabs)
        for (int index = -1; index <= count; ++index)
            ShowServiceResult(result, tab, index);
}

template <class Result>
void ShowResult(const std::optional<Result> &result, std::initializer_list<TTransactionKind> tabs)
{
    if (result)
        ShowEveryPage(ServiceResult(*result), tabs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using fuzz::AcceptingClearFailures;
    const std::string_view body = fuzz::InputText(data, size);

    THTTPRIO middlewareProxy(MWAccessFaultTypes());
    fuzz::AnswerWith(middlewareProxy, body);
    MWAccessService middleware(middlewareProxy);
    AcceptingClearFailures([&] { middleware.startWorkflowSynch("KOSARIXFIZETES", "<a/>"); });
    AcceptingClearFailures([&] { middleware.startWorkflow("KOSARIXFIZETES", "<a/>"); });

    THTTPRIO merchantProxy;
    fuzz::AnswerWith(merchantProxy, body);
    KosarixService merchant(merchantProxy);
    AcceptingClearFailures([&] {
        ShowResult(merchant.tranzakcioAzonositoGeneralas("#02299991"), {tkTransactionIdGeneration});
    });
    AcceptingClearFailures([&] {
        ShowResult(merchant.tranzakcioStatuszLekerdezes("#02299991", "", "10", "", ""),
                   {tkTransactionQuery, tkThreePartyPayment});
    });
    AcceptingClearFailures([&] {
        ShowResult(merchant.fizetesiTranzakcioLezaras("#02299991", "1", true, "100"),
                   {tkTwoPartyPayment, tkPaymentClosing});
    });
    AcceptingClearFailures([&] {
        ShowResult(merchant.fizetesJovairas("#02299991", "1", "100"), {tkPaymentCrediting});
    });
    return 0;
}
