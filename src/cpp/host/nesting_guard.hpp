// Depth of nested operator expressions, counted in the host's recursion limit.
// A syntax tree nested deeper than the limit (a hand-made tree can be nested
// far deeper than any source the host's parser accepts) is refused through the
// caller's error instead of exhausting the machine stack.
#pragma once

#include "host/host.hpp"

namespace kx::host {

class NestingGuard {
public:
    // `too_deep` raises (it never returns) when fewer than kHeadroom levels
    // would remain: the refusal itself calls into the host, which needs some
    // depth of its own. The host's RecursionError is dropped in its favour.
    template <typename TooDeep>
    explicit NestingGuard(TooDeep&& too_deep) {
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
        int entered = 0;
        while (entered <= kHeadroom && Py_EnterRecursiveCall("") == 0) ++entered;
        const bool fits = entered > kHeadroom;
        for (int i = fits ? 1 : 0; i < entered; ++i) Py_LeaveRecursiveCall();
        return fits;
    }
};

}  // namespace kx::host
