#include "interpreter/intake/default_validator.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/safe_repr.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/host.hpp"

#include <string>

namespace kx {

namespace {

using host::py_repr;
using host::py_str;

[[noreturn]] void refuse(const DeferredText& context, const std::string& rule) {
    raise_diag<Diag::default_refused>({}, context.str(), rule);
}

DefaultValue accepted(nb::object value) { return DefaultValue{true, std::move(value)}; }

bool is_bool(nb::handle v) { return PyBool_Check(v.ptr()); }
bool is_int(nb::handle v) { return PyLong_Check(v.ptr()); }
bool is_float(nb::handle v) { return PyFloat_Check(v.ptr()); }

nb::object as_int(nb::handle v) {
    PyObject* i = PyNumber_Long(v.ptr());
    if (!i) throw nb::python_error();
    return nb::steal(i);
}

nb::object negate(nb::handle v) {
    PyObject* n = PyNumber_Negative(v.ptr());
    if (!n) throw nb::python_error();
    return nb::steal(n);
}

// The rules of validate_and_coerce_default; `shown` gives the default's text
// for a refusal and is called only when a default is refused.
template <class ShownText>
DefaultValue coerce_default(nb::handle value, std::string_view source_type, std::string_view target_runtime_type,
                            std::int64_t list_level, bool can_be_none, const DeferredText& context_name,
                            const ShownText& shown) {
    if (list_level == 0) {
        if (target_runtime_type == "Bool") {
            if (source_type == "bool") return accepted(nb::borrow(value));
            refuse(context_name, diag_text<Diag::default_bool>(shown()));
        }
        if (target_runtime_type == "Int") {
            if (source_type == "bool") return accepted(as_int(value));
            if (source_type == "int") return accepted(nb::borrow(value));
            refuse(context_name, diag_text<Diag::default_int>(shown()));
        }
        if (target_runtime_type == "Float") {
            if (source_type == "bool" || source_type == "int" || source_type == "float") {
                PyObject* f = PyNumber_Float(value.ptr());
                if (!f) {
                    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
                    PyErr_Clear();
                    refuse(context_name, diag_text<Diag::default_float_range>(shown()));
                }
                return accepted(nb::steal(f));
            }
            refuse(context_name, diag_text<Diag::default_float>(shown()));
        }
        if (target_runtime_type == "Object") {
            if (!can_be_none)
                refuse(context_name, diag_text<Diag::default_non_optional_object>());
            if (source_type == "none") return accepted(nb::none());
            refuse(context_name, diag_text<Diag::default_object>(shown()));
        }
        if (target_runtime_type == "Enum")
            refuse(context_name, diag_text<Diag::default_enum>(shown()));
    } else if (list_level == 1) {
        if (source_type == "empty_list") return accepted(nb::list());
        refuse(context_name, diag_text<Diag::default_list>(shown()));
    }
    refuse(context_name, diag_text<Diag::default_unsupported_type>(target_runtime_type, std::to_string(list_level)));
}

}  // namespace

DefaultValue validate_and_coerce_default(nb::handle value, std::string_view source_type,
                                         std::string_view target_runtime_type, std::int64_t list_level,
                                         bool can_be_none, std::string_view context_name,
                                         std::string_view error_repr) {
    return coerce_default(value, source_type, target_runtime_type, list_level, can_be_none, context_name,
                          [&] { return std::string(error_repr); });
}

AstConstant extract_constant_from_ast(nb::handle node) {
    AstConstant none_found;
    if (!node.is_valid() || node.is_none()) return none_found;
    auto constant_of = [](nb::handle value) -> AstConstant {
        if (value.is_none()) return {true, nb::none(), "none"};
        if (is_bool(value)) return {true, nb::borrow(value), "bool"};
        if (is_int(value)) return {true, nb::borrow(value), "int"};
        if (is_float(value)) return {true, nb::borrow(value), "float"};
        return {};
    };
    switch (ast::kind(node)) {
        case ast::Kind::Constant:
            return constant_of(nb::getattr(node, KX_NAME("value")));
        case ast::Kind::UnaryOp: {
            if (ast::kind(nb::getattr(node, KX_NAME("op"))) != ast::Kind::USub) return none_found;
            nb::object operand = nb::getattr(node, KX_NAME("operand"));
            if (ast::kind(operand) != ast::Kind::Constant) return none_found;
            nb::object v = nb::getattr(operand, KX_NAME("value"));
            if (is_bool(v)) return {true, negate(as_int(v)), "int"};
            if (is_int(v)) return {true, negate(v), "int"};
            if (is_float(v)) return {true, negate(v), "float"};
            return none_found;
        }
        case ast::Kind::List:
            if (nb::len(nb::getattr(node, KX_NAME("elts"))) == 0) return {true, nb::list(), "empty_list"};
            return none_found;
        case ast::Kind::Call: {
            nb::object func = nb::getattr(node, KX_NAME("func"));
            if (ast::kind(func) == ast::Kind::Name && py_str(nb::getattr(func, KX_NAME("id"))) == "list" &&
                nb::len(nb::getattr(node, KX_NAME("args"))) == 0 && nb::len(nb::getattr(node, KX_NAME("keywords"))) == 0)
                return {true, nb::list(), "empty_list"};
            return none_found;
        }
        default:
            return none_found;
    }
}

std::pair<std::string, std::string> extract_constant_from_value(nb::handle value) {
    if (value.is_none()) return {"none", "None"};
    if (is_bool(value)) return {"bool", host::safe_repr(value)};
    if (PyObject_IsInstance(value.ptr(), host::module_attr("enum", "Enum").ptr()) == 1)
        return {"enum", host::safe_repr(value)};
    if (PyErr_Occurred()) throw nb::python_error();
    if (is_int(value)) return {"int", host::safe_repr(value)};
    if (is_float(value)) return {"float", host::safe_repr(value)};
    if (PyList_Check(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 0) return {"empty_list", "[]"};
    return {"unknown", py_str(nb::getattr(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()))), "__name__")) +
                           ": " + host::safe_repr(value)};
}

