// Call classification, callee resolution and built-in call routing.
#include "interpreter/expressions/calls.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/class_access.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/call_cast_helper.hpp"
#include "interpreter/expressions/call_compilers.hpp"
#include "interpreter/expressions/call_dist_builtins.hpp"
#include "interpreter/expressions/call_enum_constructors.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_heap.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/expressions/library_calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/eq_hash/generated_hash.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/intake/symbol_resolver.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

namespace kx {

namespace {

using TempList = std::vector<std::int64_t>;

// ---- registries (the program's FunctionRegistry; classes through ClassQuestions)

bool has_function(const std::string& name, ControlFlowContext& ctx) {
    return function_registry_of(ctx).has_function(name);
}

// A function defined at module level, not in a class body or another function.
bool is_module_level(nb::handle func) {
    nb::object qualname = host::optional_attr(func, KX_NAME("__qualname__"));
    return qualname.is_valid() && nb::isinstance<nb::str>(qualname) &&
           host::message_text(qualname).find('.') == std::string::npos;
}

std::vector<std::string> variants_of(const std::string& name, ControlFlowContext& ctx) {
    return function_registry_of(ctx).variants_of(name);
}

bool has_class(const std::string& name, ControlFlowContext& ctx) { return ClassQuestions(ctx).has_class(name); }

bool has_class_by_type(nb::handle cls, ControlFlowContext& ctx) { return ClassQuestions(ctx).has_class_by_type(cls); }

using host::is_class;

// The function a registered name holds in this program.
nb::object registered_function_object(const std::string& name, ControlFlowContext& ctx) {
    return function_registry_of(ctx).get(FunctionItem::Object, name);
}

// The function's __module__, or a null object when it has none (or None).
nb::object module_object_of(nb::handle func) {
    nb::object module = host::optional_attr(func, KX_NAME("__module__"));
    return host::absent(module) ? nb::object() : module;
}

// Calls find a registered function by name alone, so a callee that denotes a
// function of another module than the registered one of that name would call
// the wrong body; it is refused.
void refuse_function_of_another_module(nb::handle node, const std::string& name, ControlFlowContext& ctx,
                                       const CallSite& site) {
    std::optional<nb::object> callee = try_resolve_name_to_object(name, ctx);
    if (!callee || !denotes_function(*callee)) return;
    nb::object holder = registered_function_object(name, ctx);
    if (!holder.is_valid() || holder.is_none() || !denotes_function(holder)) return;
    const nb::object callee_module = module_object_of(*callee);
    const nb::object holder_module = module_object_of(holder);
    if (!callee_module.is_valid() || !holder_module.is_valid()) return;
    // Modules are told apart by the names the functions read: one name in the
    // host's module table is one namespace, while modules outside it may share
    // a name ("<run_path>"). One name object (the __name__ of the namespace
    // both were made in) is one name, and its text is not read: the str() of a
    // name that is no str runs only where a message shows it.
    const bool same_name = callee_module.is(holder_module) ||
                           host::message_text(callee_module) == host::message_text(holder_module);
    if (same_name && referring_module_globals(*callee).is(referring_module_globals(holder))) return;
    site.error(node, diag_text<Diag::function_of_another_module>(name, function_definition_place(*callee),
                                                                 function_definition_place(holder)));
}

// A callee bound to an object (a method of an object the module holds, or a
// class method, which is bound to its class) passes that object as a hidden
// first argument that the call does not write: it is refused at its call.
void refuse_bound_method_callee(nb::handle node, const std::string& name, nb::handle callee, const CallSite& site) {
    if (!PyMethod_Check(callee.ptr())) return;
    nb::handle receiver = PyMethod_GET_SELF(callee.ptr());
    std::string method = host::name_text(PyMethod_GET_FUNCTION(callee.ptr()));
    if (method.empty()) method = name.substr(name.rfind('.') + 1);
    if (is_class(receiver))
        site.error(node, diag_text<Diag::class_method_call>(name, method, host::name_text(receiver)));
    nb::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(receiver.ptr()));
    if (host::is_dataclass_class(cls))
        site.error(node, diag_text<Diag::module_object_method_call>(name, method, host::name_text(cls)));
    site.error(node, diag_text<Diag::object_method_call>(name, method, host::name_text(cls)));
}

// Whether the dotted callee `name` names a static method through a class
// ("Store.helper"): a static method has no receiver, so the call is a call of
// the plain function it holds, whatever the class is.
bool is_static_method_of_class(const std::string& name, const ControlFlowContext& ctx) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::optional<nb::object> owner = try_resolve_name_to_object(std::string_view(name).substr(0, dot), ctx);
    return owner && host::method_kind(*owner, host::str_of(std::string_view(name).substr(dot + 1))) ==
                        host::MethodKind::static_method;
}

