/*
 * Ties inner pages to the call mode.
 */
#include "ui/PageState.h"

namespace zkt::ui {

bool InnerPageOffered(TTransactionKind kind, InnerPage page, bool direct)
{
    if (kind == tkPaymentCrediting || page == ipData)
        return true;
    // Direct offers ipWfXml and ipMWAccess, otherwise ipKosarixService.
    return page == ipKosarixService ? !direct : direct;
}

} // namespace zkt::ui
