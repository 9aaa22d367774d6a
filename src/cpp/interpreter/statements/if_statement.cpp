#include "interpreter/statements/if_statement.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/chained_errors.hpp"
#include "host/type_convert.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/expressions/expression_compiler.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/statements/for_loop_helpers.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/statements/while_loop.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <string>
#include <vector>

namespace kx {

namespace {

// The class questions of protocol dispatch; refused when the context has no
// class registry to ask.
ClassQuestions protocol_classes(const ControlFlowContext& ctx) {
    ClassQuestions classes(ctx);
    if (!classes.has_registry()) raise_diag<Diag::implements_needs_registry>({}, ctx.func_name);
    return classes;
}

// The three tests of a scalar user object, in the order runtime type, list
// level, reserved prefix; noneability is not looked at.
bool is_scalar_user_object(const TypeInfo& t) {
    return t.runtime == Runtime::Object && t.list_level == 0 && t.instance_type.rfind("KX!", 0) != 0;
}

bool is_ast_instance(PyObject* value, PyObject* ast_base) {
    // The common answers without the host's full check: a node's own class, and
    // the plain values of a node's fields (whose class is fixed).
    if (PyType_IsSubtype(Py_TYPE(value), reinterpret_cast<PyTypeObject*>(ast_base))) return true;
    if (value == Py_None || PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
        PyBool_Check(value))
        return false;
    const int r = PyObject_IsInstance(value, ast_base);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// A node of a class whose nodes, as the host's parser makes them, hold no node
// that could be a call: a name (only its context below it), a constant, an
// operator or a context. The walk below visits such a node without reading
// its fields, which cannot change which call it meets first.
bool holds_no_call(nb::handle node) {
    using K = ast::Kind;
    const K k = ast::kind(node);
    switch (k) {
        case K::Name: case K::Constant: case K::Load: case K::Store: case K::Del:
        case K::And: case K::Or: case K::Add: case K::Sub: case K::Mult: case K::MatMult: case K::Div:
        case K::Mod: case K::Pow: case K::LShift: case K::RShift: case K::BitOr: case K::BitXor:
        case K::BitAnd: case K::FloorDiv: case K::Invert: case K::Not: case K::UAdd: case K::USub:
        case K::Eq: case K::NotEq: case K::Lt: case K::LtE: case K::Gt: case K::GtE: case K::Is:
        case K::IsNot: case K::In: case K::NotIn:
            // The host's own class, not a subclass that may add fields.
            return node.type().is(ast::node_class(k));
        default:
            return false;
    }
}

// Visits `root` and every node below it in the order of the host's `ast.walk`:
// breadth first, each node's children in the order of its `_fields` (list
// elements in order, values that are not nodes skipped, a missing field
// skipped), except the nodes below one that holds no call (see above), which
// only a search for calls may leave out. The host's generator would cost far
// more than the test it walks.
template <typename Visit>
void for_each_call_candidate_breadth_first(nb::handle root, Visit&& visit) {
    PyObject* ast_base = host::module_attr("ast", "AST").ptr();
    std::vector<nb::object> queue{nb::borrow(root)};
    for (std::size_t head = 0; head < queue.size(); ++head) {
        nb::object node = queue[head];
        if (holds_no_call(node)) {
            visit(nb::handle(node));
            continue;
        }
        nb::object fields = ast::field(node, KX_NAME("_fields"));
        // `_fields` is a tuple on every host node class; anything else is iterated.
        std::vector<nb::object> other_names;
        if (!PyTuple_Check(fields.ptr()))
            for (nb::handle name : fields) other_names.push_back(nb::borrow(name));
        const bool tuple = PyTuple_Check(fields.ptr());
        const std::size_t count = tuple ? static_cast<std::size_t>(PyTuple_GET_SIZE(fields.ptr())) : other_names.size();
        for (std::size_t f = 0; f < count; ++f) {
            PyObject* name = tuple ? PyTuple_GET_ITEM(fields.ptr(), static_cast<Py_ssize_t>(f)) : other_names[f].ptr();
            PyObject* value = PyObject_GetAttr(node.ptr(), name);
            if (!value) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
                PyErr_Clear();
                continue;
            }
            nb::object owned = nb::steal(value);
            if (is_ast_instance(value, ast_base)) {
                queue.push_back(std::move(owned));
            } else if (PyList_CheckExact(value)) {
                // The list is held by `owned` and nothing here runs host code.
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
                    PyObject* item = PyList_GET_ITEM(value, i);
                    if (is_ast_instance(item, ast_base)) queue.push_back(nb::borrow(item));
                }
            } else if (PyList_Check(value)) {
                for (nb::handle item : owned)
                    if (is_ast_instance(item.ptr(), ast_base)) queue.push_back(nb::borrow(item));
            }
        }
        visit(nb::handle(node));
    }
}

}  // namespace

