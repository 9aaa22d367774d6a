#include "host/nesting_guard.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace kx::host {

namespace {

// Room left unused for what runs after a refusal (laying out the error,
// unwinding, host code called on the way): a quarter of the stack, at most 1 MiB.
constexpr std::uintptr_t kMaxStackReserve = std::uintptr_t{1} << 20;

// The lowest address of the current thread's stack plus the reserve, or 0
// when the stack's extent is unknown. A fixed property of the thread, read
// once per thread.
std::uintptr_t stack_limit() {
#if defined(__linux__)
    thread_local const std::uintptr_t limit = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
        void* addr = nullptr;
        std::size_t size = 0;
        const int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0 || addr == nullptr) return std::uintptr_t{0};
        const std::uintptr_t reserve = std::min<std::uintptr_t>(kMaxStackReserve, size / 4);
        return reinterpret_cast<std::uintptr_t>(addr) + reserve;
    }();
    return limit;
#else
    return 0;
#endif
}

}  // namespace

bool stack_has_room() {
    const std::uintptr_t limit = stack_limit();
    if (limit == 0) return true;
    // The frame address, not a local's: under AddressSanitizer's detection of
    // use after return, locals live in frames allocated off the stack.
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > limit;
}

}  // namespace kx::host
