#include "core/Fiber.h"

#include "core/Error.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>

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

namespace context = boost::context;

namespace {

// AddressSanitizer keeps its own idea of the stack a thread runs on; each
// switch tells it where the next one is, or it reports the other stack's
// frames as overflows. Boost.Context's fast switch leaves that to its caller.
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

struct StackArea {
    void *bottom = nullptr;
    std::size_t bytes = 0;
};

// Boost's stack with a guard page below it, whose pages are taken only as the
// stack reaches them; it tells where it lies, for the sanitizer's switches.
class GuardedStack {
  public:
    GuardedStack(std::size_t bytes, StackArea &area) : FStack(bytes), FArea(&area) {}

    context::stack_context allocate()
    {
        context::stack_context stack;
        try {
            stack = FStack.allocate();
        } catch (const std::bad_alloc &) {
            throw Error(std::string("Cannot make a stack for a fiber: ") + std::strerror(errno));
        }
        FArea->bottom = static_cast<char *>(stack.sp) - stack.size;
        FArea->bytes = stack.size;
        ForgetStackFrames(FArea->bottom, FArea->bytes);
        return stack;
    }

    void deallocate(context::stack_context &stack) noexcept
    {
        ForgetStackFrames(static_cast<char *>(stack.sp) - stack.size, stack.size);
        FStack.deallocate(stack);
    }

  private:
    context::protected_fixedsize_stack FStack;
    StackArea *FArea;
};

} // namespace

struct Fiber::State {
    std::function<void()> body;
    StackArea stack;
    // Held by the resuming side while the fiber is suspended, and by the
    // fiber while it runs: whichever waits.
    context::fiber fiber;
    context::fiber resumer;
    bool started = false;
    bool finished = false;
    std::exception_ptr failure;
#ifndef NDEBUG
    // The exception the resuming side handles, if any: the fiber's own
    // Yield must see no other.
    std::exception_ptr handledAtResume;
#endif
    // The resuming side's stack, as the sanitizer knows it, and the fiber's
    // own fake frames while it is switched out.
    const void *resumerStack = nullptr;
    std::size_t resumerStackBytes = 0;
    void *fakeStack = nullptr;
};

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes) : F(std::make_unique<State>())
{
    F->body = std::move(body);
    State &state = *F;
    F->fiber = context::fiber(
        std::allocator_arg, GuardedStack(stackBytes, F->stack), [&state](context::fiber &&resumer) {
            state.resumer = std::move(resumer);
            FinishSwitch(nullptr, &state.resumerStack, &state.resumerStackBytes);
            try {
                if (state.body)
                    state.body();
            } catch (const context::detail::forced_unwind &) {
                // Destroyed at a Yield: the unwinding goes back to the
                // destructor, which the sanitizer must hear of first.
                FinishSwitch(state.fakeStack, &state.resumerStack, &state.resumerStackBytes);
                StartSwitch(nullptr, state.resumerStack, state.resumerStackBytes);
                throw;
            } catch (...) {
                state.failure = std::current_exception();
            }
            state.body = nullptr;
            state.finished = true;
            // Null: this stack is left for good, the sanitizer may forget its frames.
            StartSwitch(nullptr, state.resumerStack, state.resumerStackBytes);
            return std::move(state.resumer);
        });
}

Fiber::~Fiber()
{
    if (!F->fiber)
        return;
    if (!F->started) {
        // Boost would unwind it before our side of the switch runs: it ends
        // at once instead, its body never called.
        F->body = nullptr;
        Resume();
        return;
    }
    CurrentFiber = this;
    void *fakeStack = nullptr;
    StartSwitch(&fakeStack, F->stack.bottom, F->stack.bytes);
    F->fiber = {};
    FinishSwitch(fakeStack, nullptr, nullptr);
    CurrentFiber = nullptr;
}

void Fiber::Resume()
{
    State &state = *F;
    if (state.finished)
        return;
    state.started = true;
    CurrentFiber = this;
#ifndef NDEBUG
    state.handledAtResume = std::current_exception();
#endif
    void *fakeStack = nullptr;
    StartSwitch(&fakeStack, state.stack.bottom, state.stack.bytes);
    state.fiber = std::move(state.fiber).resume();
    FinishSwitch(fakeStack, nullptr, nullptr);
    CurrentFiber = nullptr;
}

void Fiber::Yield()
{
    State &state = *CurrentFiber->F;
    assert(std::current_exception() == state.handledAtResume &&
           "no fiber may yield inside a catch block");
    StartSwitch(&state.fakeStack, state.resumerStack, state.resumerStackBytes);
    state.resumer = std::move(state.resumer).resume();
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
