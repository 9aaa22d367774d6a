// Finds a name that compilation meets but no registry holds yet, among the
// live objects of the referring function's module: a method of a registered
// dataclass (longest class path first; "Child.m@Base" takes the method of the
// direct dataclass base), then a function, then a dataclass. Dataclasses are
// registered here; functions and methods go to the driver's callbacks.
#pragma once

#include "host/host.hpp"

#include <string_view>

namespace kx {

// The object a plain or dotted name denotes in a globals mapping (first part
// by the mapping's get, further parts by attribute), or None. The host's
// built-ins are never consulted; errors other than a missing attribute pass.
nb::object resolve_qualified_name(std::string_view symbol_name, nb::handle module_globals);

// callable(obj) and obj has __code__.
bool is_function_object(nb::handle obj);

// An object a call compiles as a function, as an entry is taken: a function
// object, or a wrapper kept with functools.wraps (an lru_cache object) whose
// `__wrapped__` links end at a plain function of the model (not of library
// code), which it is compiled as. Classes are never.
bool denotes_function(nb::handle obj);

// The namespace of the module named by func.__module__ in the host's module
// table; for a function whose module is not in the table, the globals it was
// defined with (of the function it wraps, for a wrapper); else a null object.
nb::object referring_module_globals(nb::handle reference_func);

// The same namespace, or a new empty dict when there is none. Any object with
// a __module__ (a class too) is answered the same way.
nb::dict module_namespace_or_empty(nb::handle func);

class SymbolResolver {
public:
    SymbolResolver(nb::handle function_registry, nb::handle dataclass_registry, nb::handle parse_signature_callback,
                   nb::handle parse_method_signature_callback);

    bool resolve_symbol(std::string_view symbol_name, nb::handle reference_func) const;
    bool try_resolve_method(std::string_view symbol_name, nb::handle reference_func) const;
    bool try_resolve_function(std::string_view symbol_name, nb::handle reference_func) const;
    bool try_resolve_dataclass(std::string_view symbol_name, nb::handle reference_func) const;
    // The function object the name denotes in the referring module, or None.
    nb::object find_function_by_name(std::string_view func_name, nb::handle reference_func) const;

    const nb::object& function_registry() const { return function_registry_; }
    const nb::object& dataclass_registry() const { return dataclass_registry_; }
    const nb::object& parse_signature_callback() const { return parse_signature_callback_; }
    const nb::object& parse_method_signature_callback() const { return parse_method_signature_callback_; }
    const nb::object& enum_registry() const { return enum_registry_; }

    // Garbage-collector support.
    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    nb::object class_for_path(std::string_view class_path, nb::handle reference_func) const;

    nb::object function_registry_;
    nb::object dataclass_registry_;
    nb::object parse_signature_callback_;
    nb::object parse_method_signature_callback_;
    nb::object enum_registry_;
};

}  // namespace kx