// A static method called through its class is registered under the name the
// call writes, as a plain function of the model is; with no registration
// callback the resolver is asked, as for any other name.
void register_static_method(const std::string& name, nb::handle function, ControlFlowContext& ctx) {
    if (!host::absent(ctx.register_function)) {
        nb::handle register_function = ctx.register_function;
        register_function(function, host::str_of(name));
        return;
    }
    ctx.call_resolve_symbol(name);
}

bool is_enum_class(nb::handle obj) {
    if (!is_class(obj)) return false;
    const int sub = PyObject_IsSubclass(obj.ptr(), host::module_attr("enum", "Enum").ptr());
    if (sub < 0) throw nb::python_error();
    return sub == 1;
}

// ---- built-in routes ---------------------------------------------------------------

using BuiltinCallCompiler = TempList (*)(nb::handle node, const BuiltinInfo& builtin, const CompileExpr& compile_expr,
                                         ControlFlowContext& ctx, const CallSite& site);

TempList route_implements(nb::handle node, const BuiltinInfo&, const CompileExpr&, ControlFlowContext&,
                          const CallSite& site) {
    site.error(node, diag_text<Diag::implements_outside_if>());
}

TempList route_cast(nb::handle node, const BuiltinInfo& builtin, const CompileExpr& compile_expr,
                    ControlFlowContext& ctx, const CallSite&) {
    return compile_cast_call(node, builtin.qualified_name, compile_expr, ctx);
}

TempList route_sync_worlds(nb::handle node, const BuiltinInfo&, const CompileExpr&, ControlFlowContext& ctx,
                           const CallSite& site) {
    if (nb::len(nb::object(ast::field(node, KX_NAME("args")))) != 0 || nb::len(nb::object(ast::field(node, KX_NAME("keywords")))) != 0)
        site.error(node, diag_text<Diag::sync_worlds_takes_no_arguments>());
    Instruction record(Opcode::SYNC_WORLDS);
    if (site.apply_labels) site.apply_labels(record);
    ctx.add_instruction(std::move(record));
    return {};
}

// print(...) compiles to nothing, but CPython evaluates its arguments: an
// argument that calls something is refused (the call would be skipped), and
// every name read must denote something, as it would have to in CPython.
void collect_bound_names(nb::handle root, std::unordered_set<std::string>& bound) {
    nb::handle walk = host::module_attr("ast", "walk");
    for (nb::handle n : walk(root)) {
        const ast::Kind k = ast::kind(n);
        if (k == ast::Kind::Name && ast::kind(ast::field(n, KX_NAME("ctx"))) == ast::Kind::Store) {
            bound.insert(ast::str_field(n, "id"));
        } else if (k == ast::Kind::arg) {
            bound.insert(ast::str_field(n, "arg"));
        }
    }
}

bool is_module_global_or_builtin(const std::string& name, const ControlFlowContext& ctx) {
    nb::str key(name.c_str(), name.size());
    if (ctx.func_obj.is_valid() && !ctx.func_obj.is_none()) {
        try {
            nb::object globals = referring_module_globals(ctx.func_obj);
            if (globals.is_valid()) {
                const int has = PySequence_Contains(globals.ptr(), key.ptr());
                if (has < 0) throw nb::python_error();
                if (has) return true;
            }
        } catch (nb::python_error& e) {
            if (!host::is_exactly(e, {PyExc_KeyError, PyExc_AttributeError})) throw;
        }
    }
    return nb::hasattr(host::module("builtins"), key);
}

