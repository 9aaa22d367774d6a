#include "bindings/entry_guard.hpp"

#include "host/host.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/driver/process_end.hpp"

#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace kx::bind {

namespace {

// nanobind calls a function through one of a few vectorcall functions, makes
// objects through one, and frees them through one: each original takes a slot
// here, and the guarded function of that slot calls it.
constexpr std::size_t kSlots = 8;
std::array<vectorcallfunc, kSlots> g_original_calls{};
std::array<destructor, kSlots> g_original_deallocs{};

PyObject* call_guarded(vectorcallfunc original, PyObject* callable, PyObject* const* args, std::size_t nargsf,
                       PyObject* kwnames) {
    std::optional<CallUnderWay> under_way;
    try {
        under_way.emplace();
    } catch (nb::python_error& refused) {
        refused.restore();
        return nullptr;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    }
    // Ended with what the call returns, its exception set if it raised.
    const host::MarkScope marks;
    return original(callable, args, nargsf, kwnames);
}

template <std::size_t I>
PyObject* guarded_call(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return call_guarded(g_original_calls[I], callable, args, nargsf, kwnames);
}

template <std::size_t I>
void guarded_dealloc(PyObject* self) {
    CallUnderWay under_way(/*refusable=*/false);
    const host::MarkScope marks;
    g_original_deallocs[I](self);
}

constexpr std::array<vectorcallfunc, kSlots> kGuardedCalls = [] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<vectorcallfunc, kSlots>{&guarded_call<I>...};
    }(std::make_index_sequence<kSlots>());
}();

constexpr std::array<destructor, kSlots> kGuardedDeallocs = [] {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<destructor, kSlots>{&guarded_dealloc<I>...};
    }(std::make_index_sequence<kSlots>());
}();

// The guarded stand-in for `original`, which takes a slot of `originals` the
// first time it is met.
template <class Fn>
Fn guarded(Fn original, std::array<Fn, kSlots>& originals, const std::array<Fn, kSlots>& guards) {
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (guards[i] == original) return original;  // guarded already
        if (originals[i] == original) return guards[i];
        if (originals[i] == nullptr) {
            originals[i] = original;
            return guards[i];
        }
    }
    host::raise_assertion_error(diag_text<Diag::too_many_kinds_of_entry>());
}

bool has_type_name(PyObject* object, const char* name) { return std::strcmp(Py_TYPE(object)->tp_name, name) == 0; }

// What is walked: the extension's name, and the modules and classes met; and
// how many entries of each kind were put behind the guard.
struct Walk {
    std::string root_name;
    std::unordered_set<PyObject*> met;
    std::size_t functions = 0;
    std::size_t methods = 0;
    std::size_t constructors = 0;
    std::size_t deallocations = 0;
};

void guard(PyObject* object, Walk& walk);

// Whether `function` is now called through the guard.
bool guard_function(PyObject* function) {
    PyTypeObject* type = Py_TYPE(function);
    if (!PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL) || type->tp_vectorcall_offset <= 0) return false;
    auto* call = reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(function) + type->tp_vectorcall_offset);
    if (*call == nullptr) return false;
    *call = guarded(*call, g_original_calls, kGuardedCalls);
    return true;
}

void guard_class(PyTypeObject* type, Walk& walk) {
    if (type->tp_vectorcall != nullptr) {
        type->tp_vectorcall = guarded(type->tp_vectorcall, g_original_calls, kGuardedCalls);
        ++walk.constructors;
    }
    if (type->tp_dealloc != nullptr) {
        type->tp_dealloc = guarded(type->tp_dealloc, g_original_deallocs, kGuardedDeallocs);
        ++walk.deallocations;
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t at = 0;
    while (PyDict_Next(type->tp_dict, &at, &key, &value)) guard(value, walk);
}

void guard_attribute(PyObject* holder, const char* name, Walk& walk) {
    nb::object value = nb::steal(PyObject_GetAttrString(holder, name));
    if (!value.is_valid()) {
        PyErr_Clear();
        return;
    }
    guard(value.ptr(), walk);
}

void guard(PyObject* object, Walk& walk) {
    if (has_type_name(object, "nanobind.nb_func")) {
        walk.functions += guard_function(object) ? 1 : 0;
    } else if (has_type_name(object, "nanobind.nb_method")) {
        walk.methods += guard_function(object) ? 1 : 0;
    } else if (PyObject_TypeCheck(object, &PyProperty_Type)) {
        for (const char* accessor : {"fget", "fset", "fdel"}) guard_attribute(object, accessor, walk);
    } else if (PyObject_TypeCheck(object, &PyStaticMethod_Type) || PyObject_TypeCheck(object, &PyClassMethod_Type)) {
        guard_attribute(object, "__func__", walk);
    } else if (PyType_Check(object) && nb::type_check(object)) {
        if (walk.met.insert(object).second) guard_class(reinterpret_cast<PyTypeObject*>(object), walk);
    } else if (PyModule_Check(object) && walk.met.insert(object).second) {
        const char* name = PyModule_GetName(object);
        if (name == nullptr) {
            PyErr_Clear();
            return;
        }
        const std::string& root = walk.root_name;
        if (std::strncmp(name, root.c_str(), root.size()) != 0 || name[root.size()] != '.') return;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t at = 0;
        PyObject* names = PyModule_GetDict(object);
        while (PyDict_Next(names, &at, &key, &value)) guard(value, walk);
    }
}

}  // namespace

void guard_every_entry(nb::module_& root) {
    const char* root_name = PyModule_GetName(root.ptr());
    if (root_name == nullptr) throw nb::python_error();
    Walk walk{root_name, {root.ptr()}};
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t at = 0;
    PyObject* names = PyModule_GetDict(root.ptr());
    while (PyDict_Next(names, &at, &key, &value)) guard(value, walk);
    // The walk knows nanobind's objects by their type names and call slots: a
    // nanobind that named or called them otherwise would leave every entry of
    // that kind unguarded, and a thread in such a call would abort the
    // process at its exit. Such a build does not load.
    for (const auto& [count, kind] : {std::pair{walk.functions, "functions"}, std::pair{walk.methods, "methods"},
                                      std::pair{walk.constructors, "constructors of classes"},
                                      std::pair{walk.deallocations, "deallocations of objects"}}) {
        if (count == 0)
            host::raise(PyExc_ImportError,
                        diag_text<Diag::entries_not_found>(kind, std::to_string(NB_VERSION_MAJOR) + "." +
                                                                     std::to_string(NB_VERSION_MINOR) + "." +
                                                                     std::to_string(NB_VERSION_PATCH)));
    }
}

}  // namespace kx::bind
