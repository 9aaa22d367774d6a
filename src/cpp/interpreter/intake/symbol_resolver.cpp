#include "interpreter/intake/symbol_resolver.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"
#include "host/library_code.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/intake/ast_extraction.hpp"

#include <string>
#include <vector>

namespace kx {

namespace {

// A failed lookup of a name (module missing from the table, attribute missing
// on the way) means "not found"; anything else is a real error.
bool is_missing_name(const nb::python_error& e) { return host::is_exactly(e, {PyExc_KeyError, PyExc_AttributeError}); }

std::vector<std::string> split_dots(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '.';
        out += parts[i];
    }
    return out;
}

using host::is_class;
using host::is_dataclass;
using host::str_of;

// obj.<name> (the whole text, whatever it holds), or a null object when the
// attribute is missing; every other failure of the access propagates.
nb::object attribute_or_null(nb::handle obj, std::string_view name) { return host::optional_attr(obj, str_of(name)); }

// The name resolved in the referring module's globals; null when there are no
// globals or the lookup fails for a missing name.
nb::object lookup_in_module(std::string_view name, nb::handle reference_func) {
    try {
        nb::object globals = referring_module_globals(reference_func);
        if (!globals.is_valid()) return nb::object();
        return resolve_qualified_name(name, globals);
    } catch (nb::python_error& e) {
        if (!is_missing_name(e)) throw;
        return nb::object();
    }
}

}  // namespace

nb::object resolve_qualified_name(std::string_view symbol_name, nb::handle module_globals) {
    std::vector<std::string> parts = split_dots(symbol_name);
    nb::object current = module_globals.attr(KX_NAME("get"))(str_of(parts.front()));
    if (current.is_none()) return current;
    // Only a missing attribute ends the chain; any other failure of an
    // attribute access is a real error.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        current = attribute_or_null(current, parts[i]);
        if (!current.is_valid()) return nb::none();
    }
    return current;
}

bool is_function_object(nb::handle obj) {
    return PyCallable_Check(obj.ptr()) && host::optional_attr(obj, KX_NAME("__code__")).is_valid();
}

bool denotes_function(nb::handle obj) {
    if (is_function_object(obj)) return true;
    if (!PyCallable_Check(obj.ptr()) || is_class(obj) || !host::optional_attr(obj, KX_NAME("__wrapped__")).is_valid())
        return false;
    // Only a function of the model is followed: a library function behind
    // a wrapper (numpy's dispatchers, a cached function of the standard
    // library) is refused as the wrapper is.
    nb::object function = function_read_for(obj);
    return function.is_valid() && !host::is_library_function(function);
}

nb::object referring_module_globals(nb::handle reference_func) {
    nb::object module_name = host::optional_attr(reference_func, KX_NAME("__module__"));
    if (module_name.is_valid() && !module_name.is_none()) {
        try {
            nb::object module = host::module("sys").attr(KX_NAME("modules"))[module_name];
            return module.attr(KX_NAME("__dict__"));
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_KeyError)) throw;
        }
    }
    // A model outside the table (loaded from its path without entering it,
    // run with runpy): a function reads the names of its own module, the
    // globals it was defined with; a class has none to offer.
    nb::object function = function_read_for(reference_func);
    if (!function.is_valid()) return nb::object();
    return nb::borrow(PyFunction_GET_GLOBALS(function.ptr()));
}

nb::dict module_namespace_or_empty(nb::handle func) {
    try {
        nb::object globals = referring_module_globals(func);
        // An object other than a module in the module table may have a
        // namespace that is no dict; its names are read into one.
        if (globals.is_valid() && PyDict_Check(globals.ptr())) return nb::borrow<nb::dict>(globals);
        if (globals.is_valid()) return nb::borrow<nb::dict>(host::module_attr("builtins", "dict")(globals));
    } catch (nb::python_error& e) {
        if (!is_missing_name(e)) throw;
    }
    return nb::dict();
}

SymbolResolver::SymbolResolver(nb::handle function_registry, nb::handle dataclass_registry,
                               nb::handle parse_signature_callback, nb::handle parse_method_signature_callback)
    : function_registry_(nb::borrow(function_registry)),
      dataclass_registry_(nb::borrow(dataclass_registry)),
      parse_signature_callback_(nb::borrow(parse_signature_callback)),
      parse_method_signature_callback_(nb::borrow(parse_method_signature_callback)),
      enum_registry_(host::optional_attr(dataclass_registry, KX_NAME("_enum_registry"))) {
    if (!enum_registry_.is_valid()) enum_registry_ = nb::none();
}