void check_print_name(nb::handle name_node, ControlFlowContext& ctx, const CallSite& site) {
    const std::string name = ast::str_field(name_node, "id");
    if (check_name_exists_in_scope(name, ctx)) return;
    // A name the body assigns is local to the whole function: before its
    // assignment it is unbound, whatever the module defines.
    if (!is_bound_in_function_body(name, ctx) && is_module_global_or_builtin(name, ctx)) return;
    if (const std::string* reason = ctx.current_scope().find_retired(name)) site.error(name_node, *reason);
    host::raise_value_error(
        format_uninitialized_error(site.func_name, site.source_lines, name_node, name, site.filename));
}

void check_print_argument(nb::handle arg, ControlFlowContext& ctx, const CallSite& site) {
    std::unordered_set<std::string> bound;
    collect_bound_names(arg, bound);
    // Walked to its end before a node is looked at: a refusal raised while
    // the host's generator is suspended leaves it to be closed later, and
    // Python drops what a signal handler raises as it closes one.
    const nb::list nodes(host::module_attr("ast", "walk")(arg));
    for (nb::handle n : nodes) {
        const ast::Kind k = ast::kind(n);
        if (k == ast::Kind::Call) site.error(n, diag_text<Diag::print_argument_calls>());
        // An assignment expression would bind its name, and it is not evaluated.
        if (k == ast::Kind::NamedExpr) site.error(n, diag_text<Diag::unsupported_expression_type_namedexpr>());
        if (k == ast::Kind::Name && ast::kind(ast::field(n, KX_NAME("ctx"))) == ast::Kind::Load &&
            !bound.count(ast::str_field(n, "id")))
            check_print_name(n, ctx, site);
    }
}

TempList route_print(nb::handle node, const BuiltinInfo&, const CompileExpr&, ControlFlowContext& ctx,
                     const CallSite& site) {
    for (nb::handle arg : ast::field(node, KX_NAME("args"))) check_print_argument(arg, ctx, site);
    for (nb::handle kw : ast::field(node, KX_NAME("keywords"))) check_print_argument(ast::field(kw, KX_NAME("value")), ctx, site);
    return {};
}

// Built-in functions and list methods (call_math_builtins, call_heap).
TempList route_math(nb::handle node, const BuiltinInfo& builtin, const CompileExpr& compile_expr,
                    ControlFlowContext& ctx, const CallSite&) {
    return compile_math_unary_call(node, builtin.qualified_name, builtin.type, compile_expr, ctx);
}
TempList route_min(nb::handle node, const BuiltinInfo&, const CompileExpr& compile_expr, ControlFlowContext& ctx,
                   const CallSite&) {
    return compile_min_max_call(node, "min", compile_expr, ctx);
}
TempList route_max(nb::handle node, const BuiltinInfo&, const CompileExpr& compile_expr, ControlFlowContext& ctx,
                   const CallSite&) {
    return compile_min_max_call(node, "max", compile_expr, ctx);
}
TempList route_heap(nb::handle node, const BuiltinInfo& builtin, const CompileExpr& compile_expr,
                    ControlFlowContext& ctx, const CallSite&) {
    return compile_heap_call(builtin.type, node, compile_expr, ctx);
}

// A compiler of the form (node, compile_expr, ctx) or (node, qualified name,
// compile_expr, ctx), routed with the context's own error facts.
template <auto F>
TempList route_plain(nb::handle node, const BuiltinInfo&, const CompileExpr& compile_expr, ControlFlowContext& ctx,
                     const CallSite&) {
    return F(node, compile_expr, ctx);
}

template <auto F>
TempList route_named(nb::handle node, const BuiltinInfo& builtin, const CompileExpr& compile_expr,
                     ControlFlowContext& ctx, const CallSite&) {
    return F(node, builtin.qualified_name, compile_expr, ctx);
}

struct BuiltinRoute {
    BuiltinType type;
    BuiltinCallCompiler compile;
};

