// Python bindings of generated equality and hashing. Every argument is taken as
// a host object and checked here, so that a wrong one is a ValueError naming it.
#include "bindings/compile_callback.hpp"
#include "bindings/label_hook.hpp"
#include "bindings/registry.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/eq_hash/generated_eq.hpp"
#include "interpreter/eq_hash/generated_hash.hpp"
#include "host/ast_view.hpp"
#include "host/type_convert.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace {

using kx::ControlFlowContext;
using kx::NestedListSpec;
namespace host = kx::host;

// Checks a text argument and copies it out as a std::string. The handle is tested for null first,
// because PyUnicode_Check reads the object it is given. Subclasses of str pass; None, bytes and
// numbers do not. `what` goes into the message, so text_arg(5, "cname") raises a ValueError made
// from "cname" and the repr of 5.
std::string text_arg(nb::handle v, const char* what) {
    if (!v.is_valid() || !PyUnicode_Check(v.ptr()))
        host::raise_value_error(kx::diag_text<kx::Diag::argument_not_text>(what, host::py_repr(v)));
    return host::py_str(v);
}

// Gets the C++ context out of a host object. The null test is needed besides the cast, because
// nanobind converts None to a null pointer and reports success. The reference points into the
// Python object, so it is good only as long as that object lives; the arguments of the running
// call keep it alive here.
ControlFlowContext& ctx_arg(nb::handle v) {
    ControlFlowContext* ctx = nullptr;
    if (!nb::try_cast<ControlFlowContext*>(v, ctx) || ctx == nullptr)
        host::raise_value_error(kx::diag_text<kx::Diag::ctx_not_a_context>(host::py_repr(v)));
    return *ctx;
}

// Accepts instances of ast.AST and hands the same handle back, unowned, so that the check can
// stand inside a call's argument list.
nb::handle ast_node_arg(nb::handle v, const char* what) {
    // PyObject_IsInstance has three answers: 1, 0, and -1 with a Python error set. The -1 is
    // thrown on its own below, since it would otherwise count as true. A null handle is treated as
    // 0 and goes the way of any other wrong argument.
    const int is_node = v.is_valid() ? PyObject_IsInstance(v.ptr(), host::module_attr("ast", "AST").ptr()) : 0;
    if (is_node < 0) throw nb::python_error();
    if (!is_node) host::raise_value_error(kx::diag_text<kx::Diag::argument_not_a_node>(what, host::py_repr(v)));
    return v;
}

// Tests that the object can be called before wrapping it, so a wrong one is reported at the start
// and not in the middle of compiling, when the first subexpression is needed.
kx::CompileExpr compile_expr_arg(nb::handle v) {
    if (!v.is_valid() || !PyCallable_Check(v.ptr()))
        host::raise_value_error(kx::diag_text<kx::Diag::compile_expr_not_callable>(host::py_repr(v)));
    return kx::bind::compile_expr_from_py(v);
}

// Keeps three states apart: None means the caller made no choice, and anything else is a yes or no
// by its truth value. So None gives nullopt while 0 gives false. None has to be tested first,
// because its own truth value is false as well.
std::optional<bool> want_list_arg(nb::handle v) {
    if (!v.is_valid() || v.is_none()) return std::nullopt;
    return host::truthy(v);
}

// Builds the (kind, class name, none flag) tuple the host reads. A kind other than Obj and ObjList
// leaves the first item None; the other two items are filled in regardless, so the host must look
// at the first one to learn whether the operand is an object. A new EqOperandKind would also show
// up as None until it gets a line here.
nb::object kind_to_py(const kx::OperandClass& k) {
    nb::object kind = nb::none();
    if (k.kind == kx::EqOperandKind::Obj) kind = nb::str("obj");
    if (k.kind == kx::EqOperandKind::ObjList) kind = nb::str("objlist");
    return nb::make_tuple(kind, k.class_name, k.none_flag);
}

