#include "ui/AnswerMemory.h"

#include <malloc.h>

namespace zkt::ui {

void MergeFreedBlocksAsTheyGo()
{
    // Fast bins of no size: small blocks go to the thread's cache, then merge.
    mallopt(M_MXFAST, 0);
}

} // namespace zkt::ui