// Category -> compiler, in test order; every category has its compiler.
using BT = BuiltinType;
constexpr BuiltinRoute kBuiltinRoutes[] = {
    {BT::IMPLEMENTS, route_implements},
    {BT::CAST, route_cast},
    {BT::MATH_UNARY_F_F, route_math},
    {BT::MATH_UNARY_F_I, route_math},
    {BT::MATH_UNARY_F_B, route_math},
    {BT::ABS_POLYMORPHIC, route_plain<compile_abs_call>},
    {BT::ROUND_POLYMORPHIC, route_plain<compile_round_call>},
    {BT::MIN_POLYMORPHIC, route_min},
    {BT::MAX_POLYMORPHIC, route_max},
    {BT::SUM_LIST, route_plain<compile_sum_call>},
    {BT::ANY_ALL_LIST, route_named<compile_any_all_call>},
    {BT::LEN_OPERATOR, route_plain<compile_len_call>},
    {BT::SORTED_LIST, route_plain<compile_sorted_call>},
    {BT::CLONE, route_plain<compile_clone_call>},
    {BT::CLONE_INTO, route_plain<compile_clone_into_call>},
    {BT::RESEED, route_plain<compile_reseed_call>},
    {BT::COMBINE_SEEDS, route_plain<compile_combine_seeds_call>},
    {BT::DIST_FACTORY, route_named<compile_dist_factory_call>},
    {BT::SLEEP, route_plain<compile_sleep_call>},
    {BT::EQ_GUARD, route_named<compile_eq_guard_call>},
    {BT::HASH_MIX, route_named<compile_hash_mix_call>},
    {BT::DEEP_HASH, route_plain<compile_deep_hash_call>},
    {BT::MONOTONIC, route_plain<compile_monotonic_call>},
    {BT::HEAPIFY, route_heap},
    {BT::HEAP_PUSH, route_heap},
    {BT::HEAP_POP, route_heap},
    {BT::NUMPY_ARRAY_CREATOR, route_named<compile_numpy_array_creator_call>},
    {BT::NDARRAY_REDUCTION, route_named<compile_ndarray_reduction_call>},
    {BT::NUMPY_GENERATOR_CREATOR, route_named<compile_numpy_generator_creator_call>},
    {BT::KXNATIVE_GENERATOR_CREATOR, route_named<compile_kxnative_generator_creator_call>},
    {BT::SYNC_WORLDS, route_sync_worlds},
    {BT::IGNORE, route_print},
};

constexpr bool every_category_routed() {
    for (std::size_t i = 0; i < kBuiltinTypeCount; ++i) {
        bool found = false;
        for (const BuiltinRoute& r : kBuiltinRoutes) found = found || static_cast<std::size_t>(r.type) == i;
        if (!found) return false;
    }
    return std::size(kBuiltinRoutes) == kBuiltinTypeCount;
}
static_assert(every_category_routed(), "every built-in category needs exactly one route");

// A callee whose leading name the function binds (a parameter, or a name
// assigned anywhere in the body) is that local everywhere in the function, as
// in the host, and never the module's object of the same name. A visible
// local holds a value, which Morvel cannot call; one that is retired, or not
// assigned yet, is refused as any read of it is.
void refuse_local_callee(nb::handle node, nb::handle lead_node, const std::string& lead, bool whole_callee,
                         ControlFlowContext& ctx, const CallSite& site) {
    if (whole_callee && check_name_exists_in_scope(lead, ctx)) {
        const std::string what = ctx.param_temp(lead) ? diag_text<Diag::callee_kind_parameter>()
                                                       : diag_text<Diag::callee_kind_variable>();
        site.error(node, diag_text<Diag::function_cannot_called_morvel_calls>(lead, what));
    }
    if (check_name_exists_in_scope(lead, ctx) || !is_bound_in_function_body(lead, ctx)) return;
    if (const std::string* reason = ctx.current_scope().find_retired(lead)) site.error(lead_node, *reason);
    host::raise_value_error(
        format_uninitialized_error(site.func_name, site.source_lines, lead_node, lead, site.filename));
}

// The Name node at the root of an attribute chain.
nb::object chain_root(nb::handle callee) {
    nb::object node = nb::borrow(callee);
    while (ast::kind(node) == ast::Kind::Attribute) node = ast::field(node, KX_NAME("value"));
    return node;
}

}  // namespace

// ---- call sites ------------------------------------------------------------------

CallSite call_site_of(const ControlFlowContext& ctx) {
    return CallSite{ctx.func_name, nb::borrow(ctx.source_lines), ctx.filename, {}};
}

// ---- names -----------------------------------------------------------------------

std::optional<nb::object> try_resolve_name_to_object(std::string_view name, const ControlFlowContext& ctx) {
    return try_resolve_name_to_object(name, ctx.func_obj);
}

