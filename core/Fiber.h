#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace zkt {

// A function run on a stack of its own that takes turns with the code that
// resumes it: Resume runs the body until it yields or ends, Yield (inside the
// body) goes back to the Resume. Many fibers on one thread can each wait for
// their own work without a thread apiece, and one wake-up of the thread can
// serve all of them. A fiber stays on the thread that first resumed it. The
// switch itself is Boost.Context's.
//
// Nothing thrown leaves the body: the exception is kept for Failure, for the
// resuming side to rethrow where it belongs. A fiber destroyed while it is
// suspended is unwound from the Yield it waits in, so the destructors of what
// its stack holds run; a body's catch (...) around a Yield must rethrow what
// it caught there.
//
// No fiber may yield inside a catch block (while an exception is being
// handled): the runtime keeps the exceptions being handled in one list per
// thread, not per fiber, so another fiber's handler ending on the same thread
// would end the wrong one. Debug builds stop at such a Yield.
class Fiber {
  public:
    // Ample for the engine's deepest call (the answer's parsing) under the
    // sanitizers; pages are taken only as the stack reaches them.
    static constexpr std::size_t DefaultStackBytes = 1024 * 1024;

    explicit Fiber(std::function<void()> body, std::size_t stackBytes = DefaultStackBytes);
    ~Fiber();
    Fiber(const Fiber &) = delete;
    Fiber &operator=(const Fiber &) = delete;

    // Runs the body until it yields or ends; nothing once it has ended. Not
    // from inside a fiber.
    void Resume();
    bool Finished() const;
    // What the body threw; null when it returned (or has not ended).
    std::exception_ptr Failure() const;

    // Inside a fiber's body: back to the Resume that ran it.
    static void Yield();
    // The fiber whose body runs on this thread now; null outside any.
    static Fiber *Current();

  private:
    struct State;
    std::unique_ptr<State> F;
};

} // namespace zkt
