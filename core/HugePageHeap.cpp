#include "core/HugePageHeap.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zkt {

namespace {

std::atomic<bool> HugePageHeapsUsed{false};

} // namespace

void UseHugePageHeaps()
{
    HugePageHeapsUsed = true;
}

#if defined(__GLIBC__)

namespace {

// What glibc pads the heap with each time it grows, unless told otherwise.
constexpr std::size_t GlibcTopPad = 128 * 1024;
// mallopt takes an int; a tree past this grows as any other heap does.
constexpr std::size_t LargestPad = std::size_t{1} << 30;

} // namespace

HugePageHeap::HugePageHeap(std::size_t bytes)
{
    // Only the main thread allocates from the heap that sbrk grows; other
    // threads have arenas of their own.
    if (!HugePageHeapsUsed || gettid() != getpid())
        return;
    // The heap is made to grow now by bytes more than it needs, and keeps that
    // pad while this lives, so frees do not hand it back half-used. It grows
    // once its free end is used up, by blocks small enough not to be mapped on
    // their own.
    if (mallopt(M_TOP_PAD, static_cast<int>(std::min(bytes, LargestPad))) == 0)
        return;
    FPadded = true;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    constexpr int MostBlocks = 16;
    void *blocks[MostBlocks];
    int count = 0;
    while (count < MostBlocks && reinterpret_cast<std::uintptr_t>(sbrk(0)) == before)
        blocks[count++] = std::malloc(64 * 1024);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // A sanitizer's allocator leaves the heap as it was.
    const std::uintptr_t from = (before + page - 1) & ~(page - 1);
    if (before != static_cast<std::uintptr_t>(-1) && after > from)
        madvise(reinterpret_cast<void *>(from), after - from, MADV_HUGEPAGE);
    while (count > 0)
        std::free(blocks[--count]);
}

HugePageHeap::~HugePageHeap()
{
    if (FPadded)
        mallopt(M_TOP_PAD, static_cast<int>(GlibcTopPad));
}

#else

HugePageHeap::HugePageHeap(std::size_t) {}
HugePageHeap::~HugePageHeap() = default;

#endif

} // namespace zkt
