// Bindings of argument binding, the shared call routines, the user-call
// compilers, user containers and the world-boundary gate, with the signatures
// under which the host calls them.
#include "bindings/compile_callback.hpp"
#include "bindings/registry.hpp"
#include "host/interned_names.hpp"
#include "host/type_convert.hpp"
#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "host/ast_view.hpp"
#include "interpreter/statements/assignment_compiler.hpp"
#include "interpreter/expressions/call_compilers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace kx::bind {

namespace {

using namespace nb::literals;

// Builds the record of where a call stands from three host values, any of which may be None. The
// three cases differ: a missing function name becomes empty text, missing source lines stay a None
// object, and a missing filename leaves the field as CallSite constructs it.
CallSite site_from_py(nb::handle func_name, nb::handle source_lines, nb::handle filename) {
    CallSite site;
    site.func_name = func_name.is_none() ? std::string() : host::py_str(func_name);
    // Borrowing takes a reference of its own, so the site keeps the host's source lines alive for
    // as long as it exists.
    site.source_lines = source_lines.is_none() ? nb::object(nb::none()) : nb::borrow(source_lines);
    if (!filename.is_none()) site.filename = host::message_text(filename);
    return site;
}

// The host's (positional list, keyword dict) pair of a split call.
CallArguments call_arguments_from_py(nb::handle positional_nodes, nb::handle keyword_nodes) {
    // None for either part counts as no arguments of that sort. The nodes are held by reference,
    // not copied, so replacing an entry of this record later does not touch the host's containers;
    // fuse_world_clone_args has to write such changes back itself.
    CallArguments args;
    if (!positional_nodes.is_none())
        for (nb::handle n : positional_nodes) args.positional.push_back(nb::borrow(n));
    if (!keyword_nodes.is_none()) {
        // PyMapping_Check alone is too weak, since a list or a str passes it by supporting
        // subscripts. Asking for an items attribute as well turns those away with a clear
        // TypeError before the call below.
        if (!PyMapping_Check(keyword_nodes.ptr()) || !nb::hasattr(keyword_nodes, "items"))
            host::raise_type_error(kx::diag_text<kx::Diag::keyword_nodes_not_a_mapping>());
        nb::object items = nb::borrow(keyword_nodes).attr(KX_NAME("items"))();
        for (nb::handle kv : items) {
            nb::object key = kv[0];
            // Keys are tested before conversion, so a mapping such as {1: node} raises a TypeError
            // about the keyword name.
            if (!PyUnicode_Check(key.ptr())) host::raise_type_error(kx::diag_text<kx::Diag::keyword_name_not_text>());
            args.keywords.set(host::py_str(key), kv[1]);
        }
    }
    return args;
}

// Reverse of the keyword half of call_arguments_from_py. Keys are built from pointer and length,
// so a name holding a null character is not cut short, and the dict keeps the order in which the
// C++ record is walked.
nb::dict keywords_to_py(const KeywordNodes& keywords) {
    nb::dict d;
    for (const auto& [name, node] : keywords) d[nb::str(name.c_str(), name.size())] = node;
    return d;
}

nb::list nodes_to_py(const std::vector<nb::object>& nodes) {
    nb::list l;
    for (const nb::object& n : nodes) l.append(n);
    return l;
}

// Copies each ParamSpec out of the host sequence, so later edits on the host side do not reach the
// call in progress. Unlike names_from_py, None is not taken as empty here: iterating it raises.
std::vector<ParamSpec> param_specs_from_py(nb::handle params) {
    std::vector<ParamSpec> out;
    for (nb::handle p : params) out.push_back(nb::cast<ParamSpec>(p));
    return out;
}

// None gives an empty list. A bare str is iterated like any other sequence, so "ab" yields the two
// names "a" and "b"; callers with one name must wrap it in a list.
std::vector<std::string> names_from_py(nb::handle names) {
    std::vector<std::string> out;
    if (names.is_none()) return out;
    for (nb::handle n : names) out.push_back(host::py_str(n));
    return out;
}

// Keeps None apart from text that happens to be empty; it is up to the caller whether that
// difference matters.
std::optional<std::string> text_or_none(nb::handle text) {
    if (text.is_none()) return std::nullopt;
    return host::py_str(text);
}

using host::type_name_of;

// Guards the bindings that read call fields from a node. The kind lookup follows base classes, so
// an instance of a subclass of ast.Call passes too. The function argument is the host-visible
// name, used only in the message.
void require_call_node(nb::handle node, const char* function) {
    if (ast::kind(node) != ast::Kind::Call)
        host::raise_type_error(kx::diag_text<kx::Diag::expects_ast_node>(function, "Call", type_name_of(node)));
}

// Tests only that the value is a class. A plain class such as int passes, so whatever makes a
// class a dataclass has to be established by the code that receives it.
void require_class(nb::handle cls, const char* function) {
    if (!PyType_Check(cls.ptr()))
        host::raise_type_error(kx::diag_text<kx::Diag::expects_dataclass>(function, type_name_of(cls)));
}

// Accepts exactly the two spellings below, case included: "CALL_SELF" maps to Opcode::CALL_SELF,
// while "call" raises a ValueError.
Opcode call_opcode_from_py(const std::string& op_name) {
    if (op_name == "CALL") return Opcode::CALL;
    if (op_name == "CALL_SELF") return Opcode::CALL_SELF;
    host::raise_value_error(kx::diag_text<kx::Diag::call_op_name_unknown>(op_name));
}

}  // namespace

}  // namespace kx::bind

