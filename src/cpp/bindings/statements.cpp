// Python entry points of the statement compiler, the assignment target
// analysis and the assert message helpers.
#include "bindings/registry.hpp"

#include "host/ast_view.hpp"
#include "host/host.hpp"
#include "host/type_convert.hpp"
#include "interpreter/statements/assignment_compiler.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/statements/assert_helpers.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>

namespace kx {
namespace {

// Turns an omitted or None error_context_name into the empty string, because the compiler
// functions bound below take a plain string. After this step None and "" can no longer be told
// apart.
std::string context_name(const std::optional<std::string>& name) { return name.value_or(std::string()); }

// The helpers below read fields of one node kind; another node is a caller's
// mistake, reported as such instead of as a missing attribute.
void require_statement_node(nb::handle node, ast::Kind kind, const char* function, const char* expected) {
    // Passing a Name node where "Attribute" is expected ends here with a TypeError built from the
    // function name, the expected kind and the class name of the node received. A matching node
    // passes through without effect.
    if (ast::kind(node) != kind)
        host::raise_type_error(kx::diag_text<kx::Diag::expects_ast_node>(function, expected, ast::class_name(node)));
}

// Finds the kind by comparing the name with target_kind_name of each candidate, so the spelling
// lives in one place and the kind property accepts back the text it returns. The match is exact,
// including case. A kind left out of this list could be shown to Python but not set from it.
TargetKind target_kind_from_name(const std::string& name) {
    for (TargetKind k : {TargetKind::NewVar, TargetKind::ExistingVar, TargetKind::Attribute, TargetKind::Subscript,
                         TargetKind::UserSubscript})
        if (name == target_kind_name(k)) return k;
    // Reached only when no candidate matched. The function has no value to return at this point,
    // so it relies on the raise not coming back.
    host::raise_value_error(kx::diag_text<kx::Diag::assignment_target_kind_unknown>(name));
}

// Builds the repr in the style of a dataclass, with the fields in the same order as the
// constructor's arguments and kFields. Keep the three in step when a field is added.
std::string repr_of(const AssignmentTargetInfo& t) {
    // Presence is tested, not the value, so a temp of 0 prints as 0 and only a missing one prints
    // as None.
    auto opt_int = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("None"); };
    // Going through Python's own repr gives its quoting and escaping, so a name holding a quote
    // still prints as a valid literal. The size is passed along so that an embedded NUL does not
    // cut the text short.
    auto opt_str = [](const std::optional<std::string>& v) {
        return v ? host::py_repr(nb::str(v->c_str(), v->size())) : std::string("None");
    };
    // A missing vector prints None, an empty one prints [], and one holding 3 and 4 prints [3, 4],
    // since the cast makes a Python list first.
    std::string index_temps = "None";
    if (t.index_temps) index_temps = host::py_repr(nb::cast(*t.index_temps));
    std::string element = t.element_type ? host::py_repr(host::type_info_to_py(*t.element_type)) : "None";
    return "AssignmentTargetInfo(kind='" + std::string(target_kind_name(t.kind)) +
           "', target_temp=" + opt_int(t.target_temp) + ", var_name=" + opt_str(t.var_name) +
           ", field_name=" + opt_str(t.field_name) + ", obj_temp=" + opt_int(t.obj_temp) +
           ", obj_class=" + opt_str(t.obj_class) + ", list_temp=" + opt_int(t.list_temp) +
           ", index_temp=" + opt_int(t.index_temp) + ", ndarray_temp=" + opt_int(t.ndarray_temp) +
           ", index_temps=" + index_temps + ", element_type=" + element + ")";
}

// Treats both a null handle and Python's None as no type; any other object must convert through
// type_info_from_py. The constructor and the element_type setter share it, so both accept the same
// values.
std::optional<TypeInfo> optional_type(nb::handle v) {
    if (!v.is_valid() || v.is_none()) return std::nullopt;
    return host::type_info_from_py(v);
}

nb::object optional_type_to_py(const std::optional<TypeInfo>& t) {
    return t ? nb::object(host::type_info_to_py(*t)) : nb::none();
}

// The record is a plain dataclass to the host: its fields (in declaration
// order, the first three without default) are described by the host's own
// dataclass machinery, so fields(), asdict() and replace() work on it.
void describe_as_dataclass(nb::handle cls) {
    // Names and order must match the constructor's nb::arg list and the bound properties:
    // replace() passes the fields back as keywords, asdict() reads them as attributes, and
    // positional class patterns follow this order.
    static constexpr std::pair<const char*, const char*> kFields[] = {
        {"kind", "str"},
        {"target_temp", "int | None"},
        {"var_name", "str | None"},
        {"field_name", "str | None"},
        {"obj_temp", "int | None"},
        {"obj_class", "str | None"},
        {"list_temp", "int | None"},
        {"index_temp", "int | None"},
        {"ndarray_temp", "int | None"},
        {"index_temps", "list[int] | None"},
        {"element_type", "TypeInfo | None"},
    };
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::list fields_list;
    std::size_t i = 0;
    for (const auto& [name, type] : kFields) {
        // The counter is 0, 1 and 2 for kind, target_temp and var_name, which become (name, type)
        // pairs without a default. From field_name on, a third element supplies the default None.
        // This mirrors the constructor, where the same three arguments are required, and
        // dataclasses refuses a field without default after one that has it.
        if (i++ < 3) {
            fields_list.append(nb::make_tuple(name, type));
        } else {
            fields_list.append(nb::make_tuple(name, type, dataclasses.attr("field")(nb::arg("default") = nb::none())));
        }
    }
    // This class only serves as a source of metadata. Its generated methods are not copied, so the
    // bound __init__, __eq__ and __repr__ stay in force.
    nb::object shape = dataclasses.attr("make_dataclass")("AssignmentTargetInfo", fields_list);
    // The dataclasses functions recognise a class by __dataclass_fields__, so copying that
    // attribute is what makes fields() accept the bound class. The hasattr test skips attributes
    // that the running Python does not put on a dataclass.
    for (const char* attr : {"__dataclass_fields__", "__dataclass_params__", "__match_args__", "__annotations__"})
        if (nb::hasattr(shape, attr)) cls.attr(attr) = shape.attr(attr);
}

// Binds the AssignmentTargetInfo record first, then finishes its class object with the hash and
// dataclass attributes, and last adds the two functions that work on assignment targets.
void bind_assignment_compiler(nb::module_& m) {
    nb::class_<AssignmentTargetInfo>(m, "AssignmentTargetInfo")
        .def(
            "__init__",
            [](AssignmentTargetInfo* self, const std::string& kind, std::optional<std::int64_t> target_temp,
               std::optional<std::string> var_name, std::optional<std::string> field_name,
               std::optional<std::int64_t> obj_temp, std::optional<std::string> obj_class,
               std::optional<std::int64_t> list_temp, std::optional<std::int64_t> index_temp,
               std::optional<std::int64_t> ndarray_temp, std::optional<std::vector<std::int64_t>> index_temps,
               nb::handle element_type) {
                // The record is filled in a local first, because target_kind_from_name and
                // optional_type can throw. On such a failure nothing has been constructed in self.
                AssignmentTargetInfo info;
                info.kind = target_kind_from_name(kind);
                info.target_temp = target_temp;
                info.var_name = std::move(var_name);
                info.field_name = std::move(field_name);
                info.obj_temp = obj_temp;
                info.obj_class = std::move(obj_class);
                info.list_temp = list_temp;
                info.index_temp = index_temp;
                info.ndarray_temp = ndarray_temp;
                info.index_temps = std::move(index_temps);
                info.element_type = optional_type(element_type);
                // nanobind hands __init__ raw storage, so the object has to be constructed in
                // place; a plain assignment would treat uninitialised memory as a live record.
                new (self) AssignmentTargetInfo(std::move(info));
            },
            nb::arg("kind"), nb::arg("target_temp").none(), nb::arg("var_name").none(),
            nb::arg("field_name").none() = nb::none(), nb::arg("obj_temp").none() = nb::none(),
            nb::arg("obj_class").none() = nb::none(), nb::arg("list_temp").none() = nb::none(),
            nb::arg("index_temp").none() = nb::none(), nb::arg("ndarray_temp").none() = nb::none(),
            nb::arg("index_temps").none() = nb::none(), nb::arg("element_type").none() = nb::none())
        .def_prop_rw(
            "kind", [](const AssignmentTargetInfo& t) { return std::string(target_kind_name(t.kind)); },
            [](AssignmentTargetInfo& t, const std::string& k) { t.kind = target_kind_from_name(k); })
        .def_rw("target_temp", &AssignmentTargetInfo::target_temp)
        .def_rw("var_name", &AssignmentTargetInfo::var_name)
        .def_rw("field_name", &AssignmentTargetInfo::field_name)
        .def_rw("obj_temp", &AssignmentTargetInfo::obj_temp)
        .def_rw("obj_class", &AssignmentTargetInfo::obj_class)
        .def_rw("list_temp", &AssignmentTargetInfo::list_temp)
        .def_rw("index_temp", &AssignmentTargetInfo::index_temp)
        .def_rw("ndarray_temp", &AssignmentTargetInfo::ndarray_temp)
        .def_rw("index_temps", &AssignmentTargetInfo::index_temps)
        .def_prop_rw(
            "element_type", [](const AssignmentTargetInfo& t) { return optional_type_to_py(t.element_type); },
            [](AssignmentTargetInfo& t, nb::handle v) { t.element_type = optional_type(v); })
        .def("__eq__",
             [](const AssignmentTargetInfo& a, nb::handle b) -> nb::object {
                 // Returning NotImplemented lets Python try the other operand and then fall back
                 // to identity, so comparing with an unrelated object gives False instead of an
                 // error.
                 if (!nb::isinstance<AssignmentTargetInfo>(b)) return nb::borrow(Py_NotImplemented);
                 return nb::bool_(a == *nb::inst_ptr<AssignmentTargetInfo>(b));
             })
        .def("__repr__", &repr_of);
    nb::handle cls = m.attr("AssignmentTargetInfo");
    // The fields can be reassigned and equality compares values, so a hash could change while the
    // record sits in a set or dict. None makes hash() raise TypeError, as for an ordinary
    // dataclass that is not frozen.
    cls.attr("__hash__") = nb::none();
    describe_as_dataclass(cls);

    m.def(
        "analyze_assignment_target",
        [](nb::handle target, nb::handle annotation, std::optional<std::int64_t> value_temp, ControlFlowContext& ctx,
           nb::handle stmt_node, bool allow_new_var, bool allow_param_augassign) {
            // Only a new variable typed by its value reads the value temp; None
            // stands for "no value" there and is reported as an untyped value.
            return analyze_assignment_target(target, annotation, value_temp.value_or(-1), ctx, stmt_node,
                                             allow_new_var, allow_param_augassign);
        },
        nb::arg("target"), nb::arg("annotation").none(), nb::arg("value_temp").none(), nb::arg("ctx"),
        nb::arg("stmt_node"),
        nb::arg("allow_new_var") = true, nb::arg("allow_param_augassign") = false);
    m.def(
        "compile_assign_target_object",
        [](nb::handle target_attr, ControlFlowContext& ctx) {
            // Runs before the compiler touches the node, so a wrong kind is reported under the
            // name of the Python function that was called.
            require_statement_node(target_attr, ast::Kind::Attribute, "compile_assign_target_object", "Attribute");
            return compile_assign_target_object(target_attr, ctx);
        },
        nb::arg("target_attr"), nb::arg("ctx"));
}

// Binds the statement compiler's functions. Those whose arguments nanobind can convert by itself
// are bound directly; the others go through a lambda that turns type objects into TypeInfo and
// optional arguments into the form the native function takes.
void bind_statement_compiler(nb::module_& m) {
    m.def("compile_statements", &compile_statements, nb::arg("stmts"), nb::arg("ctx"));
    m.def("_compile_statement", &compile_statement, nb::arg("stmt"), nb::arg("ctx"));
    m.def(
        "_handle_typemismatch_if_needed",
        [](std::int64_t temp, nb::handle expected_type, ControlFlowContext& ctx, nb::handle error_node,
           std::optional<std::string> name) {
            // The expected type is converted on each call, so a bad type object raises before the
            // native function is entered.
            return handle_typemismatch_if_needed(temp, host::type_info_from_py(expected_type), ctx, error_node,
                                                 context_name(name));
        },
        nb::arg("temp"), nb::arg("expected_type"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none());
    m.def(
        "_cast_val_if_needed",
        [](std::int64_t temp, nb::handle expected_type, ControlFlowContext& ctx, nb::handle error_node,
           std::optional<std::string> name) {
            return cast_val_if_needed(temp, host::type_info_from_py(expected_type), ctx, error_node,
                                      context_name(name));
        },
        nb::arg("temp"), nb::arg("expected_type"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none());
    m.def(
        "_try_backpatch_temp_type",
        [](std::int64_t temp, nb::handle target_type_info, ControlFlowContext& ctx, nb::handle error_node,
           std::optional<std::string> name, bool fail_on_incompatible) {
            // fail_on_incompatible is false unless the caller passes it, so Python code has to ask
            // for the failing behaviour explicitly.
            return try_backpatch_temp_type(temp, host::type_info_from_py(target_type_info), ctx, error_node,
                                           context_name(name), fail_on_incompatible);
        },
        nb::arg("temp"), nb::arg("target_type_info"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none(), nb::arg("fail_on_incompatible") = false);
    m.def(
        "validate_can_interpret_as_bool",
        [](nb::handle temp, nb::handle temp_types, nb::handle error_node, const std::string& func_name,
           nb::handle source_lines, std::optional<nb::str> filename, std::optional<std::string> enum_message,
           nb::handle dataclass_registry) {
            std::optional<TypeInfo> type;
            // Membership is tested before the lookup so that a temp without a recorded type leaves
            // the optional empty instead of raising KeyError. With temp_types {1: t}, temp 1
            // converts t, while temp 2 hands a null type to the validator.
            int has = PySequence_Contains(temp_types.ptr(), temp.ptr());
            // A negative result means the test itself raised, for instance on an unhashable key.
            // The Python error is already set, and python_error carries it on to the caller.
            if (has < 0) throw nb::python_error();
            if (has) type = host::type_info_from_py(temp_types[temp]);
            // Stays null when the argument is omitted or None; otherwise the pointer refers to the
            // registry owned by the Python object, which the caller's argument keeps alive during
            // the call.
            const DataclassRegistry* registry = nullptr;
            if (dataclass_registry.is_valid() && !dataclass_registry.is_none())
                registry = nb::cast<const DataclassRegistry*>(dataclass_registry);
            // The type is passed as a pointer into the local optional, valid only for this call. A
            // missing filename becomes a null handle, and a missing enum message becomes the empty
            // string.
            validate_can_interpret_as_bool(type ? &*type : nullptr, error_node, func_name, source_lines,
                                           host::optional_message_text(filename ? nb::handle(*filename) : nb::handle()),
                                           enum_message.value_or(std::string()), registry);
        },
        nb::arg("temp"), nb::arg("temp_types"), nb::arg("error_node").none(), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("filename").none(), nb::arg("enum_error_message").none() = nb::none(),
        nb::arg("dataclass_registry").none() = nb::none());
    m.def("ensure_condition_is_bool", &ensure_condition_is_bool, nb::arg("condition_temp"), nb::arg("ctx"),
          nb::arg("condition_node").none());
    m.def(
        "_compile_world_aware_rhs",
        [](nb::handle value_node, ControlFlowContext& ctx, std::optional<std::int64_t> count) {
            // The sign has to be checked before the cast to an unsigned size: -1 would turn into
            // the largest std::size_t value. None skips the check and means no expected count,
            // whereas 0 is passed on as a real count of zero.
            if (count && *count < 0) host::raise_value_error(kx::diag_text<kx::Diag::num_expected_temps_negative>());
            std::optional<std::size_t> expected;
            if (count) expected = static_cast<std::size_t>(*count);
            return compile_world_aware_rhs(value_node, ctx, expected);
        },
        nb::arg("value_node"), nb::arg("ctx"), nb::arg("num_expected_temps").none() = nb::none());
    m.def("_finalize_assignment", &finalize_assignment, nb::arg("target_info"), nb::arg("value_temp"),
          nb::arg("ctx"), nb::arg("stmt_node").none());
}

// Binds the two assert message functions. The f-string formatter needs a wrapper for its node
// check, while extract_assert_message is bound as it stands.
void bind_assert_helpers(nb::module_& m) {
    m.def(
        "_format_fstring_literal",
        [](nb::handle node, ControlFlowContext& ctx, nb::handle error_node) {
            // Only a JoinedStr node, the AST form of an f-string, gets through; a plain string
            // constant is refused with a TypeError.
            require_statement_node(node, ast::Kind::JoinedStr, "_format_fstring_literal", "JoinedStr");
            return format_fstring_literal(node, ctx, error_node);
        },
        nb::arg("node"), nb::arg("ctx"), nb::arg("error_node").none());
    m.def("extract_assert_message", &extract_assert_message, nb::arg("assert_node"), nb::arg("ctx"));
}

}  // namespace
}  // namespace kx

// The macro turns this block into the body of a static function and registers it while the
// extension is being loaded. The body itself runs later, when run_all is given the root module.
KX_BINDINGS("assignment_compiler") {
    nb::module_ m = kx::bind::submodule(root, "assignment_compiler");
    kx::bind_assignment_compiler(m);
}

// The dotted name makes assert_helpers a submodule of statements. Since submodule creates what is
// missing on first use, this block and the next can share the statements parent whichever runs
// first.
KX_BINDINGS("statements.assert_helpers") {
    nb::module_ m = kx::bind::submodule(root, "statements.assert_helpers");
    kx::bind_assert_helpers(m);
}

KX_BINDINGS("statements.statement_compiler") {
    nb::module_ m = kx::bind::submodule(root, "statements.statement_compiler");
    kx::bind_statement_compiler(m);
}
