// Whether a host object is library code: a function or module of the host's
// standard library or of an installed package, as opposed to the model's own
// code, which may live in any directory.
#pragma once

#include "host/host.hpp"

#include <string>

namespace kx::host {

// Whether the loaded module named `module_name` is library code: a module
// built into the host (no file), or one whose file lies in the standard
// library or in a directory of installed packages. A name that is not loaded
// is not.
bool is_library_module(const std::string& module_name);

// Where library code comes from: the host's standard library (the modules
// built into the host and the frozen ones included), or an installed package.
enum class LibraryKind { none, standard, installed };

// Where `obj` comes from when it is a function of library code: a Python
// function by the file its code was read from (frozen modules included), a
// callable that is no class and no Python function (a function implemented
// in C, a numpy ufunc) by its module. `none` for anything else, the model's
// own functions included.
LibraryKind library_kind_of_function(nb::handle obj);

// Whether `obj` is a function of library code of either kind.
bool is_library_function(nb::handle obj);

// Where the code of the file `filename` (a code object's co_filename, a str)
// comes from: `none` for the model's own files, for text compiled at run time
// ("<string>") and for anything but a str, `standard` for frozen modules too.
// The file is found by the name the host holds, as the file system gives it:
// bytes of the path that are no UTF-8 (lone surrogates in the str) included.
LibraryKind library_kind_of_file(nb::handle filename);
// The same for `filename` as the file system holds it, in bytes (os.fsencode).
LibraryKind library_kind_of_file(const std::string& filename);

// The name a library function is known by, "<module>.<qualified name>"; empty
// when it does not say.
std::string library_function_name(nb::handle obj);

}  // namespace kx::host
