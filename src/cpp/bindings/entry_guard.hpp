// Every way Python enters the compiled core is a call under way (see
// interpreter/driver/process_end.hpp): calling a function, method or property
// of the extension (with the conversion of its arguments and result), making
// an object of one of its classes, freeing one, and the collector clearing
// one (gc_clear, in bindings/registry.hpp). A call that another thread makes
// then is waited for, or refused, by the process's end, so that the
// interpreter never finalizes under a thread inside the core. Each is also
// the life of the marks made during it (host/exception_marks.hpp).
#pragma once

#include <nanobind/nanobind.h>

namespace kx::bind {

// Puts every function and class of the extension module `root` (its
// submodules too) behind the guard. Run once, when the module is made. Raises
// ImportError when it finds no entry of a kind (functions, methods,
// constructors, deallocations): the nanobind the extension was built with
// makes them in a way the guard does not know.
void guard_every_entry(nanobind::module_& root);

}  // namespace kx::bind
