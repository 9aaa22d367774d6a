// Each bindings file registers the Python modules it fills with a static
// KX_BINDINGS(...) block; the extension's init runs them in name order, so
// adding a module never touches a shared list.
#pragma once

#include <nanobind/nanobind.h>

#include "host/exception_marks.hpp"
#include "host/result_temps_cast.hpp"
#include "interpreter/driver/process_end.hpp"

namespace nb = nanobind;

namespace kx::bind {

using BindFn = void (*)(nb::module_& root);

struct Registrar {
    Registrar(const char* name, BindFn fn);
};

void run_all(nb::module_& root);

// The submodule `dotted` ("type_utils", "statements.statement_compiler") of root,
// created on first use.
nb::module_ submodule(nb::module_& root, const char* dotted);

// ---- cyclic garbage collection of bound classes ------------------------------------------------
// A bound object that holds host objects (registries hold functions and
// classes, whose modules often hold the program) takes part in collection:
// T visits what it holds with traverse(visit, arg) and drops it with
// clear_references(). The instance dictionary of a class bound with dynamic
// attributes is visited and cleared too.

inline PyObject** instance_dict(PyObject* self) {
    const Py_ssize_t offset = Py_TYPE(self)->tp_dictoffset;
    return offset > 0 ? reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + offset) : nullptr;
}

template <class T>
int gc_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (PyObject** dict = instance_dict(self)) Py_VISIT(*dict);
    if (!nb::inst_ready(self)) return 0;
    return nb::inst_ptr<T>(self)->traverse(visit, arg);
}

template <class T>
int gc_clear(PyObject* self) {
    // Clearing drops host objects, whose finalizers run Python code.
    CallUnderWay under_way(/*refusable=*/false);
    const host::MarkScope marks;
    if (PyObject** dict = instance_dict(self)) Py_CLEAR(*dict);
    if (nb::inst_ready(self)) nb::inst_ptr<T>(self)->clear_references();
    return 0;
}

// The slots to pass as nb::type_slots(gc_slots<T>()).
template <class T>
const PyType_Slot* gc_slots() {
    static const PyType_Slot slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&gc_traverse<T>)},
                                        {Py_tp_clear, reinterpret_cast<void*>(&gc_clear<T>)},
                                        {0, nullptr}};
    return slots;
}

}  // namespace kx::bind

#define KX_BIND_CONCAT2(a, b) a##b
#define KX_BIND_CONCAT(a, b) KX_BIND_CONCAT2(a, b)
#define KX_BINDINGS(name) KX_BINDINGS_AT(name, __COUNTER__)
#define KX_BINDINGS_AT(name, n)                                                             \
    static void KX_BIND_CONCAT(kx_bind_fn_, n)(nb::module_ & root);                         \
    static ::kx::bind::Registrar KX_BIND_CONCAT(kx_bind_reg_, n)(                           \
        name, &KX_BIND_CONCAT(kx_bind_fn_, n));                                             \
    static void KX_BIND_CONCAT(kx_bind_fn_, n)([[maybe_unused]] nb::module_ & root)
