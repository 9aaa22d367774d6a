// What the process builds once, on its first use, and keeps for its life: the
// built-in function table, the table of syntax-node classes, the function
// reader's node classes, the library directories, interned names.
//
// Any thread may be the first to ask, and a build may run host code, during
// which the interpreter lock passes to other threads. A C++ guarded static
// cannot hold such a build: a second thread would wait on the static's guard
// while holding the interpreter lock that the first thread needs to finish.
// Here the interpreter lock is the guard: the state is read and changed only
// under it, and a thread that finds the build under way in another thread
// waits for it without the lock, then looks again. A build that fails (an
// interrupt, a host error) leaves nothing behind, and a later call builds
// again. A build begun before the process was forked, in a thread the child
// does not have, counts as not begun in the child. The thread that builds
// asking for the same object again is a broken invariant (AssertionError).
//
// Once built, getting the object costs one acquire load of a pointer:
//   static constinit BuiltOnce<Table> g_table{"table of things"};
//   const Table& t = *g_table.get([] { return new Table(...); });
#pragma once

#include <atomic>
#include <cstdint>

namespace kx::host {

// The state of one object built on first use; BuiltOnce gives it a type.
class FirstUse {
public:
    // `what` names the object in the error raised when its builder asks for it.
    explicit constexpr FirstUse(const char* what) : what_(what) {}
    FirstUse(const FirstUse&) = delete;
    FirstUse& operator=(const FirstUse&) = delete;

    // The object, or null while it is not built.
    void* built() const noexcept { return built_.load(std::memory_order_acquire); }

    // The object, built by build(context) unless another thread has built it
    // or is building it (then waited for). Called with the interpreter lock
    // held; `build` returns a new object (never null) that is kept for the
    // life of the process, or throws. An interrupt that arrives while the
    // thread waits ends the wait with the KeyboardInterrupt.
    void* get(void* (*build)(void*), void* context);

private:
    std::atomic<void*> built_{nullptr};
    const char* what_;
    // Under the interpreter lock: whether a build runs, in which thread, and
    // in which process of a chain of forks it began.
    bool building_ = false;
    unsigned long builder_ = 0;
    std::uint64_t builder_forks_ = 0;
};

template <typename T>
class BuiltOnce {
public:
    explicit constexpr BuiltOnce(const char* what) : state_(what) {}

    // The object, built by build() (which returns a new T*) on the first call.
    template <typename Build>
    T* get(Build&& build) {
        if (void* p = state_.built()) [[likely]]
            return static_cast<T*>(p);
        return build_or_wait(build);
    }

private:
    template <typename Build>
    T* build_or_wait(Build& build) {
        auto made = [&build]() -> void* { return static_cast<T*>(build()); };
        using Made = decltype(made);
        return static_cast<T*>(state_.get([](void* m) { return (*static_cast<Made*>(m))(); }, &made));
    }

    FirstUse state_;
};

}  // namespace kx::host
