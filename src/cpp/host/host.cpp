#include "host/host.hpp"
#include "host/chained_errors.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

namespace kx::host {

namespace {

// A new exception of `exc_type` with `message` (a new reference).
PyObject* new_exception(PyObject* exc_type, const std::string& message) {
    // Built with its length so a message holding a NUL character is kept whole;
    // invalid UTF-8 is replaced rather than turning the error into another one.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (!text) throw nb::python_error();
    PyObject* exc = PyObject_CallOneArg(exc_type, text);
    Py_DECREF(text);
    if (!exc) throw nb::python_error();
    return exc;
}

// Marks `exc` as the front end's own and sets it as the raised exception, with
// the exception being handled, if any, as its context; `steals` says whether
// the reference to `exc` is handed over.
void set_own(PyObject* exc, bool steals) {
    try {
        mark(exc, Mark::own);
    } catch (...) {
        if (steals) Py_DECREF(exc);
        throw;
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    if (steals) Py_DECREF(exc);
}

}  // namespace

nb::object own_exception(PyObject* exc_type, const std::string& message) {
    return nb::steal(new_exception(exc_type, message));
}

void raise_own(nb::handle exc) {
    set_own(exc.ptr(), /*steals=*/false);
    throw nb::python_error();
}

// Thrown from a frame that holds nothing to release on the way out: each
// frame with something to release that a refusal is unwound through costs
// instructions.
void raise(PyObject* exc_type, const std::string& message) {
    set_own(new_exception(exc_type, message), /*steals=*/true);
    throw nb::python_error();
}

void raise_key_error(nb::handle key) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw nb::python_error();
}

void add_note(nb::handle exc, std::string_view note) { exc.attr("add_note")(str_of(note)); }

std::vector<std::string> notes_of(nb::handle exc) {
    std::vector<std::string> notes;
    nb::object held = optional_attr(exc, KX_NAME("__notes__"));
    if (!held.is_valid() || !PyList_Check(held.ptr())) return notes;
    for (nb::handle note : held)
        if (PyUnicode_Check(note.ptr())) notes.push_back(py_str(note));
    return notes;
}

void raise_value_error_with_notes(const std::string& message, const std::vector<std::string>& notes,
                                  const nb::python_error* cause) {
    try {
        if (cause != nullptr) raise_from(PyExc_ValueError, message, *cause);
        raise_value_error(message);
    } catch (nb::python_error& e) {
        for (const std::string& note : notes) add_note(e.value(), note);
        throw;
    }
}

namespace {

// Host objects looked up by name, kept for the process lifetime (strong
// references, like the interpreter's own module table). Callers pass string
// literals, so the fast table is keyed by the addresses of the two names; the
// text table behind it finds the same object for a name spelled at another
// address, which is then remembered under that address too.
using NameKey = std::pair<const void*, const void*>;

struct NameKeyHash {
    std::size_t operator()(const NameKey& k) const noexcept {
        return std::hash<const void*>()(k.first) * 31u ^ std::hash<const void*>()(k.second);
    }
};

struct NamedObjects {
    std::unordered_map<NameKey, PyObject*, NameKeyHash> by_address;
    std::map<std::pair<std::string, std::string>, PyObject*> by_text;
};

template <typename Load>
PyObject* lookup_named(NamedObjects& table, const char* module_name, const char* attr, Load load) {
    NameKey key{module_name, attr};
    auto fast = table.by_address.find(key);
    if (fast != table.by_address.end()) return fast->second;
    auto text_key = std::make_pair(std::string(module_name), std::string(attr ? attr : ""));
    auto slow = table.by_text.find(text_key);
    PyObject* object = slow != table.by_text.end() ? slow->second : nullptr;
    PyObject* unused = nullptr;
    if (!object) {
        // Loading runs host code, during which another thread may load the
        // same name: the object kept first is the one every caller gets.
        PyObject* loaded = load();
        auto [kept, inserted] = table.by_text.emplace(std::move(text_key), loaded);
        object = kept->second;
        if (!inserted) unused = loaded;
    }
    table.by_address.emplace(key, object);
    Py_XDECREF(unused);  // last: it may run host code
    return object;
}

NamedObjects& modules_table() {
    static NamedObjects table;
    return table;
}

NamedObjects& attrs_table() {
    static NamedObjects table;
    return table;
}

}  // namespace

bool interpreter_finalizes() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

namespace {

// The modules kept at the exit: weak references, by name.
std::unordered_map<std::string, PyObject*>& modules_kept_for_the_end() {
    static auto* kept = new std::unordered_map<std::string, PyObject*>();  // lives as long as the process
    return *kept;
}

}  // namespace

void keep_the_modules_for_the_end() {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    std::unordered_map<std::string, PyObject*>& kept = modules_kept_for_the_end();
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(modules, &at, &name, &value)) {
        if (!PyUnicode_Check(name) || !PyModule_Check(value)) continue;
        const char* text = PyUnicode_AsUTF8(name);
        PyObject* weak = text != nullptr ? PyWeakref_NewRef(value, nullptr) : nullptr;
        if (weak == nullptr) {
            PyErr_Clear();
            continue;
        }
        auto [entry, added] = kept.emplace(text, weak);
        if (!added) {
            Py_DECREF(entry->second);
            entry->second = weak;
        }
    }
}