std::optional<nb::object> try_resolve_name_to_object(std::string_view name, nb::handle func_obj) {
    if (!func_obj.is_valid() || func_obj.is_none()) return std::nullopt;
    try {
        nb::object globals = referring_module_globals(func_obj);
        if (!globals.is_valid()) return std::nullopt;
        nb::object found = resolve_qualified_name(name, globals);
        if ((!found.is_valid() || found.is_none()) && name.find('.') == std::string_view::npos)
            found = nb::getattr(host::module("builtins"), nb::str(name.data(), name.size()), nb::none());
        if (!found.is_valid() || found.is_none()) return std::nullopt;
        return found;
    } catch (nb::python_error& e) {
        if (host::is_exactly(e, {PyExc_KeyError, PyExc_AttributeError})) return std::nullopt;
        throw;
    }
}

// ---- built-in routing --------------------------------------------------------------

std::optional<TempList> try_compile_builtin_call(nb::handle node, std::string_view name_to_resolve,
                                                 const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                                 const CallSite& site) {
    std::optional<nb::object> obj = try_resolve_name_to_object(name_to_resolve, ctx);
    if (!obj) return std::nullopt;
    std::optional<BuiltinInfo> builtin = detect_builtin(*obj);
    if (!builtin) return std::nullopt;
    for (const BuiltinRoute& route : kBuiltinRoutes)
        if (route.type == builtin->type) return route.compile(node, *builtin, compile_expr, ctx, site);
    host::raise(PyExc_NotImplementedError,
                diag_text<Diag::builtin_function_not_yet_supported>(builtin->qualified_name));
}

// ---- declared types ------------------------------------------------------------------

namespace {

// The type of the value of a call of `builtin` where its category and the
// types of its arguments say it (builtin_result_type, cast_result_type).
std::optional<TypeInfo> declared_builtin_call_type(nb::handle node, const BuiltinInfo& builtin,
                                                   const std::function<std::optional<TypeInfo>(nb::handle)>& type_of) {
    if (nb::len(ast::field(node, KX_NAME("keywords"))) != 0) return std::nullopt;
    std::vector<TypeInfo> arguments;
    for (nb::handle arg : ast::field(node, KX_NAME("args"))) {
        if (ast::kind(arg) == ast::Kind::Starred) return std::nullopt;
        const std::optional<TypeInfo> type = type_of(arg);
        if (!type) return std::nullopt;
        arguments.push_back(*type);
    }
    if (builtin.type == BuiltinType::CAST)
        return arguments.size() == 1 ? cast_result_type(builtin.qualified_name) : std::nullopt;
    return builtin_result_type(builtin.type, arguments);
}

}  // namespace

std::optional<TypeInfo> declared_call_type(nb::handle node, const ControlFlowContext& ctx,
                                           const std::function<std::optional<TypeInfo>(nb::handle)>& type_of) {
    nb::object func = ast::field(node, KX_NAME("func"));
    std::string name;
    std::string lead;
    switch (ast::kind(func)) {
        case ast::Kind::Attribute: {
            if (match_base_method_call(node, ctx)) return std::nullopt;
            std::optional<QualifiedName> qualified = extract_qualified_name(func);
            if (!qualified || check_name_exists_in_scope(qualified->base_name, ctx))
                return declared_method_call_type(node, ctx, type_of);
            name = std::move(qualified->qualified_name);
            lead = std::move(qualified->base_name);
            break;
        }
        case ast::Kind::Name:
            name = ast::str_field(func, "id");
            lead = name;
            break;
        default: return std::nullopt;
    }
    // A callee the function binds is refused (refuse_local_callee).
    if (check_name_exists_in_scope(lead, ctx) || is_bound_in_function_body(lead, ctx)) return std::nullopt;
    const std::optional<nb::object> callee = try_resolve_name_to_object(name, ctx);
    if (!callee) return std::nullopt;
    if (std::optional<BuiltinInfo> builtin = detect_builtin(*callee))
        return declared_builtin_call_type(node, *builtin, type_of);
    // The function registered under the name, where it is the one the name
    // denotes (refuse_function_of_another_module).
    const FunctionRegistry& registry = function_registry_of(ctx);
    const std::optional<std::int64_t> index = registry.function_index(name);
    if (!index || !registry.item_at(FunctionItem::Object, *index).is(*callee)) return std::nullopt;
    const std::shared_ptr<const FunctionSignature> signature = registry.signature_at(*index);
    if (signature == nullptr || signature->outputs.size() != 1) return std::nullopt;
    return signature->outputs.front();
}

