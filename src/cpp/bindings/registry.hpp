// Each bindings file registers the Python modules it fills with a static
// KX_BINDINGS(...) block; the extension's init runs them in name order, so
// adding a module never touches a shared list.
#pragma once

#include <nanobind/nanobind.h>

#include "host/result_temps_cast.hpp"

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

}  // namespace kx::bind

#define KX_BIND_CONCAT2(a, b) a##b
#define KX_BIND_CONCAT(a, b) KX_BIND_CONCAT2(a, b)
#define KX_BINDINGS(name) KX_BINDINGS_AT(name, __COUNTER__)
#define KX_BINDINGS_AT(name, n)                                                             \
    static void KX_BIND_CONCAT(kx_bind_fn_, n)(nb::module_ & root);                         \
    static ::kx::bind::Registrar KX_BIND_CONCAT(kx_bind_reg_, n)(                           \
        name, &KX_BIND_CONCAT(kx_bind_fn_, n));                                             \
    static void KX_BIND_CONCAT(kx_bind_fn_, n)([[maybe_unused]] nb::module_ & root)