namespace {

// While the interpreter finalizes: the module `name` as sys.modules holds it,
// or as it was kept at the exit, or as Python still imports it (a finalizer
// that runs as the interpreter finalizes may import the project itself: the
// import system works until the modules are torn down); a new reference, or
// null with no exception set.
PyObject* module_as_the_interpreter_finalizes(const char* name) noexcept {
    PyObject* key = PyUnicode_FromString(name);
    PyObject* mod = key != nullptr ? PyImport_GetModule(key) : nullptr;
    Py_XDECREF(key);
    PyErr_Clear();
    if (mod != nullptr && PyModule_Check(mod)) return mod;
    Py_CLEAR(mod);
    auto kept = modules_kept_for_the_end().find(name);
    if (kept != modules_kept_for_the_end().end()) {
#if PY_VERSION_HEX >= 0x030D0000
        if (PyWeakref_GetRef(kept->second, &mod) < 0) PyErr_Clear();
#else
        mod = Py_XNewRef(PyWeakref_GetObject(kept->second));
        if (mod == Py_None) Py_CLEAR(mod);
#endif
        if (mod != nullptr) return mod;
    }
    mod = PyImport_ImportModule(name);
    PyErr_Clear();
    return mod;
}

}  // namespace

nb::handle module(const char* name) {
    return lookup_named(modules_table(), name, nullptr, [&] {
        if (interpreter_finalizes()) {
            PyObject* mod = module_as_the_interpreter_finalizes(name);
            if (mod == nullptr) raise(PyExc_RuntimeError, diag_text<Diag::module_not_loaded_before_the_end>(name));
            return mod;
        }
        PyObject* mod = PyImport_ImportModule(name);
        if (!mod) throw nb::python_error();
        return mod;
    });
}

nb::handle module_attr(const char* module_name, const char* attr) {
    return lookup_named(attrs_table(), module_name, attr, [&] {
        PyObject* value = PyObject_GetAttrString(module(module_name).ptr(), attr);
        if (!value) throw nb::python_error();
        return value;
    });
}

namespace {
// UTF-8 of a str; a text the codec refuses (a lone surrogate) is the host's UnicodeEncodeError.
std::string utf8(const nb::str& s) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (!data) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}
}  // namespace

std::string py_repr(nb::handle obj) { return utf8(nb::repr(obj)); }

std::string py_str(nb::handle obj) { return utf8(nb::str(obj)); }

std::string message_text(nb::handle obj) {
    nb::str text(obj);
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) return std::string(data, static_cast<std::size_t>(size));
    PyErr_Clear();
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!bytes.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

std::optional<std::string> optional_message_text(nb::handle obj) {
    if (absent(obj)) return std::nullopt;
    return message_text(obj);
}

bool is_dataclass(nb::handle obj) { return truthy(module_attr("dataclasses", "is_dataclass")(obj)); }

std::string type_name_of(nb::handle obj) {
    return py_str(nb::getattr(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))), "__name__"));
}

void pass_through(const nb::python_error& e) { mark(e.value().ptr(), Mark::passed_through); }

bool is_passed_through(nb::handle exception) { return has_mark(exception.ptr(), Mark::passed_through); }

bool is_passed_through(const nb::python_error& e) { return is_passed_through(e.value()); }

bool is_own(nb::handle exception) {
    return marks_of(exception.ptr()) == static_cast<unsigned>(Mark::own);
}

