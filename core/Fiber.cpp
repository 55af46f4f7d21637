#include "core/Fiber.h"

#include "core/Error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZKT_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZKT_FIBER_ASAN 1
#endif
#endif

#ifdef ZKT_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace zkt {

namespace {

// AddressSanitizer keeps its own idea of the stack a thread runs on; each
// switch tells it where the next one is, or it reports the other stack's
// frames as overflows.
void StartSwitch([[maybe_unused]] void **fakeStack, [[maybe_unused]] const void *bottom,
                 [[maybe_unused]] std::size_t size)
{
#ifdef ZKT_FIBER_ASAN
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

void FinishSwitch([[maybe_unused]] void *fakeStack, [[maybe_unused]] const void **bottom,
                  [[maybe_unused]] std::size_t *size)
{
#ifdef ZKT_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#endif
}

thread_local Fiber *CurrentFiber = nullptr;

} // namespace

struct Fiber::State {
    std::function<void()> body;
    void *mapping = MAP_FAILED;
    std::size_t mappedBytes = 0;
    char *stack = nullptr; // the usable part, above the guard page
    std::size_t stackBytes = 0;
    ucontext_t context{};
    ucontext_t resumer{};
    bool started = false;
    bool finished = false;
    std::exception_ptr failure;
    // The resuming side's stack, as the sanitizer knows it, and the fiber's
    // own fake frames while it is switched out.
    const void *resumerStack = nullptr;
    std::size_t resumerStackBytes = 0;
    void *fakeStack = nullptr;
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes) : F(std::make_unique<State>())
{
    F->body = std::move(body);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    F->stackBytes = (stackBytes + page - 1) / page * page;
    F->mappedBytes = F->stackBytes + page;
    F->mapping = ::mmap(nullptr, F->mappedBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (F->mapping == MAP_FAILED)
        throw Error(std::string("Cannot make a stack for a fiber: ") + std::strerror(errno));
    // The lowest page faults, so a stack that runs over stops there instead
    // of writing into whatever lies below.
    if (::mprotect(F->mapping, page, PROT_NONE) != 0) {
        const int error = errno;
        ::munmap(F->mapping, F->mappedBytes);
        throw Error(std::string("Cannot make a stack for a fiber: ") + std::strerror(error));
    }
    F->stack = static_cast<char *>(F->mapping) + page;
}

Fiber::~Fiber()
{
    ::munmap(F->mapping, F->mappedBytes);
}

void Fiber::Enter()
{
    State &state = *CurrentFiber->F;
    FinishSwitch(nullptr, &state.resumerStack, &state.resumerStackBytes);
    try {
        state.body();
    } catch (...) {
        state.failure = std::current_exception();
    }
    state.body = nullptr;
    state.finished = true;
    // Null: this stack is left for good, the sanitizer may forget its frames.
    StartSwitch(nullptr, state.resumerStack, state.resumerStackBytes);
    ::setcontext(&state.resumer);
}

void Fiber::Resume()
{
    State &state = *F;
    if (state.finished)
        return;
    if (!state.started) {
        ::getcontext(&state.context);
        state.context.uc_stack.ss_sp = state.stack;
        state.context.uc_stack.ss_size = state.stackBytes;
        state.context.uc_link = nullptr;
        ::makecontext(&state.context, &Fiber::Enter, 0);
        state.started = true;
    }
    CurrentFiber = this;
    void *fakeStack = nullptr;
    StartSwitch(&fakeStack, state.stack, state.stackBytes);
    ::swapcontext(&state.resumer, &state.context);
    FinishSwitch(fakeStack, nullptr, nullptr);
    CurrentFiber = nullptr;
}

void Fiber::Yield()
{
    State &state = *CurrentFiber->F;
    StartSwitch(&state.fakeStack, state.resumerStack, state.resumerStackBytes);
    ::swapcontext(&state.context, &state.resumer);
    FinishSwitch(state.fakeStack, &state.resumerStack, &state.resumerStackBytes);
}

bool Fiber::Finished() const
{
    return F->finished;
}

std::exception_ptr Fiber::Failure() const
{
    return F->failure;
}

Fiber *Fiber::Current()
{
    return CurrentFiber;
}

} // namespace zkt
