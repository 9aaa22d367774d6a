// Depth of nested operator expressions. A syntax tree nested deeper than the
// host's recursion limit, or deep enough to come near the end of the thread's
// machine stack (a hand-made tree can be nested far deeper than any source the
// host's parser accepts), is refused through the caller's error instead of
// overflowing the stack.
#pragma once

#include "host/host.hpp"

namespace kx::host {

// Whether the current thread's machine stack still has a comfortable reserve
// below this point (true when the stack's extent is unknown).
bool stack_has_room();

class NestingGuard {
public:
    // `too_deep` raises (it never returns) when the stack is nearly used up or
    // fewer than kHeadroom levels of the host's recursion limit would remain:
    // the refusal itself calls into the host, which needs some depth of its
    // own. The host's RecursionError is dropped in favour of that error.
    template <typename TooDeep>
    explicit NestingGuard(TooDeep&& too_deep) {
        if (!stack_has_room()) too_deep();
        if (!enter_with_headroom()) {
            PyErr_Clear();
            too_deep();
        }
    }
    ~NestingGuard() {
        Py_LeaveRecursiveCall();
#if PY_VERSION_HEX >= 0x030C0000
        --held_;
#endif
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static constexpr int kHeadroom = 50;
#if PY_VERSION_HEX >= 0x030C0000
    // Levels entered by the guards alive on this thread.
    static inline thread_local int held_ = 0;
#endif

    // Enters one level when kHeadroom more would still fit; false (no level
    // entered, perhaps with the host's error set) otherwise.
    static bool enter_with_headroom() {
#if PY_VERSION_HEX >= 0x030C0000
        // The host counts Python frames apart from its C recursion here, so a
        // nesting guard would never meet the recursion limit through the
        // host's counter. The levels held by guards are counted on this thread
        // and added to the Python frames in use: one limit for both, as the
        // recursion limit means it. The host's C recursion keeps its own
        // headroom below.
        PyThreadState* ts = PyThreadState_Get();
        const int used = ts->py_recursion_limit - ts->py_recursion_remaining + held_;
        if (used + kHeadroom >= ts->py_recursion_limit) return false;
#if PY_VERSION_HEX < 0x030E0000
        // The C levels left are in the thread state too.
        if (ts->c_recursion_remaining <= kHeadroom) return false;
        if (Py_EnterRecursiveCall("") != 0) return false;
#else
        if (!enter_with_c_headroom()) return false;
#endif
        ++held_;
        return true;
#else
#if PY_VERSION_HEX >= 0x030B0000
        // The host counts the levels left in the thread state: kHeadroom + 1
        // entries succeed exactly when more than kHeadroom levels remain (outside
        // the host's own recovery from a RecursionError, which counts on below
        // zero and is left to the general road).
        PyThreadState* ts = PyThreadState_Get();
        if (ts->recursion_headroom == 0) {
            if (ts->recursion_remaining <= kHeadroom) return false;
            return Py_EnterRecursiveCall("") == 0;
        }
#endif
        return enter_with_c_headroom();
#endif
    }

    // Enters one level of the host's recursion counter when kHeadroom more
    // would still succeed; false otherwise, with nothing entered.
    [[maybe_unused]] static bool enter_with_c_headroom() {
        int entered = 0;
        while (entered <= kHeadroom && Py_EnterRecursiveCall("") == 0) ++entered;
        const bool fits = entered > kHeadroom;
        for (int i = fits ? 1 : 0; i < entered; ++i) Py_LeaveRecursiveCall();
        return fits;
    }
};

}  // namespace kx::host