void run_signal_handlers() {
    if (PyErr_CheckSignals() == 0) return;
    nb::python_error raised;
    pass_through(raised);
    throw raised;
}

bool is_instance_of(const nb::python_error& e, nb::handle cls) { return e.matches(cls) && !is_passed_through(e); }

bool is_exactly(const nb::python_error& e, std::initializer_list<PyObject*> classes) {
    if (is_passed_through(e)) return false;
    PyObject* type = e.type().ptr();
    for (PyObject* cls : classes)
        if (type == cls) return true;
    return false;
}

bool is_file_unreadable(const nb::python_error& e) {
    return is_exactly(e, {PyExc_OSError, PyExc_FileNotFoundError, PyExc_NotADirectoryError, PyExc_PermissionError,
                          PyExc_IsADirectoryError});
}

bool is_host_input_error(const nb::python_error& e) {
    return is_file_unreadable(e) ||
           is_exactly(e, {PyExc_ValueError, PyExc_TypeError, PyExc_AttributeError, PyExc_KeyError, PyExc_IndexError,
                          PyExc_LookupError, PyExc_NameError, PyExc_UnboundLocalError, PyExc_SyntaxError,
                          PyExc_IndentationError, PyExc_TabError, PyExc_UnicodeError, PyExc_UnicodeDecodeError,
                          PyExc_UnicodeEncodeError, PyExc_OverflowError, PyExc_RecursionError, PyExc_MemoryError,
                          PyExc_ImportError, PyExc_ModuleNotFoundError});
}

bool is_own_refusal(const nb::python_error& e) { return e.matches(PyExc_ValueError) && is_own(e.value()); }

bool is_refusal(const nb::python_error& e) {
    auto refusal = [](PyObject* exc) {
        return Py_TYPE(exc) == reinterpret_cast<PyTypeObject*>(PyExc_ValueError) && is_own(nb::handle(exc));
    };
    if (!refusal(e.value().ptr())) return false;
    // Along the causes (a chain the model's code may have made to loop ends
    // the walk at a refusal already seen).
    std::vector<PyObject*> seen;
    nb::object cause = nb::steal(PyException_GetCause(e.value().ptr()));
    while (cause.is_valid() && !cause.is_none()) {
        if (!refusal(cause.ptr())) return false;
        if (std::find(seen.begin(), seen.end(), cause.ptr()) != seen.end()) break;
        seen.push_back(cause.ptr());
        cause = nb::steal(PyException_GetCause(cause.ptr()));
    }
    return true;
}

