#include "host/exception_marks.hpp"

#include <cstdlib>
#include <memory>
#include <new>

namespace kx::host {

namespace {

struct Entry {
    PyObject* exception;  // a strong reference
    unsigned char marks;
};

// The marks of the thread, oldest first: those of the outermost call first,
// those of the innermost one last. Plain data, so that the thread's copy needs
// no making; the storage is given back whenever the thread's outermost call
// ends.
thread_local Entry* t_entries = nullptr;
thread_local std::size_t t_count = 0;
thread_local std::size_t t_capacity = 0;
// The calls under way in the thread, and the first mark of the innermost one.
thread_local std::size_t t_depth = 0;
thread_local std::size_t t_scope_begin = 0;
// How many marks the thread may hold before those that nobody else holds any
// more are given up.
thread_local std::size_t t_prune_at = 0;

constexpr std::size_t kFirstCapacity = 8;
constexpr std::size_t kFirstPruneAt = 32;
// The exceptions of a chain looked at, at most, for the marks a call keeps.
constexpr std::size_t kChainLooked = 64;

void grow() {
    const std::size_t capacity = t_capacity == 0 ? kFirstCapacity : 2 * t_capacity;
    auto* entries = static_cast<Entry*>(std::realloc(t_entries, capacity * sizeof(Entry)));
    if (entries == nullptr) throw std::bad_alloc();
    t_entries = entries;
    t_capacity = capacity;
}

// Gives up the marks of [from, t_count) for which `keep(exception)` is false:
// the table is whole again before their references are dropped, since
// dropping an exception can run the model's code (a finalizer of what its
// frames hold), which may call into the core and make marks. Runs with no
// exception set. When no room is left to hold them meanwhile, they are kept,
// to be given up with the call around this one.
template <class Keep>
void give_up(std::size_t from, Keep keep) noexcept {
    std::size_t kept = from;
    std::size_t dropping = 0;
    for (std::size_t i = from; i < t_count; ++i)
        if (!keep(t_entries[i].exception)) ++dropping;
    if (dropping == 0) return;
    std::unique_ptr<PyObject*[]> dropped(new (std::nothrow) PyObject*[dropping]);
    if (!dropped) return;
    std::size_t d = 0;
    for (std::size_t i = from; i < t_count; ++i) {
        if (keep(t_entries[i].exception))
            t_entries[kept++] = t_entries[i];
        else
            dropped[d++] = t_entries[i].exception;
    }
    t_count = kept;
    for (std::size_t i = 0; i < d; ++i) Py_DECREF(dropped[i]);
}

// Gives up the marks of the innermost call that nobody else holds: none can
// be asked about any more.
void prune() noexcept {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    give_up(t_scope_begin, [](PyObject* exception) { return Py_REFCNT(exception) > 1; });
    PyErr_Restore(type, value, trace);
    t_prune_at = t_count < kFirstPruneAt / 2 ? kFirstPruneAt : 2 * t_count;
}

// The exceptions of the chain of `exception` (its causes and contexts, and
// theirs), itself included, at most kChainLooked of them; how many.
std::size_t chain_of(PyObject* exception, PyObject** chain) {
    std::size_t size = 0;
    auto add = [&](PyObject* e) {
        if (e == nullptr || size == kChainLooked) return;
        for (std::size_t i = 0; i < size; ++i)
            if (chain[i] == e) return;
        chain[size++] = e;
    };
    add(exception);
    for (std::size_t i = 0; i < size; ++i) {
        // Borrowed: each is held by the exception before it in the chain.
        PyObject* cause = PyException_GetCause(chain[i]);
        PyObject* context = PyException_GetContext(chain[i]);
        add(cause);
        add(context);
        Py_XDECREF(cause);
        Py_XDECREF(context);
    }
    return size;
}

}  // namespace

void mark(PyObject* exception, Mark mark) {
    if (exception == nullptr) return;
    const auto bit = static_cast<unsigned char>(mark);
    for (std::size_t i = t_count; i-- > 0;) {
        if (t_entries[i].exception == exception) {
            t_entries[i].marks |= bit;
            return;
        }
    }
    if (t_count == t_capacity) grow();
    t_entries[t_count++] = Entry{Py_NewRef(exception), bit};
    if (t_prune_at == 0) t_prune_at = kFirstPruneAt;
    if (t_count >= t_prune_at) prune();
}

bool has_mark(PyObject* exception, Mark mark) noexcept {
    const auto bit = static_cast<unsigned char>(mark);
    for (std::size_t i = t_count; i-- > 0;)
        if (t_entries[i].exception == exception) return (t_entries[i].marks & bit) != 0;
    return false;
}

MarkScope::MarkScope() noexcept : begin_(t_count), outer_begin_(t_scope_begin) {
    t_scope_begin = t_count;
    ++t_depth;
}

MarkScope::~MarkScope() {
    --t_depth;
    t_scope_begin = outer_begin_;
    const bool outermost = t_depth == 0;
    const std::size_t from = outermost ? 0 : begin_;
    if (t_count > from) {
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        PyErr_Fetch(&type, &value, &trace);
        PyObject* chain[kChainLooked];
        const std::size_t size =
            !outermost && value != nullptr && PyExceptionInstance_Check(value) ? chain_of(value, chain) : 0;
        give_up(from, [&](PyObject* exception) {
            for (std::size_t i = 0; i < size; ++i)
                if (chain[i] == exception) return true;
            return false;
        });
        PyErr_Restore(type, value, trace);
    }
    if (outermost && t_count == 0 && t_entries != nullptr) {
        std::free(t_entries);
        t_entries = nullptr;
        t_capacity = 0;
        t_prune_at = 0;
    }
}

}  // namespace kx::host
