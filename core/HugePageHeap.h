#pragma once

#include <cstddef>

namespace zkt {

// While it lives, the main thread's heap has room at its end for about bytes
// of small blocks, in pages the kernel is asked to make huge. A big document's
// tree is a few hundred thousand small blocks, and faulting them in one 4 KiB
// page at a time costs a third of its parse. Elsewhere it does nothing. (As
// any mallopt does, it leaves glibc's threshold for mapping a block on its own
// where it stands, no longer moving with the blocks freed.)
//
// Only once asked for with UseHugePageHeaps, as zkt send does: a process that
// reads one answer and ends. One that lives on through many big answers, the
// window or a scenario run, keeps glibc's own heap, which reuses what they free
// (with the pad, each big tree took fresh huge pages: the window's big query
// took half as long again by its twentieth).
class HugePageHeap {
  public:
    explicit HugePageHeap(std::size_t bytes);
    ~HugePageHeap();
    HugePageHeap(const HugePageHeap &) = delete;
    HugePageHeap &operator=(const HugePageHeap &) = delete;

  private:
    bool FPadded = false;
};

void UseHugePageHeaps();

} // namespace zkt
