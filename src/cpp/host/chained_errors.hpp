// Raising a new Python exception while another one (caught as nb::python_error)
// is being handled: the caught one becomes its __context__, and optionally its
// __cause__ as well, exactly as `raise ... from` inside an except block.
#pragma once

#include "host/host.hpp"

#include <string>

namespace kx::host {

[[noreturn]] void raise_with_context(PyObject* exc_type, const std::string& message, const nb::python_error& caught);
[[noreturn]] void raise_from(PyObject* exc_type, const std::string& message, const nb::python_error& caught);

}  // namespace kx::host