bool truthy(nb::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

std::int64_t to_int64(nb::handle obj, std::string_view what) {
    if (!PyLong_Check(obj.ptr()))
        raise_type_error(diag_text<Diag::argument_not_int>(what, py_repr(obj)));
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
    if (overflow != 0) raise_value_error(diag_text<Diag::argument_outside_int64>(what, py_repr(obj)));
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<std::int64_t>(v);
}

std::vector<nb::object> objects_of(nb::handle iterable) {
    std::vector<nb::object> out;
    if (absent(iterable)) return out;
    for (nb::handle item : iterable) out.push_back(nb::borrow(item));
    return out;
}

nb::object get_item(nb::handle mapping, const char* key) {
    nb::str k(key);
    PyObject* v = PyObject_GetItem(mapping.ptr(), k.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::object get_optional(nb::handle mapping, const char* key) {
    nb::str k(key);
    if (PyDict_Check(mapping.ptr())) {
        PyObject* v = PyDict_GetItemWithError(mapping.ptr(), k.ptr());
        if (!v) {
            if (PyErr_Occurred()) throw nb::python_error();
            return nb::object();
        }
        return nb::borrow(v);
    }
    int has = PySequence_Contains(mapping.ptr(), k.ptr());
    if (has < 0) throw nb::python_error();
    if (!has) return nb::object();
    return get_item(mapping, key);
}

// ---- exception marks (exception_marks.hpp)

namespace marks_detail {

thread_local constinit ThreadMarks t_marks{};

}  // namespace marks_detail

namespace {

using marks_detail::Entry;
using marks_detail::ThreadMarks;
using marks_detail::t_marks;

// How many marks all threads hold: a question asked in every fallback is
// answered without the thread's own marks while none is held anywhere.
std::atomic<std::size_t> g_marks_held{0};

constexpr std::size_t kFirstPruneAt = 32;
// The exceptions of a chain looked at, at most, for the marks a call keeps.
constexpr std::size_t kChainLooked = 64;

Entry* entries_of(ThreadMarks& t) { return t.entries != nullptr ? t.entries : t.own; }

void grow(ThreadMarks& t) {
    const std::size_t capacity = 2 * (t.entries != nullptr ? t.capacity : marks_detail::kInline);
    auto* entries = static_cast<Entry*>(std::realloc(t.entries, capacity * sizeof(Entry)));
    if (entries == nullptr) throw std::bad_alloc();
    if (t.entries == nullptr) std::copy(t.own, t.own + t.count, entries);
    t.entries = entries;
    t.capacity = capacity;
}

// Gives up the marks of [from, count) for which `keep(exception)` is false:
// the table is whole again before their references are dropped, since
// dropping an exception can run the model's code (a finalizer of what its
// frames hold), which may call into the core and make marks. Runs with no
// exception set. When no room is left to hold them meanwhile, they are kept,
// to be given up with the call around this one.
template <class Keep>
void give_up(ThreadMarks& t, std::size_t from, Keep keep) noexcept {
    Entry* entries = entries_of(t);
    std::size_t dropping = 0;
    for (std::size_t i = from; i < t.count; ++i)
        if (!keep(entries[i].exception)) ++dropping;
    if (dropping == 0) return;
    constexpr std::size_t kAtHand = 16;
    PyObject* at_hand[kAtHand];
    std::unique_ptr<PyObject*[]> allocated;
    PyObject** dropped = at_hand;
    if (dropping > kAtHand) {
        allocated.reset(new (std::nothrow) PyObject*[dropping]);
        if (!allocated) return;
        dropped = allocated.get();
    }
    std::size_t kept = from;
    std::size_t d = 0;
    for (std::size_t i = from; i < t.count; ++i) {
        if (keep(entries[i].exception))
            entries[kept++] = entries[i];
        else
            dropped[d++] = entries[i].exception;
    }
    t.count = kept;
    g_marks_held.fetch_sub(d, std::memory_order_relaxed);
    for (std::size_t i = 0; i < d; ++i) Py_DECREF(dropped[i]);
}

// Gives up the marks that nobody else holds: none can be asked about any
// more.
void prune(ThreadMarks& t) noexcept {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    give_up(t, 0, [](PyObject* exception) { return Py_REFCNT(exception) > 1; });
    PyErr_Restore(type, value, trace);
    t.prune_at = t.count < kFirstPruneAt / 2 ? kFirstPruneAt : 2 * t.count;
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
    ThreadMarks& t = t_marks;
    const auto bit = static_cast<unsigned char>(mark);
    Entry* entries = entries_of(t);
    for (std::size_t i = t.count; i-- > 0;) {
        if (entries[i].exception == exception) {
            entries[i].marks |= bit;
            return;
        }
    }
    if (t.count == (t.entries != nullptr ? t.capacity : marks_detail::kInline)) grow(t);
    entries_of(t)[t.count++] = Entry{Py_NewRef(exception), bit};
    g_marks_held.fetch_add(1, std::memory_order_relaxed);
    if (t.prune_at == 0) t.prune_at = kFirstPruneAt;
    if (t.count >= t.prune_at) prune(t);
}

unsigned marks_of(PyObject* exception) noexcept {
    if (g_marks_held.load(std::memory_order_relaxed) == 0) return 0;
    ThreadMarks& t = t_marks;
    const Entry* entries = entries_of(t);
    for (std::size_t i = t.count; i-- > 0;)
        if (entries[i].exception == exception) return entries[i].marks;
    return 0;
}

void marks_detail::end_call(ThreadMarks& t, std::size_t from, bool outermost) noexcept {
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyObject* chain[kChainLooked];
    const std::size_t size =
        !outermost && value != nullptr && PyExceptionInstance_Check(value) ? chain_of(value, chain) : 0;
    give_up(t, from, [&](PyObject* exception) {
        for (std::size_t i = 0; i < size; ++i)
            if (chain[i] == exception) return true;
        return false;
    });
    PyErr_Restore(type, value, trace);
    // The storage from the heap goes back once the thread holds no mark.
    if (outermost && t.count == 0 && t.entries != nullptr) {
        std::free(t.entries);
        t.entries = nullptr;
        t.capacity = 0;
        t.prune_at = 0;
    }
}

}  // namespace kx::host
