// Reading class objects and annotation objects of the host: optional
// attributes and the typing module's origin/argument view.
#pragma once

#include "host/host.hpp"

#include <string>
#include <utility>

namespace kx::host {

// obj.<name>, or a null object when the attribute is missing (only
// AttributeError is swallowed).
nb::object optional_attr(nb::handle obj, const char* name);
nb::object optional_attr(nb::handle obj, nb::handle name);  // name: a str (an interned name)
// obj.<name> when it is a str; else the empty text.
std::string str_attr(nb::handle obj, const char* name);
std::string str_attr(nb::handle obj, nb::handle name);
// str(obj.__module__), or "<unknown>" when it is missing or None.
std::string module_name(nb::handle obj);

// typing.get_origin / typing.get_args; a plain class is answered without the
// host call (see is_plain_class).
nb::object get_origin(nb::handle tp);
nb::tuple get_args(nb::handle tp);
// A class whose metaclass is `type` or the enum metaclass, other than
// typing.Generic: one typing gives no origin and no arguments.
bool is_plain_class(nb::handle tp);
// typing.Union or types.UnionType (the `X | Y` form).
bool is_union_origin(nb::handle origin);
nb::handle none_type();
// (T, true) for a host annotation Optional[T] / Union[T, None] / T | None (either
// order), else (tp, false).
std::pair<nb::object, bool> unwrap_optional(nb::handle tp);

// A class object for which dataclasses.is_dataclass is true.
bool is_dataclass_class(nb::handle obj);

}  // namespace kx::host