DefaultTarget DefaultTarget::of(const TypeInfo& t) {
    return DefaultTarget{runtime_name(t.runtime), t.instance_type, t.list_level, t.can_be_none};
}

DefaultValue validate_default_from_ast(nb::handle default_ast, const DefaultTarget& expected_type,
                                       const DeferredText& context_name) {
    if (!default_ast.is_valid() || default_ast.is_none()) return DefaultValue{};
    if (expected_type.list_level == 1)
        refuse(context_name, diag_text<Diag::default_list_parameter>());
    // The default's text is only needed for a refusal.
    auto shown = [&] { return ast::unparse(default_ast); };
    AstConstant c = extract_constant_from_ast(default_ast);
    if (!c.is_constant) refuse(context_name, diag_text<Diag::default_not_constant>(shown()));
    return coerce_default(c.value, c.source_type, expected_type.runtime, expected_type.list_level,
                          expected_type.can_be_none, context_name, shown);
}

bool field_has_default(nb::handle field) {
    nb::handle missing = host::module_attr("dataclasses", "MISSING");
    return !nb::getattr(field, KX_NAME("default")).is(missing) || !nb::getattr(field, KX_NAME("default_factory")).is(missing);
}

DefaultValue validate_dataclass_field_default(nb::handle field, const DefaultTarget& expected_type,
                                              std::string_view class_name, nb::handle registered_enum) {
    nb::handle missing = host::module_attr("dataclasses", "MISSING");
    nb::object dflt = nb::getattr(field, KX_NAME("default"));
    nb::object factory = nb::getattr(field, KX_NAME("default_factory"));
    const bool has_default = !dflt.is(missing);
    const bool has_factory = !factory.is(missing);
    if (!has_default && !has_factory) return DefaultValue{};

    const std::string context = std::string(class_name) + "." + py_str(nb::getattr(field, KX_NAME("name")));
    const std::string& runtime = expected_type.runtime;
    const std::int64_t level = expected_type.list_level;
    if (has_factory) {
        if (level != 1) refuse(context, diag_text<Diag::default_factory_scalar>());
        if (!factory.is(reinterpret_cast<PyObject*>(&PyList_Type)))
            refuse(context, diag_text<Diag::default_factory_not_list>(host::safe_repr(factory)));
        return validate_and_coerce_default(nb::list(), "empty_list", runtime, level, expected_type.can_be_none,
                                           context, "default_factory=list");
    }

    auto [kind, shown] = extract_constant_from_value(dflt);
    if (kind == "unknown") refuse(context, diag_text<Diag::default_not_literal>(shown));
    if (runtime == "Enum" && level == 0 && kind == "enum") {
        const std::string& enum_name = expected_type.instance_type;
        if (enum_name.empty()) refuse(context, diag_text<Diag::default_enum_without_class>(shown));
        nb::object member_class = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(dflt.ptr())));
        const std::string member_class_name = py_str(nb::getattr(member_class, KX_NAME("__name__")));
        if (member_class_name != enum_name)
            refuse(context, diag_text<Diag::default_enum_other_class>(enum_name, shown, member_class_name));
        if (registered_enum.is_valid() && !member_class.is(registered_enum))
            refuse(context, diag_text<Diag::default_enum_other_module>(
                                enum_name, py_str(nb::getattr(registered_enum, KX_NAME("__module__"))), shown,
                                py_str(nb::getattr(member_class, KX_NAME("__module__")))));
        nb::object member_value = nb::getattr(dflt, KX_NAME("value"));
        if (!is_int(member_value))
            refuse(context, diag_text<Diag::default_enum_member_not_integer>(shown, py_str(member_value)));
        return accepted(member_value);
    }
    return validate_and_coerce_default(dflt, kind, runtime, level, expected_type.can_be_none, context, shown);
}

}  // namespace kx
