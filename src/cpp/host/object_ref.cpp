// Reference counting for host/object_ref.hpp, kept here so that its users
// need not see nanobind: the same counting nb::handle does.
#include "host/object_ref.hpp"

#include "host/host.hpp"

namespace kx::host::ref_detail {

void inc_ref(PyObject* p) noexcept { nb::handle(p).inc_ref(); }
void dec_ref(PyObject* p) noexcept { nb::handle(p).dec_ref(); }
bool is_none(PyObject* p) noexcept { return p == Py_None; }

}  // namespace kx::host::ref_detail