// Writes the record in the order spec_arg reads it back: element name, level, nullable, element
// class or None. For example ("Node", 2, False, "Node") can be taken from `_nested_list_spec` and
// passed on to `_ensure_nested_list_fn`. A change to the fields or their order must be made in
// both functions.
nb::object spec_to_py(const std::optional<NestedListSpec>& s) {
    if (!s) return nb::none();
    return nb::make_tuple(s->elem_name, s->level, s->elem_nullable,
                          s->elem_class ? nb::object(nb::str(s->elem_class->c_str())) : nb::none());
}

// The inverse of spec_to_py, for records that come back from the host. Fields are checked in tuple
// order and the level's range last, so a record with several mistakes is reported for its first
// wrong field.
NestedListSpec spec_arg(nb::handle v) {
    // The order of these tests matters: PyTuple_GET_SIZE does no checking of its own and may run
    // only on a real tuple. A list of four items is refused too. Once this has passed, v[0] to
    // v[3] exist.
    if (!v.is_valid() || !PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 4)
        host::raise_value_error(kx::diag_text<kx::Diag::nested_list_spec_malformed>(host::py_repr(v)));
    NestedListSpec s;
    s.elem_name = text_arg(v[0], "the nested-list record's element name");
    s.level = kx::int_argument(v[1], "the nested-list record's level");
    s.elem_nullable = host::truthy(v[2]);
    // The element class is the one field that may be None; elem_class then stays empty, which
    // spec_to_py turns back into None.
    if (!v[3].is_none()) s.elem_class = text_arg(v[3], "the nested-list record's element class");
    kx::check_helper_level(s.level, 2);
    return s;
}

// None leaves the optional empty, meaning that the host asked for no particular name; anything
// else must be text. The source builders of both modules take their def_name through here.
std::optional<std::string> def_name_arg(nb::handle v) {
    if (!v.is_valid() || v.is_none()) return std::nullopt;
    return text_arg(v, "def_name");
}

// Wraps the host's class registry for the source builders and checks beforehand that it can answer
// the two questions named below. A registry lacking one is then refused by a ValueError naming the
// method, before a builder has started. With both missing, has_user_eq is the one reported. A
// builder that comes to need a further method should have it added to this list.
kx::ClassQuestions registry_arg(nb::handle v) {
    if (!v.is_valid() || v.is_none()) host::raise_value_error(kx::diag_text<kx::Diag::class_registry_missing>());
    kx::ClassQuestions questions = kx::questions_of(v);
    for (const char* method : {"has_user_eq", "class_fields"})
        if (!questions.answers(method))
            host::raise_value_error(kx::diag_text<kx::Diag::class_registry_cannot_answer>(method, host::py_repr(v)));
    return questions;
}

// An operand's type record as the comparison hook reads it: absent keys take
// their defaults, and a record without a known runtime type is no object.
kx::TypeInfo operand_type_arg(nb::handle v) {
    // Called for its check alone; the shape it returns is dropped. It has to come before
    // type_record_from_py, so that a malformed record is refused with the ValueError and not by
    // whatever the reader makes of it.
    kx::shape_from_record(v);  // a mapping with string names, or a ValueError
    return host::type_record_from_py(v).type;
}

// Shared by both submodules, which differ only in the GeneratedKind they pass. It refuses a
// missing registry, but unlike registry_arg it does not ask which methods the registry has.
nb::object module_for(nb::handle registry, kx::GeneratedKind kind) {
    if (!registry.is_valid() || registry.is_none())
        host::raise_value_error(kx::diag_text<kx::Diag::class_registry_missing>());
    return kx::generated_module_for(registry, kind);
}

}  // namespace