// The bound lambdas turn host values into C++ ones, forward to a kx function and turn the result
// back where needed. An argument marked .none() may be None; nanobind refuses None for the others
// before the lambda runs, unless their default is None.
KX_BINDINGS("argument_binder") {
    using namespace nb::literals;
    using kx::ParamSpec;
    nb::module_ m = kx::bind::submodule(root, "argument_binder");
    // Kept in a variable because the class is touched once more after the chain of definitions, to
    // set its __hash__.
    auto param_spec_class = nb::class_<ParamSpec>(m, "ParamSpec");
    param_spec_class
        .def(
            "__init__",
            [](ParamSpec* self, std::string name, nb::handle type_info, nb::handle default_value) {
                kx::DefaultValue d;
                // None, which is also what an omitted argument gives, leaves the record as its
                // default constructor makes it. A parameter whose default is the value None
                // therefore needs a DefaultValue that carries None.
                if (!default_value.is_none()) d = nb::cast<kx::DefaultValue>(default_value);
                // nanobind hands __init__ raw storage, so the object has to be constructed in
                // place; assigning to *self would treat unconstructed members as live ones.
                new (self) ParamSpec{std::move(name), kx::host::type_info_from_py(type_info), std::move(d)};
            },
            "name"_a, "type_info"_a, "default_value"_a = nb::none())
        .def_rw("name", &ParamSpec::name)
        .def_prop_rw(
            "type_info", [](const ParamSpec& p) { return kx::host::type_info_to_py(p.type_info); },
            [](ParamSpec& p, nb::handle t) { p.type_info = kx::host::type_info_from_py(t); })
        .def_rw("default_value", &ParamSpec::default_value)
        // A plain record: equal when its three fields are.
        .def(
            "__eq__",
            [](const ParamSpec& a, nb::handle other) -> nb::object {
                // NotImplemented lets the host try the other operand and then fall back to
                // identity, so comparing a ParamSpec with 3 gives False instead of a TypeError.
                if (!nb::isinstance<ParamSpec>(other)) return nb::borrow(Py_NotImplemented);
                const ParamSpec& b = nb::cast<const ParamSpec&>(other);
                // Cheapest test first: different names end the comparison before any type is
                // converted. Types and default values are compared with the host's own ==, which
                // may run host code and raise, and which makes a default of 1 equal to a default
                // of True.
                const bool same = a.name == b.name &&
                                  kx::host::type_info_to_py(a.type_info).equal(kx::host::type_info_to_py(b.type_info)) &&
                                  a.default_value.has_default == b.default_value.has_default &&
                                  a.default_value.value.equal(b.default_value.value);
                return nb::bool_(same);
            },
            nb::is_operator())
        .def("__repr__", [](const ParamSpec& p) {
            // Each part goes through the host's repr, so the name comes out quoted, as in
            // ParamSpec(name='x', ...). The default_value part is printed even when the parameter
            // has no default.
            return "ParamSpec(name=" + kx::host::py_repr(nb::str(p.name.c_str(), p.name.size())) +
                   ", type_info=" + kx::host::py_repr(kx::host::type_info_to_py(p.type_info)) + ", default_value=" +
                   kx::host::py_repr(nb::cast(p.default_value)) + ")";
        });
    // Compared by value, so (like a mutable dataclass) not hashable.
    param_spec_class.attr("__hash__") = nb::none();
    m.def(
        "bind_arguments",
        [](nb::handle params, nb::handle positional_nodes, nb::handle keyword_nodes, nb::handle compile_expr,
           kx::ControlFlowContext& ctx, nb::handle func_name, nb::handle source_lines, nb::handle filename,
           nb::handle call_node) {
            // All conversions finish before kx::bind_arguments starts, so a malformed argument
            // raises without the binder having run. C++ leaves the order among these conversions
            // open; with two bad arguments, do not rely on which one is reported.
            return kx::bind_arguments(kx::bind::param_specs_from_py(params),
                                      kx::bind::call_arguments_from_py(positional_nodes, keyword_nodes),
                                      kx::bind::compile_expr_from_py(compile_expr), ctx,
                                      kx::bind::site_from_py(func_name, source_lines, filename), call_node);
        },
        "params"_a, "positional_nodes"_a.none(), "keyword_nodes"_a.none(), "compile_expr"_a, "ctx"_a,
        "func_name"_a.none(), "source_lines"_a.none(), "filename"_a.none(), "call_node"_a.none() = nb::none(),
        "Bind a call's arguments to params: one fitted temp per parameter, in parameter order.");
    m.def(
        "_load_default",
        [](nb::handle default_value, nb::handle expected_type_info, kx::ControlFlowContext& ctx) {
            // The value to load (None, [], a bool, int or float); a DefaultValue
            // record stands for the value it carries.
            kx::DefaultValue d{true, nb::borrow(default_value)};
            // Only the value is taken over. has_default stays true even if the record says it has
            // none, because asking to load a value already settles that there is one.
            if (nb::isinstance<kx::DefaultValue>(default_value)) d.value = nb::cast<kx::DefaultValue&>(default_value).value;
            return kx::load_default(d, kx::host::type_info_from_py(expected_type_info), ctx);
        },
        "default_value"_a.none(), "expected_type_info"_a, "ctx"_a);
}

