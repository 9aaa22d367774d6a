// Texts for messages that name a host object without running code of the
// user's: a class's own __repr__ may fail or lie (a dataclass decorator on an
// Enum gives its members a field-reading __repr__), so an object is shown by
// the host's own repr only where that repr is the host's, and otherwise by its
// type's qualified name.
#pragma once

#include "host/host.hpp"

#include <string>

namespace kx::host {

// "module.Qualname" for a class (the module omitted for built-in classes).
std::string qualified_class_name(nb::handle cls);

// The class's own __qualname__ (its type's for an object that is no class).
std::string class_qualname(nb::handle cls);

// repr(obj) when that repr is the host's own (numbers, strings, None, classes
// of the standard metaclass, typing forms, members of an enum with the
// standard enum repr: a built-in slot or a function of the host's library);
// otherwise "<class 'Qualname'>" for a class, "<Qualname.NAME>" for an enum
// member and "<Qualname object>" for anything else.
std::string safe_repr(nb::handle obj);

// What a message says an entry point was handed: "None", or
// "an object of type 'module.Qualname'".
std::string describe_object(nb::handle obj);

}  // namespace kx::host
