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
    ~NestingGuard() { Py_LeaveRecursiveCall(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static constexpr int kHeadroom = 50;

    // Enters one level when kHeadroom more would still fit; false (with the
    // host's error set and no level entered) otherwise.
    static bool enter_with_headroom() {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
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
        int entered = 0;
        while (entered <= kHeadroom && Py_EnterRecursiveCall("") == 0) ++entered;
        const bool fits = entered > kHeadroom;
        for (int i = fits ? 1 : 0; i < entered; ++i) Py_LeaveRecursiveCall();
        return fits;
    }
};

}  // namespace kx::host