KX_BINDINGS("expressions.call_helpers") {
    using namespace nb::literals;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_helpers");
    m.def(
        "build_function_param_specs",
        [](const std::string& function_name, const kx::FunctionRegistry& function_registry) {
            // The host gets a (params, outputs) tuple of freshly built lists, so changing those
            // lists leaves the registry as it was.
            auto [params, outputs] = kx::build_function_param_specs(function_name, function_registry);
            return nb::make_tuple(nb::cast(params), kx::host::type_list_to_py(outputs));
        },
        "function_name"_a, "function_registry"_a);
    m.def(
        "build_dataclass_param_specs",
        [](nb::handle dataclass_type, kx::DataclassRegistry& dataclass_registry) {
            kx::bind::require_class(dataclass_type, "build_dataclass_param_specs");
            return kx::build_dataclass_param_specs(dataclass_type, dataclass_registry);
        },
        "dataclass_type"_a, "dataclass_registry"_a);
    // Splits a call node without binding it to parameters. The result has the shape that
    // call_arguments_from_py reads, so the host can pass its two halves straight on to
    // bind_arguments or fuse_world_clone_args.
    m.def(
        "parse_call_arguments",
        [](nb::handle node, nb::handle func_name, nb::handle source_lines, nb::handle filename,
           const std::string& target_name) {
            kx::bind::require_call_node(node, "parse_call_arguments");
            kx::CallArguments a =
                kx::parse_call_arguments(node, kx::bind::site_from_py(func_name, source_lines, filename), target_name);
            return nb::make_tuple(kx::bind::nodes_to_py(a.positional), kx::bind::keywords_to_py(a.keywords));
        },
        "node"_a, "func_name"_a.none(), "source_lines"_a.none(), "filename"_a.none(), "target_name"_a);
    m.def(
        "_format_allowed_keyword_names",
        [](nb::handle names) { return kx::format_allowed_keyword_names(kx::bind::names_from_py(names)); }, "names"_a);
    // Matches a call's arguments to a plain list of names instead of ParamSpec records. A
    // max_positional of None arrives as an empty optional, not as 0. Leaving allow_keywords out
    // permits keywords, while an explicit value is judged by its truth.
    m.def(
        "resolve_named_call_arguments",
        [](nb::handle node, nb::handle func_name, nb::handle source_lines, nb::handle filename,
           const std::string& target_name, nb::handle param_order, nb::handle required_params,
           std::optional<std::int64_t> max_positional, nb::handle positional_count_error, nb::handle allow_keywords,
           nb::handle keyword_error) {
            kx::bind::require_call_node(node, "resolve_named_call_arguments");
            // The resolver takes plain text for both messages, so None is turned into empty text
            // by value_or in the call below.
            const std::optional<std::string> count_error = kx::bind::text_or_none(positional_count_error);
            const std::optional<std::string> kw_error = kx::bind::text_or_none(keyword_error);
            kx::NamedCallArguments r = kx::resolve_named_call_arguments(
                node, kx::bind::site_from_py(func_name, source_lines, filename), target_name,
                kx::bind::names_from_py(param_order), kx::bind::names_from_py(required_params), max_positional,
                count_error.value_or(""), kx::host::truthy(allow_keywords), kw_error.value_or(""));
            // Both dicts are filled in the same pass under the same keys, so a name found in one
            // is also in the other. For an argument called x with no node, arg_nodes["x"] is None
            // and arg_sources["x"] still tells its source.
            nb::dict arg_nodes, arg_sources;
            for (const kx::NamedArgument& a : r.args) {
                nb::str key(a.name.c_str(), a.name.size());
                // A null C++ object cannot be stored in a host dict, so a missing node is shown as
                // None.
                arg_nodes[key] = a.node.is_valid() ? a.node : nb::none();
                arg_sources[key] = kx::arg_source_name(a.source);
            }
            return nb::make_tuple(arg_nodes, arg_sources, kx::bind::nodes_to_py(r.positional));
        },
        "node"_a, "func_name"_a.none(), "source_lines"_a.none(), "filename"_a.none(), "target_name"_a,
        "param_order"_a, "required_params"_a.none(), "max_positional"_a.none() = nb::none(),
        "positional_count_error"_a.none() = nb::none(), "allow_keywords"_a.none() = true,
        "keyword_error"_a.none() = nb::none());
    m.def(
        "generate_call_instruction",
        [](const std::string& function_name, std::vector<std::int64_t> arg_temps, nb::handle node,
           kx::ControlFlowContext& ctx, const std::string& op_name) {
            // The opcode name is resolved while the arguments are evaluated, so an unknown op_name
            // raises before the generator can emit anything.
            return kx::generate_call_instruction(function_name, std::move(arg_temps), node, ctx,
                                                 kx::bind::call_opcode_from_py(op_name));
        },
        "function_name"_a, "arg_temps"_a, "node"_a.none(), "ctx"_a, "op_name"_a = "CALL");
    m.def(
        "generate_new_uninit_instruction",
        [](nb::handle dataclass_type, kx::ControlFlowContext& ctx) {
            kx::bind::require_class(dataclass_type, "generate_new_uninit_instruction");
            return kx::generate_new_uninit_instruction(dataclass_type, ctx);
        },
        "dataclass_type"_a, "ctx"_a);
    m.def(
        "generate_new_instruction",
        [](nb::handle dataclass_type, std::vector<std::int64_t> arg_temps, kx::ControlFlowContext& ctx) {
            // The class check runs here because the generator receives a bare handle, and because
            // only the binding knows the name under which the host called it.
            kx::bind::require_class(dataclass_type, "generate_new_instruction");
            return kx::generate_new_instruction(dataclass_type, std::move(arg_temps), ctx);
        },
        "dataclass_type"_a, "arg_temps"_a, "ctx"_a);
}