KX_BINDINGS("generated_eq") {
    nb::module_ m = kx::bind::submodule(root, "generated_eq");
    // The prefixes are published from the C++ constants, so the host can recognise generated
    // function names without a second copy of the spelling.
    m.attr("EQ_PREFIX") = kx::kEqPrefix;
    m.attr("EQ_BODY_PREFIX") = kx::kEqBodyPrefix;
    m.attr("LIST_EQ_PREFIX") = kx::kListEqPrefix;
    m.attr("LIST_EQ_OPT_PREFIX") = kx::kListEqOptPrefix;

    m.def("_module_for", [](nb::handle registry) { return module_for(registry, kx::GeneratedKind::Eq); },
          nb::arg("registry").none());
    // The arguments of this and the bindings below are marked as accepting None on purpose:
    // without the mark nanobind would refuse None with its own TypeError, and the checks above
    // could not raise their ValueError. Where several checks stand in one call's argument list,
    // C++ does not fix their order, so with two wrong arguments either may be reported.
    m.def(
        "_materialize",
        [](nb::handle source, nb::handle name, nb::handle mod) {
            return kx::materialize(text_arg(source, "source"), text_arg(name, "name"), mod);
        },
        nb::arg("source").none(), nb::arg("name").none(), nb::arg("mod").none());
    // shape_from_record checks the type record and raises a ValueError for a malformed one, so
    // operand_kind and nested_list_spec work on C++ values only.
    m.def("_operand_kind", [](nb::handle t) { return kind_to_py(kx::operand_kind(kx::shape_from_record(t))); },
          nb::arg("type_info").none());
    m.def("_nested_list_spec", [](nb::handle t) { return spec_to_py(kx::nested_list_spec(kx::shape_from_record(t))); },
          nb::arg("type_info").none());
    m.def(
        "_reachable_classes",
        [](nb::handle root_name, nb::handle registry) {
            return kx::reachable_classes(text_arg(root_name, "root"), registry_arg(registry));
        },
        nb::arg("root").none(), nb::arg("registry").none());
    // `elem_nullable` is read by its truth value, so any Python object will do and None counts as
    // false. The level in the binding below is stricter and goes through int_argument, which is
    // given the argument's name for its message.
    m.def(
        "_list_base_name",
        [](nb::handle cls, nb::handle nullable) {
            return kx::eq_list_base_name(text_arg(cls, "class_name"), host::truthy(nullable));
        },
        nb::arg("class_name").none(), nb::arg("elem_nullable").none());
    m.def(
        "_nested_list_base_name",
        [](nb::handle elem, nb::handle level, nb::handle nullable) {
            return kx::eq_nested_list_base_name(text_arg(elem, "elem_name"), kx::int_argument(level, "level"),
                                                host::truthy(nullable));
        },
        nb::arg("elem_name").none(), nb::arg("level").none(), nb::arg("elem_nullable").none());
    m.def(
        "_build_class_eq_source",
        [](nb::handle cname, nb::handle registry, nb::handle def_name) {
            return kx::build_class_eq_source(text_arg(cname, "cname"), registry_arg(registry), def_name_arg(def_name));
        },
        nb::arg("cname").none(), nb::arg("registry").none(), nb::arg("def_name").none() = nb::none());
    m.def(
        "_build_user_delegator_source",
        [](nb::handle cname, nb::handle guarded) {
            return kx::build_eq_user_delegator_source(text_arg(cname, "cname"), host::truthy(guarded));
        },
        nb::arg("cname").none(), nb::arg("guarded").none());
    m.def(
        "_build_guard_wrapper_source",
        [](nb::handle cname) { return kx::build_eq_guard_wrapper_source(text_arg(cname, "cname")); },
        nb::arg("cname").none());
    m.def(
        "_build_list_eq_source",
        [](nb::handle cname, nb::handle nullable) {
            return kx::build_list_eq_source(text_arg(cname, "cname"), host::truthy(nullable));
        },
        nb::arg("cname").none(), nb::arg("elem_nullable").none());
    m.def(
        "_build_nested_list_source",
        [](nb::handle elem, nb::handle level, nb::handle nullable) {
            // Read into a local first, which fixes the order: a wrong level is reported before a
            // wrong elem_name. Inside the call below the order would be open.
            const std::int64_t lvl = kx::int_argument(level, "level");
            return kx::build_nested_list_eq_source(text_arg(elem, "elem_name"), lvl, host::truthy(nullable));
        },
        nb::arg("elem_name").none(), nb::arg("level").none(), nb::arg("elem_nullable").none());
    m.def(
        "_ensure_functions",
        [](nb::handle cls, nb::handle ctx, nb::handle node, nb::handle want_list) {
            // The node is handed on as it came, without ast_node_arg, so None gets through to
            // ensure_eq_functions. want_list keeps its three states, see want_list_arg.
            return kx::ensure_eq_functions(text_arg(cls, "class_name"), ctx_arg(ctx), node, want_list_arg(want_list));
        },
        nb::arg("class_name").none(), nb::arg("ctx").none(), nb::arg("node").none(),
        nb::arg("want_list").none());
    m.def(
        "_ensure_nested_list_fn",
        [](nb::handle spec, nb::handle ctx, nb::handle node) {
            return kx::ensure_eq_nested_list_fn(spec_arg(spec), ctx_arg(ctx), node);
        },
        nb::arg("spec").none(), nb::arg("ctx").none(), nb::arg("node").none());
    m.def(
        "compile_object_equality",
        [](nb::handle node, nb::handle op, nb::handle left_temp, nb::handle right_temp, nb::handle left_type,
           nb::handle right_type, nb::handle ctx) -> nb::object {
            // Temps, type records and context are checked on the way in, while node and op go
            // through unchecked. The operand types come from the records passed by the caller, not
            // from a lookup in the context here.
            auto result = kx::compile_object_equality(node, op, kx::int_argument(left_temp, "left_temp"),
                                                      kx::int_argument(right_temp, "right_temp"),
                                                      operand_type_arg(left_type), operand_type_arg(right_type),
                                                      ctx_arg(ctx));
            // None sends the host to the generic comparison. It must stay distinct from a list,
            // which says that the comparison has been compiled and names its result.
            if (!result) return nb::none();
            return nb::cast(*result);
        },
        nb::arg("node").none(), nb::arg("op").none(), nb::arg("left_temp").none(), nb::arg("right_temp").none(),
        nb::arg("left_type").none(), nb::arg("right_type").none(), nb::arg("ctx").none(),
        "`==`/`!=` between user objects or lists of them: [Bool result temp], or None for the generic comparison.");
    m.def(
        "_refuse",
        [](nb::handle node, nb::handle ctx, nb::handle msg) {
            // The context is checked before the message, since C++17 evaluates the object of a
            // member call ahead of its arguments. The error is reported against the given node
            // through the context's own error method.
            ctx_arg(ctx).error(node, kx::diag_text<kx::Diag::eq_refused_here>(text_arg(msg, "msg")));
        },
        nb::arg("node").none(), nb::arg("ctx").none(), nb::arg("msg").none());
}