std::optional<std::string> dotted_name(nb::handle node) {
    const std::optional<QualifiedName> name = extract_qualified_name(node);
    if (!name) return std::nullopt;
    return name->qualified_name;
}

bool resolves_to_implements(nb::handle node, ControlFlowContext& ctx) {
    if (ast::kind(node) != ast::Kind::Call) return false;
    nb::object obj = resolve_callee_object(node_field(node, KX_NAME("func")), ctx);
    if (obj.is_none()) return false;
    const std::optional<BuiltinInfo> info = detect_builtin(obj);
    return info && info->type == BuiltinType::IMPLEMENTS;
}

TypeInfo static_object_type(nb::handle node, ControlFlowContext& ctx) {
    const ast::Kind kind = ast::kind(node);
    if (kind == ast::Kind::Name) {
        const std::string name = ast::str_field(node, KX_NAME("id"));
        if (std::optional<std::int64_t> param = ctx.param_temp(name)) return ctx.temp_types.at(*param);
        const Variable* var = ctx.lookup_variable(name);
        if (var == nullptr) raise_diag<Diag::implements_unknown_variable>({ctx, node}, name);
        return ctx.temp_types.at(var->temp_index);
    }
    if (kind == ast::Kind::Attribute) {
        nb::object base = node_field(node, KX_NAME("value"));
        const TypeInfo base_type = static_object_type(base, ctx);
        const std::string field = ast::str_field(node, KX_NAME("attr"));
        const std::string text = ast::unparse(base);
        if (!is_scalar_user_object(base_type))
            raise_diag<Diag::implements_field_on_non_object>({ctx, node}, text, field);
        const ClassQuestions classes = protocol_classes(ctx);
        const std::optional<std::size_t> index = classes.class_index(base_type.instance_type);
        if (!index)
            raise_diag<Diag::implements_class_unregistered>({ctx, node}, base_type.instance_type, text);
        if (std::optional<TypeInfo> type = classes.field_type_at(*index, field)) return *type;
        raise_diag<Diag::implements_no_such_field>({ctx, node}, base_type.instance_type, field);
    }
    raise_diag<Diag::implements_first_argument>({ctx, node});
}

bool evaluate_constexpr_implements(nb::handle call_node, ControlFlowContext& ctx) {
    if (field_length(call_node, KX_NAME("keywords")) > 0)
        raise_diag<Diag::implements_keywords>({ctx, call_node});
    nb::object args = node_field(call_node, KX_NAME("args"));
    const std::size_t count = nb::len(args);
    if (count != 2)
        raise_diag<Diag::implements_argument_count>({ctx, call_node}, std::to_string(count));

    nb::object first = args[0];
    const std::string text = ast::unparse(first);
    const TypeInfo type = static_object_type(first, ctx);
    if (!is_scalar_user_object(type))
        raise_diag<Diag::implements_not_user_object>({ctx, first}, text, runtime_name(type.runtime), type.instance_type,
                                                     std::to_string(type.list_level));
    nb::object cls = host::to_object(protocol_classes(ctx).class_object(type.instance_type));
    if (!cls.is_valid() || cls.is_none())
        raise_diag<Diag::implements_class_unresolved>({ctx, first}, type.instance_type, text);

    nb::object second = args[1];
    const std::optional<std::string> protocol_name = dotted_name(second);
    if (!protocol_name) raise_diag<Diag::implements_protocol_shape>({ctx, second});
    nb::object protocol = resolve_callee_object(second, ctx);
    if (protocol.is_none())
        raise_diag<Diag::implements_protocol_unresolved>({ctx, second}, *protocol_name, ctx.func_name);

    // conforms() is imported from its module as that module stands when the
    // predicate is evaluated, and asked. A TypeError or ValueError it raises,
    // or one of a subclass of either (as Python's `except` takes them: a
    // UnicodeDecodeError, a json.JSONDecodeError, a model's own class), says
    // it cannot judge the class or the protocol: the conformance error, with
    // that exception as its cause. Whether conforms() itself, the model's
    // code it ran or a signal handler meanwhile raised it cannot be told
    // apart, as for an annotation's evaluation; but a handler's exception
    // that the front end passed through (it ran the handlers itself, in a
    // read that the model's code asked for) is no answer of conforms(), and
    // goes on as itself, as any other exception does.
    nb::object conformance = nb::steal(PyImport_ImportModule("kestrix.modelling.conformance"));
    if (!conformance.is_valid()) throw nb::python_error();
    nb::object conforms = conformance.attr("conforms");
    nb::object answer;
    try {
        answer = conforms(cls, protocol);
    } catch (nb::python_error& e) {
        if (!host::is_instance_of(e, PyExc_TypeError) && !host::is_instance_of(e, PyExc_ValueError)) throw;
        const std::string message = diag_text<Diag::implements_conformance>(host::message_text(e.value()));
        host::raise_from(PyExc_ValueError, ctx.format_error(call_node, message), e);
    }
    return host::truthy(answer);
}