namespace kx::bind {

namespace {

// Same rule as require_call_node, for the user-container bindings: the node must be a Subscript,
// and instances of its subclasses pass.
void require_subscript_node(nb::handle node, const char* function) {
    if (ast::kind(node) != ast::Kind::Subscript)
        host::raise_type_error(kx::diag_text<kx::Diag::expects_ast_node>(function, "Subscript", type_name_of(node)));
}

// Rebuilds the fusion record from the (cloned, node_by_param) pair that fuse_world_clone_args
// returned to the host. None for either half means it is empty. For example, {"w"} and {"w": n}
// give one cloned name and the single pair ("w", n), with pairs in dict order.
WorldCloneFusion fusion_from_py(nb::handle cloned, nb::handle node_by_param) {
    WorldCloneFusion f;
    if (!cloned.is_none())
        for (nb::handle n : cloned) f.cloned.insert(host::py_str(n));
    if (!node_by_param.is_none())
        for (nb::handle kv : nb::borrow(node_by_param).attr("items")())
            f.node_by_param.emplace_back(host::py_str(kv[0]), nb::borrow(kv[1]));
    return f;
}

}  // namespace

}  // namespace kx::bind

KX_BINDINGS("expressions.call_compilers") {
    using namespace nb::literals;
    nb::module_ m = kx::bind::submodule(root, "expressions.call_compilers");
    m.doc() = "Core compilation logic for function calls, constructor calls and method calls.";
    // The node is checked before compile_expr is wrapped and before the context is handed on, so a
    // wrong node leaves the compile state alone.
    m.def(
        "compile_function_call",
        [](nb::handle node, const std::string& function_name, nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            kx::bind::require_call_node(node, "compile_function_call");
            return kx::compile_function_call(node, function_name, kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a, "function_name"_a, "compile_expr"_a, "ctx"_a);
    m.def(
        "compile_method_call",
        [](nb::handle node, nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            kx::bind::require_call_node(node, "compile_method_call");
            return kx::compile_method_call(node, kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a, "compile_expr"_a, "ctx"_a);
    m.def(
        "_compile_overloaded_method_call",
        [](nb::handle node, std::int64_t obj_temp, const std::string& qualified_name, nb::handle template_signature,
           nb::handle compile_expr, kx::ControlFlowContext& ctx, bool is_world_call) {
            kx::bind::require_call_node(node, "_compile_overloaded_method_call");
            // A key the template lacks counts as an empty list.
            if (!nb::hasattr(template_signature, "get"))
                kx::host::raise_type_error(kx::diag_text<kx::Diag::template_not_a_signature>());
            // Only inputs and outputs are filled in from the host's template; other fields of the
            // signature, if it has them, keep their constructed values.
            kx::FunctionSignature tmpl;
            nb::object inputs = template_signature.attr("get")("inputs");
            // get returns None both for a missing key and for a key that holds None, so the two
            // cases end alike. A template of {"inputs": [t]} gives one input and leaves outputs as
            // constructed.
            if (!inputs.is_none()) tmpl.inputs = kx::host::type_list_from_py(inputs);
            nb::object outputs = template_signature.attr("get")("outputs");
            if (!outputs.is_none()) tmpl.outputs = kx::host::type_list_from_py(outputs);
            return kx::compile_overloaded_method_call(node, obj_temp, qualified_name, tmpl,
                                                      kx::bind::compile_expr_from_py(compile_expr), ctx, is_world_call);
        },
        "node"_a, "obj_temp"_a, "qualified_name"_a, "template"_a, "compile_expr"_a, "ctx"_a,
        "is_world_call"_a = false);
    m.def(
        "_match_union_member",
        [](nb::handle members, nb::handle arg_type) -> nb::object {
            // The search runs on converted types but reports a position, which is then used on the
            // host's own sequence. This relies on the conversion keeping one entry per member in
            // the same order.
            const std::vector<kx::TypeInfo> types = kx::host::type_list_from_py(members);
            std::optional<std::size_t> i = kx::match_union_member(types, kx::host::type_info_from_py(arg_type));
            // Finding no match is an ordinary answer, given as None, and not an error.
            if (!i) return nb::none();
            // Returns the host's own member object, not a converted copy, so identity is kept: a
            // match at position 1 of [A, B, C] gives back that very B. The members must therefore
            // allow indexing; a set would fail here.
            return nb::borrow(nb::handle(members)[*i]);
        },
        "members"_a, "arg_type"_a);
    m.def(
        "compile_constructor_call",
        [](nb::handle node, nb::handle dataclass_type, nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            // The node is checked before the class, so when both are wrong the error concerns the
            // node.
            kx::bind::require_call_node(node, "compile_constructor_call");
            kx::bind::require_class(dataclass_type, "compile_constructor_call");
            return kx::compile_constructor_call(node, dataclass_type, kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a, "dataclass_type"_a, "compile_expr"_a, "ctx"_a);
    m.def(
        "_compile_custom_init_constructor_call",
        [](nb::handle node, nb::handle dataclass_type, const std::string& class_name, nb::handle compile_expr,
           kx::ControlFlowContext& ctx) {
            kx::bind::require_call_node(node, "_compile_custom_init_constructor_call");
            kx::bind::require_class(dataclass_type, "_compile_custom_init_constructor_call");
            return kx::compile_custom_init_constructor_call(node, dataclass_type, class_name,
                                                            kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a, "dataclass_type"_a, "class_name"_a, "compile_expr"_a, "ctx"_a);
    m.def(
        "_emit_post_init_call",
        [](nb::handle node, const std::string& class_name, std::int64_t obj_temp, kx::ControlFlowContext& ctx) {
            // The node is passed on without a kind check because None is allowed for it, and
            // require_call_node would refuse None.
            kx::emit_post_init_call(node, class_name, obj_temp, ctx);
        },
        "node"_a.none(), "class_name"_a, "obj_temp"_a, "ctx"_a);
    m.def(
        "match_base_method_call",
        [](nb::handle node, const kx::ControlFlowContext& ctx) -> nb::object {
            kx::bind::require_call_node(node, "match_base_method_call");
            std::optional<kx::BaseMethodMatch> r = kx::match_base_method_call(node, ctx);
            // None tells the host that the call is not a base method call, so it can go on to
            // other ways of compiling it; a match is unpacked into a two-element tuple.
            if (!r) return nb::none();
            return nb::make_tuple(r->first, r->second);
        },
        "node"_a, "ctx"_a);
    m.def(
        "_enclosing_class",
        [](const kx::ControlFlowContext& ctx) -> nb::object {
            nb::object cls = kx::enclosing_class(ctx);
            // Outside a class the C++ side answers with a null object, which cannot be returned to
            // the host as it is.
            return cls.is_valid() ? cls : nb::none();
        },
        "ctx"_a);
    m.def(
        "compile_base_method_call",
        [](nb::handle node, const std::string& method_name, bool explicit_self, nb::handle compile_expr,
           kx::ControlFlowContext& ctx) {
            kx::bind::require_call_node(node, "compile_base_method_call");
            nb::object func = node.attr("func");
            // The callee must be an attribute access, as in base.method(x). A call through a bare
            // name, f(x), is a valid Call node and passes the check above, so it has to be refused
            // separately here.
            if (kx::ast::kind(func) != kx::ast::Kind::Attribute)
                kx::host::raise_type_error(kx::diag_text<kx::Diag::base_method_call_without_attribute>());
            return kx::compile_base_method_call(node, method_name, explicit_self,
                                                kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "node"_a, "method_name"_a, "explicit_self"_a, "compile_expr"_a, "ctx"_a);
    // The name is taken as a bare handle that may be None, so that None or an int reaches the body
    // and gets an answer instead of being stopped by nanobind's argument conversion.
    m.def(
        "check_name_exists_in_scope",
        [](nb::handle name, const kx::ControlFlowContext& ctx) {
            // Never fails: anything but a name in scope answers false.
            if (!PyUnicode_Check(name.ptr())) return false;
            return kx::check_name_exists_in_scope(kx::host::py_str(name), ctx);
        },
        "name"_a.none(), "ctx"_a);
}

KX_BINDINGS("expressions.dunder_calls") {
    using namespace nb::literals;
    nb::module_ m = kx::bind::submodule(root, "expressions.dunder_calls");
    m.def(
        "user_dunder_class",
        [](nb::handle type_info, const kx::ControlFlowContext& ctx, const std::string& dunder) {
            return kx::user_dunder_class(kx::host::type_info_from_py(type_info), ctx, dunder);
        },
        "type_info"_a, "ctx"_a, "dunder"_a);
    m.def(
        "_require_non_none_receiver",
        [](nb::handle type_info, const std::string& inst, const std::string& dunder, nb::handle node,
           const kx::ControlFlowContext& ctx) {
            // Gives no value back: a normal return means the receiver was accepted, and a refusal
            // reaches the host as an exception.
            kx::require_non_none_receiver(kx::host::type_info_from_py(type_info), inst, dunder, node, ctx);
        },
        "type_info"_a, "inst"_a, "dunder"_a, "node"_a.none(), "ctx"_a);
    m.def(
        "_ensure_method",
        [](const std::string& qualified, kx::ControlFlowContext& ctx, nb::handle node) {
            kx::ensure_method(qualified, ctx, node);
        },
        "qualified"_a, "ctx"_a, "node"_a.none());
    m.def(
        "compile_user_len_call",
        [](const std::string& inst, nb::handle arg_type, std::int64_t arg_temp, nb::handle node,
           kx::ControlFlowContext& ctx) {
            // The operand arrives as a temp with its type, so the caller must have compiled it
            // already. The node is not checked for its kind and may be None.
            return kx::compile_user_len_call(inst, kx::host::type_info_from_py(arg_type), arg_temp, node, ctx);
        },
        "inst"_a, "arg_type"_a, "arg_temp"_a, "node"_a.none(), "ctx"_a);
    m.def(
        "compile_user_getitem",
        [](const std::string& inst, nb::handle base_type, std::int64_t base_temp, nb::handle node,
           nb::handle compile_expr, kx::ControlFlowContext& ctx) {
            // The base comes in as base_temp and base_type, already evaluated by the caller, while
            // the node must still be the whole Subscript and not just its index.
            kx::bind::require_subscript_node(node, "compile_user_getitem");
            return kx::compile_user_getitem(inst, kx::host::type_info_from_py(base_type), base_temp, node,
                                            kx::bind::compile_expr_from_py(compile_expr), ctx);
        },
        "inst"_a, "base_type"_a, "base_temp"_a, "node"_a, "compile_expr"_a, "ctx"_a);
    m.def(
        "analyze_user_setitem_target",
        [](nb::handle target, std::int64_t base_temp, nb::handle base_type, nb::handle /*compile_expression*/,
           kx::ControlFlowContext& ctx, nb::handle stmt_node) {
            kx::bind::require_subscript_node(target, "analyze_user_setitem_target");
            return kx::analyze_user_setitem_target(target, base_temp, kx::host::type_info_from_py(base_type), ctx,
                                                   stmt_node);
        },
        "target"_a, "base_temp"_a, "base_type"_a, "compile_expression"_a.none() = nb::none(), "ctx"_a,
        "stmt_node"_a.none());
    // Reads the current element for an augmented assignment such as x[i] += 1. It takes the same
    // kind of target record as compile_user_setitem_write, so the host can hand one record first
    // to this read and then to the write that stores the new value.
    m.def(
        "compile_user_getitem_read_for_augassign",
        [](const kx::AssignmentTargetInfo& target_info, nb::handle stmt_node, kx::ControlFlowContext& ctx) {
            return kx::compile_user_getitem_read_for_augassign(target_info, stmt_node, ctx);
        },
        "target_info"_a, "stmt_node"_a.none(), "ctx"_a);
    m.def(
        "compile_user_setitem_write",
        [](const kx::AssignmentTargetInfo& target_info, std::int64_t value_temp, nb::handle stmt_node,
           kx::ControlFlowContext& ctx) { kx::compile_user_setitem_write(target_info, value_temp, stmt_node, ctx); },
        "target_info"_a, "value_temp"_a, "stmt_node"_a.none(), "ctx"_a);
}

KX_BINDINGS("expressions.world_boundary") {
    using namespace nb::literals;
    nb::module_ m = kx::bind::submodule(root, "expressions.world_boundary");
    // Published from the C++ constants, so host code that tests for generator instances uses the
    // same two names as the compiler and cannot drift from them.
    m.attr("_GENERATOR_INSTANCE_TYPES") = nb::make_tuple(kx::kGeneratorName, kx::kNativeGeneratorName);
    m.def(
        "_is_clone_call", [](nb::handle node, const kx::ControlFlowContext& ctx) { return kx::is_clone_call(node, ctx); },
        "node"_a, "ctx"_a);
    m.def(
        "fuse_world_clone_args",
        [](nb::handle params, nb::handle positional_nodes, nb::handle keyword_nodes, kx::ControlFlowContext& ctx) {
            kx::CallArguments args = kx::bind::call_arguments_from_py(positional_nodes, keyword_nodes);
            // The fusion works on args, a C++ copy of the two containers, and replaces nodes
            // there. The host would not see those replacements without the loops that follow.
            const kx::WorldCloneFusion fusion = kx::fuse_world_clone_args(kx::bind::param_specs_from_py(params), args, ctx);
            // The caller's own containers take the fused nodes.
            for (std::size_t i = 0; i < args.positional.size(); ++i)
                if (!nb::handle(positional_nodes)[i].is(args.positional[i])) positional_nodes[i] = args.positional[i];
            // Keywords are written back without comparing. The keys came from this same mapping,
            // so in a dict the unchanged ones are merely set to the node they already had, and
            // neither size nor order changes.
            for (const auto& [name, node] : args.keywords) keyword_nodes[nb::str(name.c_str(), name.size())] = node;
            // The result leaves as a plain set and dict, the form in which fusion_from_py reads it
            // when the host passes it to check_world_boundary_args.
            nb::set cloned;
            for (const std::string& n : fusion.cloned) cloned.add(nb::str(n.c_str(), n.size()));
            nb::dict node_by_param;
            for (const auto& [name, node] : fusion.node_by_param) node_by_param[nb::str(name.c_str(), name.size())] = node;
            return nb::make_tuple(cloned, node_by_param);
        },
        "params"_a, "positional_nodes"_a, "keyword_nodes"_a, "ctx"_a);
    m.def(
        "check_world_boundary_args",
        [](nb::handle params, nb::handle cloned, nb::handle node_by_param, kx::ControlFlowContext& ctx,
           nb::handle call_node, const std::string& target_desc) {
            // Meant to run after fuse_world_clone_args, with the pair that call returned. Passing
            // None for both halves checks the arguments as if nothing had been fused.
            kx::check_world_boundary_args(kx::bind::param_specs_from_py(params),
                                          kx::bind::fusion_from_py(cloned, node_by_param), ctx, call_node, target_desc);
        },
        "params"_a, "cloned"_a.none(), "node_by_param"_a.none(), "ctx"_a, "call_node"_a.none(), "target_desc"_a);
    m.def(
        "_reject",
        [](const kx::ControlFlowContext& ctx, nb::handle err_node, const std::string& message) {
            ctx.error(err_node, message);
        },
        "ctx"_a, "err_node"_a.none(), "message"_a, "Raise the gate's refusal, laid out at err_node.");
    m.def(
        "check_world_return_types",
        [](const std::string& qualified_name, const kx::ControlFlowContext& ctx, nb::handle call_node) {
            // Works from the qualified name alone and needs no arguments, so it does not depend on
            // the fusion step. Like the argument check, it returns nothing when the types are
            // accepted.
            kx::check_world_return_types(qualified_name, ctx, call_node);
        },
        "qualified_name"_a, "ctx"_a, "call_node"_a.none());
}