KX_BINDINGS("generated_hash") {
    nb::module_ m = kx::bind::submodule(root, "generated_hash");
    m.attr("HASH_PREFIX") = kx::kHashPrefix;
    m.attr("HASH_BODY_PREFIX") = kx::kHashBodyPrefix;
    m.attr("LIST_HASH_PREFIX") = kx::kListHashPrefix;
    m.attr("LIST_HASH_OPT_PREFIX") = kx::kListHashOptPrefix;
    // Maps the runtime names of the primitive types to their Python names for the host. The C++
    // side does not read this dict but asks kx::prim_name, as `_emit_mix_of_temp` does, so the two
    // have to agree when a primitive type is added.
    nb::dict prim;
    prim["Int"] = "int";
    prim["Bool"] = "bool";
    prim["Float"] = "float";
    m.attr("_PRIM_NAME") = prim;

    m.def("_module_for", [](nb::handle registry) { return module_for(registry, kx::GeneratedKind::Hash); },
          nb::arg("registry").none());
    m.def(
        "_list_base_name",
        [](nb::handle cls, nb::handle nullable) {
            return kx::hash_list_base_name(text_arg(cls, "class_name"), host::truthy(nullable));
        },
        nb::arg("class_name").none(), nb::arg("elem_nullable").none());
    m.def(
        "_prim_list_base_name",
        [](nb::handle elem, nb::handle level) {
            return kx::prim_list_base_name(text_arg(elem, "elem_name"), kx::int_argument(level, "level"));
        },
        nb::arg("elem_name").none(), nb::arg("level").none());
    m.def(
        "_nested_list_base_name",
        [](nb::handle elem, nb::handle level, nb::handle nullable) {
            return kx::hash_nested_list_base_name(text_arg(elem, "elem_name"), kx::int_argument(level, "level"),
                                                  host::truthy(nullable));
        },
        nb::arg("elem_name").none(), nb::arg("level").none(), nb::arg("elem_nullable").none());
    m.def(
        "_build_class_hash_source",
        [](nb::handle cname, nb::handle registry, nb::handle def_name) {
            // registry_arg is shared with equality, so a registry passed for hashing must have
            // has_user_eq as well as class_fields.
            return kx::build_class_hash_source(text_arg(cname, "cname"), registry_arg(registry),
                                               def_name_arg(def_name));
        },
        nb::arg("cname").none(), nb::arg("registry").none(), nb::arg("def_name").none() = nb::none());
    m.def(
        "_build_user_delegator_source",
        [](nb::handle cname, nb::handle guarded) {
            return kx::build_hash_user_delegator_source(text_arg(cname, "cname"), host::truthy(guarded));
        },
        nb::arg("cname").none(), nb::arg("guarded").none());
    m.def(
        "_build_guard_wrapper_source",
        [](nb::handle cname) { return kx::build_hash_guard_wrapper_source(text_arg(cname, "cname")); },
        nb::arg("cname").none());
    m.def(
        "_build_list_hash_source",
        [](nb::handle cname, nb::handle nullable) {
            return kx::build_list_hash_source(text_arg(cname, "cname"), host::truthy(nullable));
        },
        nb::arg("cname").none(), nb::arg("elem_nullable").none());
    m.def(
        "_build_prim_list_source",
        [](nb::handle elem, nb::handle level) {
            return kx::build_prim_list_source(text_arg(elem, "elem_name"), kx::int_argument(level, "level"));
        },
        nb::arg("elem_name").none(), nb::arg("level").none());
    m.def(
        "_build_nested_list_source",
        [](nb::handle elem, nb::handle level, nb::handle nullable) {
            return kx::build_nested_list_hash_source(text_arg(elem, "elem_name"), kx::int_argument(level, "level"),
                                                     host::truthy(nullable));
        },
        nb::arg("elem_name").none(), nb::arg("level").none(), nb::arg("elem_nullable").none());
    m.def(
        "_ensure_hash_functions",
        [](nb::handle cls, nb::handle ctx, nb::handle node, nb::handle want_list) {
            // Takes the same arguments as `_ensure_functions` of generated_eq, including the
            // want_list that may be left undecided, but is published under a name of its own.
            return kx::ensure_hash_functions(text_arg(cls, "class_name"), ctx_arg(ctx), node,
                                             want_list_arg(want_list));
        },
        nb::arg("class_name").none(), nb::arg("ctx").none(), nb::arg("node").none(),
        nb::arg("want_list").none());
    // Takes the element name and level as two plain arguments, whereas the two bindings after it
    // take the four-field record that spec_arg checks.
    m.def(
        "_ensure_prim_list_fn",
        [](nb::handle elem, nb::handle level, nb::handle ctx, nb::handle node) {
            return kx::ensure_prim_list_fn(text_arg(elem, "elem_name"), kx::int_argument(level, "level"),
                                           ctx_arg(ctx), node);
        },
        nb::arg("elem_name").none(), nb::arg("level").none(), nb::arg("ctx").none(), nb::arg("node").none());
    m.def(
        "_ensure_prim_nested_fn",
        [](nb::handle spec, nb::handle ctx, nb::handle node) {
            return kx::ensure_prim_nested_fn(spec_arg(spec), ctx_arg(ctx), node);
        },
        nb::arg("spec").none(), nb::arg("ctx").none(), nb::arg("node").none());
    m.def(
        "_ensure_nested_list_fn",
        [](nb::handle spec, nb::handle ctx, nb::handle node) {
            return kx::ensure_hash_nested_list_fn(spec_arg(spec), ctx_arg(ctx), node);
        },
        nb::arg("spec").none(), nb::arg("ctx").none(), nb::arg("node").none());
    // Keeps the long argument list the host uses for call compilers, though six of the arguments
    // are ignored. nanobind pairs names with parameters by position, so the unnamed handles must
    // stay: removing one would shift the label callback and ctx onto the wrong names.
    m.def(
        "compile_deep_hash_call",
        [](nb::handle node, nb::handle compile_expr, nb::handle, nb::handle, nb::handle, nb::handle labels,
           nb::handle, nb::handle, nb::handle, nb::handle ctx) {
            // `ctx` defaults to None in the signature but is needed all the same: when it is left
            // out, ctx_arg raises the ValueError. Being first, it is reported ahead of a wrong
            // node or compile_expr.
            ControlFlowContext& c = ctx_arg(ctx);
            nb::handle call = ast_node_arg(node, "node");
            // Being an AST node is not enough, it must be a call. The instance check has to come
            // first, because ast::kind is asked about an object already known to be a node. A bare
            // name such as `x` passes the first test and fails here.
            if (kx::ast::kind(call) != kx::ast::Kind::Call)
                host::raise_value_error(kx::diag_text<kx::Diag::node_not_a_call>(host::py_repr(node)));
            std::vector<std::int64_t> result = kx::compile_deep_hash_call(call, compile_expr_arg(compile_expr), c);
            // The hook sees the mixing CALL_BI of a primitive operand; a CALL of a generated function is not shown.
            kx::bind::apply_label_hook(labels, c);
            return result;
        },
        nb::arg("node").none(), nb::arg("compile_expr").none(), nb::arg("get_temp").none() = nb::none(),
        nb::arg("instructions").none() = nb::none(), nb::arg("temp_types").none() = nb::none(),
        nb::arg("apply_labels_callback").none() = nb::none(), nb::arg("func_name").none() = nb::none(),
        nb::arg("source_lines").none() = nb::none(), nb::arg("filename").none() = nb::none(),
        nb::arg("ctx").none() = nb::none(),
        "`deep_hash(x)`: [Int result temp]. The context supplies temps, types, the error context and the pools.");
    // Mixes a value that already sits in a temp, so the runtime type is given by name and not
    // found by compiling an operand. As in compile_deep_hash_call, the unnamed handles hold their
    // places in the argument list and ctx is required despite its default.
    m.def(
        "_emit_mix_of_temp",
        [](nb::handle arg_temp, nb::handle rt, nb::handle node, nb::handle compile_expr, nb::handle, nb::handle,
           nb::handle, nb::handle labels, nb::handle ctx) {
            const std::string runtime = text_arg(rt, "rt");
            // Refuses a type that is not primitive before any instruction is emitted, so a wrong
            // `rt` leaves the context's block as it was.
            if (!kx::prim_name(runtime))
                host::raise_value_error(kx::diag_text<kx::Diag::runtime_not_primitive>(runtime));
            ControlFlowContext& c = ctx_arg(ctx);
            std::vector<std::int64_t> result =
                kx::emit_mix_of_temp(kx::int_argument(arg_temp, "arg_temp"), runtime, ast_node_arg(node, "node"),
                                     compile_expr_arg(compile_expr), c);
            // The hook runs after the instructions have been emitted, as it is there to see them.
            // If emitting throws, it is not called.
            kx::bind::apply_label_hook(labels, c);
            return result;
        },
        nb::arg("arg_temp").none(), nb::arg("rt").none(), nb::arg("node").none(), nb::arg("compile_expr").none(),
        nb::arg("get_temp").none() = nb::none(), nb::arg("instructions").none() = nb::none(),
        nb::arg("temp_types").none() = nb::none(), nb::arg("apply_labels_callback").none() = nb::none(),
        nb::arg("ctx").none() = nb::none());
}