bool try_compile_constexpr_if(nb::handle if_node, ControlFlowContext& ctx) {
    nb::object test = node_field(if_node, KX_NAME("test"));
    nb::object candidate = test;
    bool negated = false;
    if (ast::kind(test) == ast::Kind::UnaryOp && ast::kind(node_field(test, KX_NAME("op"))) == ast::Kind::Not) {
        candidate = node_field(test, KX_NAME("operand"));
        negated = true;
    }
    if (!resolves_to_implements(candidate, ctx)) {
        const int is_node = PyObject_IsInstance(test.ptr(), host::module_attr("ast", "AST").ptr());
        if (is_node < 0) throw nb::python_error();
        if (is_node == 0) return false;  // the expression compiler refuses it
        // Every node of the test in the host's walk order (breadth first,
        // children in field order): the first implements() found is refused.
        for_each_call_candidate_breadth_first(test, [&](nb::handle node) {
            if (resolves_to_implements(node, ctx)) raise_diag<Diag::implements_not_whole_condition>({ctx, node});
        });
        return false;
    }
    const bool value = evaluate_constexpr_implements(candidate, ctx);
    const bool take_body = value != negated;
    nb::object branch = node_field(if_node, take_body ? KX_NAME("body") : KX_NAME("orelse"));
    if (nb::len(branch) == 0) return true;
    {
        BlockScope scope(ctx, take_body ? "if" : "else", if_node);
        compile_statements(branch, ctx);
    }
    if (!ctx.has_open_block()) ctx.start_block(ctx.label_gen.next_basic_block_label());
    return true;
}

void compile_if_statement(nb::handle if_node, ControlFlowContext& ctx) {
    if (try_compile_constexpr_if(if_node, ctx)) return;
    const std::string if_label = ctx.label_gen.next_if_label();
    nb::object orelse = node_field(if_node, KX_NAME("orelse"));
    const bool has_else = nb::len(orelse) > 0;
    const std::string else_label = has_else ? ctx.label_gen.next_else_label() : std::string();
    const std::string after_label = ctx.label_gen.next_after_if_label();

    // The statement compiler opens a block before every statement.
    ctx.ensure_current_block();
    nb::object test = node_field(if_node, KX_NAME("test"));
    const std::int64_t value = compile_expression(test, ctx, 1).front();
    const std::int64_t condition = ensure_condition_is_bool(value, ctx, test);
    ctx.add_conditional_jump(Opcode::JUMP_IF_FALSE, condition, has_else ? else_label : after_label);

    ctx.start_block(if_label);
    {
        BlockScope scope(ctx, "if", if_node);
        compile_statements(node_field(if_node, KX_NAME("body")), ctx);
    }
    if (has_else) {
        if (ctx.has_open_block()) ctx.add_jump(after_label);
        ctx.start_block(else_label);
        BlockScope scope(ctx, "else", if_node);
        compile_statements(orelse, ctx);
    }
    ctx.start_block(after_label);
}

}  // namespace kx
