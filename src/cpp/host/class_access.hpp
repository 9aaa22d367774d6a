// Reading class, function and annotation objects of the host: optional
// attributes, the function a wrapper keeps and the typing module's
// origin/argument view.
#pragma once

#include "host/host.hpp"

#include <string>
#include <utility>

namespace kx::host {

// obj.<name>, or a null object when the attribute is missing (only
// AttributeError is swallowed).
nb::object optional_attr(nb::handle obj, const char* name);
nb::object optional_attr(nb::handle obj, nb::handle name);  // name: a str (an interned name)
// obj.<name> when it is a str, as a message shows it (message_text: a lone
// surrogate as its escape, as a module's name may hold one); else the empty text.
std::string str_attr(nb::handle obj, const char* name);
std::string str_attr(nb::handle obj, nb::handle name);
// obj.__name__ as a message shows it (message_text: any text the host holds);
// empty when it is missing or no str.
std::string name_text(nb::handle obj);
// str(obj.__module__) as a message shows it (message_text: a lone surrogate as
// its escape), or "<unknown>" when it is missing or None. What the str() of a
// name that is no str raises leaves as it is.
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

// inspect.unwrap(func): the end of the chain of `__wrapped__` links from
// `func`. Walked here as the host's unwrap walks it on this version (a link is
// followed where hasattr finds one, read again to follow it; from 3.13 a class
// ends the chain; the links loop where an object comes again or the chain
// reaches the recursion limit), so that a loop is one this walk found, thrown
// as WrapperLoop with the host's ValueError, and what a link's lookup raises
// leaves as itself. A program that replaced inspect.unwrap has its own called,
// and what that raises leaves as it is.
nb::object unwrap(nb::handle func);

// The host's ValueError for a loop of `__wrapped__` links ("wrapper loop when
// unwrapping ..."), as unwrap found it.
class WrapperLoop : public nb::python_error {
public:
    explicit WrapperLoop(nb::python_error&& e) : nb::python_error(std::move(e)) {}
};

// The function whose text the host's source lookup reads for `func_obj`, and
// which it is compiled as: the end of its `__wrapped__` chain (a wrapper kept
// with functools.wraps, an lru_cache object), a bound method's function. Null
// when that is no plain function, or when the links loop (WrapperLoop).
nb::object function_read_for(nb::handle func_obj);

// A plain function whose namespace is empty: nothing wraps it or gives it a
// signature of its own, so its parameters are those of its code, and
// inspect.signature reads them without an error of its own.
bool has_code_signature(nb::handle obj);

// A class object for which dataclasses.is_dataclass is true.
bool is_dataclass_class(nb::handle obj);

// How the class `cls` (or the first class along its method resolution order
// that defines it) defines the attribute `name` (a str), read as the class body
// wrote it: a static method and a class method are told apart from anything
// else, which a call through the class or an object of it cannot show. `other`
// when `cls` is no class or nothing defines `name`.
enum class MethodKind { other, static_method, class_method };
MethodKind method_kind(nb::handle cls, nb::handle name);

}  // namespace kx::host