// ---- classification ------------------------------------------------------------------

kx::ResultTemps compile_call(nb::handle node, ExpressionCompiler& compiler) {
    ControlFlowContext& ctx = compiler.ctx();
    return compile_call(node, compiler.callback(), ctx, CallSite{compiler.func_name(), nb::borrow(ctx.source_lines), ctx.filename, {}});
}

std::vector<std::int64_t> compile_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    return compile_call(node, compile_expr, ctx, call_site_of(ctx));
}

std::vector<std::int64_t> compile_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                       const CallSite& site) {
    nb::object func = ast::field(node, KX_NAME("func"));
    std::string name;
    std::optional<std::string> root;
    switch (ast::kind(func)) {
        case ast::Kind::Attribute: {
            if (std::optional<BaseMethodMatch> base = match_base_method_call(node, ctx)) {
                ctx.world_call_allowed = false;
                return compile_base_method_call(node, base->first, base->second, compile_expr, ctx);
            }
            std::optional<QualifiedName> qualified = extract_qualified_name(func);
            if (!qualified || check_name_exists_in_scope(qualified->base_name, ctx))
                return compile_method_call(node, compile_expr, ctx);
            // The statement's one-shot permission for a world call serves only a
            // call that the method-call compiler receives, never a call among the
            // arguments of this one.
            ctx.world_call_allowed = false;
            name = std::move(qualified->qualified_name);
            root = std::move(qualified->base_name);
            break;
        }
        case ast::Kind::Name:
            name = ast::str_field(func, "id");
            break;
        default:
            site.error(node, diag_text<Diag::only_simple_calls>());
    }

    refuse_local_callee(node, root ? chain_root(func) : func, root ? *root : name, !root, ctx, site);

    // A callee that denotes a recognised built-in is that built-in, whatever
    // user code is registered under the same name elsewhere.
    const bool registered = has_function(name, ctx) || has_class(name, ctx);
    if (std::optional<TempList> result = try_compile_builtin_call(node, name, compile_expr, ctx, site)) return *result;
    if (!registered) refuse_library_function_call(node, name, ctx, site);
    const std::optional<nb::object> callee = try_resolve_name_to_object(name, ctx);
    if (callee) refuse_bound_method_callee(node, name, *callee, site);
    if (!registered) {
        if (callee && root && is_function_object(*callee) && is_static_method_of_class(name, ctx))
            register_static_method(name, *callee, ctx);
        else
            ctx.call_resolve_symbol(name);
    }

    if (has_function(name, ctx)) {
        refuse_function_of_another_module(node, name, ctx, site);
        return compile_function_call(node, name, compile_expr, ctx);
    }

    std::optional<nb::object> obj = try_resolve_name_to_object(name, ctx);
    if (obj && is_class(*obj) && host::is_dataclass_class(*obj)) {
        if (has_class_by_type(*obj, ctx)) return compile_constructor_call(node, *obj, compile_expr, ctx);
        ctx.call_resolve_symbol(name);
        if (has_class_by_type(*obj, ctx)) return compile_constructor_call(node, *obj, compile_expr, ctx);
    }
    if (obj && is_enum_class(*obj)) return compile_enum_constructor_call(node, *obj, name, compile_expr, ctx, site);

    // A name whose union-typed parameters registered several variants: calls
    // pick an overload only for methods.
    const std::vector<std::string> variants = variants_of(name, ctx);
    if (variants.size() > 1 && obj && is_function_object(*obj) && is_module_level(*obj)) {
        std::string listed;
        for (const std::string& v : variants) listed += (listed.empty() ? "" : ", ") + v;
        site.error(node, diag_text<Diag::module_function_overloaded>(name, listed));
    }
    const std::string message = root ? diag_text<Diag::cannot_resolve_call>(name, *root)
                                     : diag_text<Diag::unknown_function>(name);
    std::optional<nb::python_error> unreadable;
    const std::vector<std::string> notes = unresolved_call_notes(name, ctx, unreadable);
    host::raise_value_error_with_notes(site.format(node, message), notes, unreadable ? &*unreadable : nullptr);
}

}  // namespace kx
