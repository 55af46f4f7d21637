#include "core/Fiber.h"

#include "core/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
#include <sanitizer/asan_interface.h>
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

// Frames that ended on a stack leave their marks with the sanitizer; a new
// stack at the same address must start without them.
void ForgetStackFrames([[maybe_unused]] void *stack, [[maybe_unused]] std::size_t bytes)
{
#ifdef ZKT_FIBER_ASAN
    __asan_unpoison_memory_region(stack, bytes);
#endif
}

thread_local Fiber *CurrentFiber = nullptr;

#if defined(__x86_64__)

// Saves the callee-saved registers and the floating-point control words on
// the stack being left, stores its stack pointer in *save and resumes the
// stack at load. swapcontext does the same with a system call for the signal
// mask, two for every request of a load run, which has no use for it.
extern "C" void ZktSwitchStack(void **save, void *load);
asm(R"(
    .text
    .p2align 4
    .globl ZktSwitchStack
    .hidden ZktSwitchStack
    .type ZktSwitchStack, @function
ZktSwitchStack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    fnstcw (%rsp)
    stmxcsr 8(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    fldcw (%rsp)
    ldmxcsr 8(%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size ZktSwitchStack, .-ZktSwitchStack
)");

struct Context {
    void *stackPointer = nullptr;
};

// A stack whose first switch returns into entry, as if entry had been called
// (its frame chain ends there: no return address, no frame above).
void PrepareContext(Context &context, char *stack, std::size_t bytes, void (*entry)())
{
    auto *top = reinterpret_cast<std::uintptr_t *>(reinterpret_cast<std::uintptr_t>(stack + bytes) &
                                                   ~std::uintptr_t{15});
    std::uintptr_t *frame = top - 10;
    frame[0] = 0x037F;                                  // x87 control word
    frame[1] = 0x1F80;                                  // MXCSR
    std::fill(frame + 2, frame + 8, std::uintptr_t{0}); // r15 r14 r13 r12 rbx rbp
    frame[8] = reinterpret_cast<std::uintptr_t>(entry);
    frame[9] = 0;
    context.stackPointer = frame;
}

void SwitchContext(Context &from, const Context &to)
{
    ZktSwitchStack(&from.stackPointer, to.stackPointer);
}

#else

struct Context {
    ucontext_t context{};
};

void PrepareContext(Context &context, char *stack, std::size_t bytes, void (*entry)())
{
    ::getcontext(&context.context);
    context.context.uc_stack.ss_sp = stack;
    context.context.uc_stack.ss_size = bytes;
    context.context.uc_link = nullptr;
    ::makecontext(&context.context, entry, 0);
}

void SwitchContext(Context &from, const Context &to)
{
    ::swapcontext(&from.context, &to.context);
}

#endif

} // namespace

struct Fiber::State {
    std::function<void()> body;
    void *mapping = MAP_FAILED;
    std::size_t mappedBytes = 0;
    char *stack = nullptr; // the usable part, above the guard page
    std::size_t stackBytes = 0;
    Context context;
    Context resumer;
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
    ForgetStackFrames(F->stack, F->stackBytes);
}

Fiber::~Fiber()
{
    ForgetStackFrames(F->stack, F->stackBytes);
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
    Context ended;
    SwitchContext(ended, state.resumer);
    __builtin_unreachable();
}

void Fiber::Resume()
{
    State &state = *F;
    if (state.finished)
        return;
    if (!state.started) {
        PrepareContext(state.context, state.stack, state.stackBytes, &Fiber::Enter);
        state.started = true;
    }
    CurrentFiber = this;
    void *fakeStack = nullptr;
    StartSwitch(&fakeStack, state.stack, state.stackBytes);
    SwitchContext(state.resumer, state.context);
    FinishSwitch(fakeStack, nullptr, nullptr);
    CurrentFiber = nullptr;
}

void Fiber::Yield()
{
    State &state = *CurrentFiber->F;
    StartSwitch(&state.fakeStack, state.resumerStack, state.resumerStackBytes);
    SwitchContext(state.context, state.resumer);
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