bool SymbolResolver::resolve_symbol(std::string_view symbol_name, nb::handle reference_func) const {
    return try_resolve_method(symbol_name, reference_func) || try_resolve_function(symbol_name, reference_func) ||
           try_resolve_dataclass(symbol_name, reference_func);
}

nb::object SymbolResolver::class_for_path(std::string_view class_path, nb::handle reference_func) const {
    nb::object cls = lookup_in_module(class_path, reference_func);
    if (cls.is_valid() && !cls.is_none() && is_class(cls)) return cls;
    return dataclass_registry_.attr(KX_NAME("_resolve_name_to_type"))(str_of(class_path));
}

bool SymbolResolver::try_resolve_method(std::string_view symbol_name, nb::handle reference_func) const {
    if (symbol_name.find('.') == std::string_view::npos || parse_method_signature_callback_.is_none()) return false;
    std::vector<std::string> parts = split_dots(symbol_name);
    for (std::size_t split = parts.size() - 1; split >= 1; --split) {
        std::string class_path = join(parts, 0, split);
        std::string method_part = join(parts, split, parts.size());
        nb::object cls = class_for_path(class_path, reference_func);
        if (cls.is_none() || !is_dataclass(cls)) continue;
        if (!host::truthy(dataclass_registry_.attr(KX_NAME("has_class_by_type"))(cls))) continue;
        nb::object method;
        if (std::size_t at = method_part.find('@'); at != std::string::npos) {
            std::string method_name = method_part.substr(0, at);
            std::string base_name = method_part.substr(at + 1);
            nb::object base = dataclass_registry_.attr(KX_NAME("dataclass_base"))(cls);
            if (base.is_none() || host::py_str(base.attr(KX_NAME("__name__"))) != base_name) continue;
            method = attribute_or_null(base, method_name);
        } else {
            method = attribute_or_null(cls, method_part);
        }
        if (!method.is_valid() || !is_function_object(method)) continue;
        nb::object canonical = dataclass_registry_.attr(KX_NAME("get_canonical_name"))(cls);
        parse_method_signature_callback_(canonical, cls, str_of(method_part), method);
        return true;
    }
    return false;
}

nb::object SymbolResolver::find_function_by_name(std::string_view func_name, nb::handle reference_func) const {
    nb::object obj = lookup_in_module(func_name, reference_func);
    if (!obj.is_valid() || obj.is_none() || !denotes_function(obj)) return nb::none();
    return obj;
}

bool SymbolResolver::try_resolve_function(std::string_view symbol_name, nb::handle reference_func) const {
    nb::object func = find_function_by_name(symbol_name, reference_func);
    if (func.is_none()) return false;
    try {
        parse_signature_callback_(func, nb::arg("qualified_name") = str_of(symbol_name));
    } catch (nb::python_error& e) {
        // A callee refused as it is registered (its signature, its text) holds
        // the fault itself: it is placed at the callee's `def`, as it is when
        // the callee is an entry, not at the call that reached it.
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))
            attach_definition_note(e.value(), func, host::name_text(func));
        throw;
    }
    return true;
}

bool SymbolResolver::try_resolve_dataclass(std::string_view symbol_name, nb::handle reference_func) const {
    nb::object cls = lookup_in_module(symbol_name, reference_func);
    if (!cls.is_valid() || cls.is_none() || !is_class(cls) || !is_dataclass(cls)) return false;
    // Only the lookup is guarded: a failure of the registration itself is a real error.
    nb::list roots;
    roots.append(cls);
    nb::list names;
    names.append(str_of(symbol_name));
    dataclass_registry_.attr(KX_NAME("add_dataclasses"))(roots, nb::arg("qualified_names") = names);
    return true;
}

int SymbolResolver::traverse(visitproc visit, void* arg) const {
    for (const nb::object* o : {&function_registry_, &dataclass_registry_, &parse_signature_callback_,
                                &parse_method_signature_callback_, &enum_registry_})
        Py_VISIT(o->ptr());
    return 0;
}

void SymbolResolver::clear_references() {
    for (nb::object* o : {&function_registry_, &dataclass_registry_, &parse_signature_callback_,
                          &parse_method_signature_callback_, &enum_registry_})
        *o = nb::none();
}

}  // namespace kx
