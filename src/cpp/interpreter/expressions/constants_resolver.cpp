/*
 * Finds out at compile time whether a name in the compiled function's module stands for a number
 * or an enum member, and loads it like a literal. One half works on syntax and flattens attribute
 * chains into dotted names; the other looks such a name up in the live module, classifies the
 * object and emits the load through compile_constant_value. A miss is passed up as nullopt, before
 * anything is emitted, so the caller can try another meaning for the name.
 */
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/enum_registry.hpp"
#include "interpreter/expressions/constants.hpp"
#include "interpreter/intake/symbol_resolver.hpp"
#include "interpreter/type_model/type_utils.hpp"

namespace kx {

std::optional<QualifiedName> extract_qualified_name(nb::handle node) {
    const ast::Kind k = ast::kind(node);
    if (k == ast::Kind::Name) {
        std::string id = nb::cast<std::string>(ast::field(node, KX_NAME("id")));
        return QualifiedName{id, id};
    }
    if (k != ast::Kind::Attribute) return std::nullopt;
    std::vector<std::string> parts;
    nb::object current = nb::borrow(node);
    // The outermost attribute is the last segment, so for a.b.c the walk collects "c" then "b" and
    // stops at the name a. Joining in reverse then gives "a.b.c".
    while (ast::kind(current) == ast::Kind::Attribute) {
        parts.push_back(nb::cast<std::string>(ast::field(current, KX_NAME("attr"))));
        current = ast::field(current, KX_NAME("value"));
    }
    // A chain that ends in anything else, such as f().x, has no dotted name.
    if (ast::kind(current) != ast::Kind::Name) return std::nullopt;
    std::string base = nb::cast<std::string>(ast::field(current, KX_NAME("id")));
    std::string qualified = base;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) qualified += "." + *it;
    return QualifiedName{std::move(qualified), std::move(base)};
}

std::optional<std::string> chain_base_name(nb::handle node) {
    nb::object current = nb::borrow(node);
    ast::Kind k = ast::kind(current);
    while (k == ast::Kind::Attribute) {
        current = ast::field(current, KX_NAME("value"));
        k = ast::kind(current);
    }
    if (k != ast::Kind::Name) return std::nullopt;
    return nb::cast<std::string>(ast::field(current, KX_NAME("id")));
}

// None stands for a miss here, so a module variable whose value is None looks the same to callers
// as an undefined name.
nb::object lookup_in_function_module(const std::string& name, const ControlFlowContext& ctx) {
    if (!ctx.func_obj.is_valid() || ctx.func_obj.is_none()) return nb::none();
    try {
        // A function whose module is missing from the host's module table
        // knows no constants (KeyError below).
        nb::object globals = referring_module_globals(ctx.func_obj);
        if (!globals.is_valid()) return nb::none();
        nb::object obj = resolve_qualified_name(name, globals);
        // Only simple names fall back to the built-ins.
        if (obj.is_none() && name.find('.') == std::string::npos)
            obj = nb::getattr(host::module("builtins"), name.c_str(), nb::none());
        return obj;
    } catch (nb::python_error& e) {
        // Other Python errors raised during the lookup are passed on, so they aren't mistaken for
        // an unknown name.
        if (host::is_exactly(e, {PyExc_KeyError, PyExc_AttributeError})) return nb::none();
        throw;
    }
}

std::optional<ResolvedConstant> try_resolve_module_constant(const std::string& name, ControlFlowContext& ctx) {
    nb::object obj = lookup_in_function_module(name, ctx);
    if (obj.is_none()) return std::nullopt;
    PyObject* p = obj.ptr();
    // Enum goes before the number tests: an IntEnum member is an int too, and here it keeps its
    // enum type.
    const int is_enum = PyObject_IsInstance(p, host::module_attr("enum", "Enum").ptr());
    // PyObject_IsInstance reports failure as -1, which would count as true in the test below.
    if (is_enum < 0) throw nb::python_error();
    if (is_enum) {
        nb::handle cls = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(p)));
        // Registration precedes building the type, so an enum class that is refused stops here and
        // no constant is returned.
        ClassQuestions(ctx).ensure_enum_registered(cls);
        TypeInfo enum_type = make_type_info(Runtime::Enum, nb::cast<std::string>(cls.attr(KX_NAME("__name__"))));
        return ResolvedConstant{ast::field(obj, KX_NAME("value")), std::move(enum_type)};
    }
    // Exactly bool, int or float: subclasses (IntEnum members, numpy scalars
    // registered as floats) are no constants.
    if (Py_IS_TYPE(p, &PyBool_Type) || Py_IS_TYPE(p, &PyLong_Type) || Py_IS_TYPE(p, &PyFloat_Type))
        return ResolvedConstant{std::move(obj), std::nullopt};
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> try_compile_constant(nb::handle node, const std::string& name,
                                                              ControlFlowContext& ctx) {
    std::optional<ResolvedConstant> resolved = try_resolve_module_constant(name, ctx);
    if (!resolved) return std::nullopt;
    std::vector<std::int64_t> temps = compile_constant_value(resolved->value, node, name, ctx);
    // The load typed the temp by the plain value, so a member whose value is 3 is first an Int;
    // this overwrites it with the enum type. The order matters, as compile_constant_value sets the
    // type itself.
    if (resolved->enum_type) ctx.temp_types.set(temps.front(), *resolved->enum_type);
    return temps;
}

}  // namespace kx
