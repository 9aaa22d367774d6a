#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <unordered_set>

namespace kx {

namespace {

constexpr const char* kGeneratorInstanceTypes[] = {kGeneratorName, kNativeGeneratorName};

bool is_generator_instance(std::string_view instance_type) {
    for (const char* g : kGeneratorInstanceTypes)
        if (instance_type == g) return true;
    return false;
}

// Numbers, booleans and enum values.
bool is_primitive_kind(Runtime r) {
    return r == Runtime::Int || r == Runtime::Float || r == Runtime::Bool || r == Runtime::Enum;
}

bool is_user_class_object(const TypeInfo& t) {
    return t.runtime == Runtime::Object && is_user_class_name(t.instance_type);
}

[[noreturn]] void reject(const ControlFlowContext& ctx, nb::handle err_node, const std::string& message) {
    ctx.error(err_node, message);
}

// The callee name of a clone candidate: `clone` or `m.clone`; none for any
// other callee shape.
std::optional<std::string> clone_callee_name(nb::handle func) {
    const ast::Kind k = ast::kind(func);
    if (k == ast::Kind::Name) return ast::str_field(func, KX_NAME("id"));
    if (k == ast::Kind::Attribute) {
        nb::object value = ast::field(func, KX_NAME("value"));
        if (ast::kind(value) != ast::Kind::Name) return std::nullopt;
        return ast::str_field(value, KX_NAME("id")) + "." + ast::str_field(func, KX_NAME("attr"));
    }
    return std::nullopt;
}

// Whether the subtree of `node` holds a call other than a clone call.
bool holds_call_other_than_clone(nb::handle node, const ControlFlowContext& ctx) {
    // Walked to its end first: the host's generator left suspended at the
    // answer would be closed later, and Python drops what a signal handler
    // raises as it closes one.
    const nb::list nodes(host::module_attr("ast", "walk")(node));
    for (nb::handle n : nodes)
        if (ast::kind(n) == ast::Kind::Call && !is_clone_call(n, ctx)) return true;
    return false;
}

// The ndarrays a value of a type is, or reaches through fields and list
// elements, in increasing order: the boundary shares arrays, while a clone
// copies them. Objects of a const class are deeply const.
enum class ArrayReach { None, OnlyConst, Changeable };

ArrayReach array_reach(const TypeInfo& t, DataclassRegistry& registry, std::unordered_set<std::string>& visited) {
    if (t.runtime != Runtime::Object) return ArrayReach::None;
    if (t.is_ndarray()) return t.const_flag() ? ArrayReach::OnlyConst : ArrayReach::Changeable;
    if (!is_user_class_object(t)) return ArrayReach::None;
    if (!registry.has_class(t.instance_type) || registry.is_class_const(t.instance_type)) return ArrayReach::None;
    if (!visited.insert(t.instance_type).second) return ArrayReach::None;
    const std::size_t index = registry.get_class_index(t.instance_type);
    const std::vector<std::string> fields = registry.field_names_at(index);
    ArrayReach reach = ArrayReach::None;
    for (const std::string& f : fields) {
        reach = std::max(reach, array_reach(registry.get_field_type(t.instance_type, f), registry, visited));
        if (reach == ArrayReach::Changeable) break;
    }
    return reach;
}

// Whether the boundary may hand on `temp` itself for a pending clone to a
// parameter of type `param`: its value fits the parameter as it is, and shared
// it cannot be told from a copy, as it reaches no array that may change (a
// const array) or is an array no one else holds (a fresh one). A list literal
// or a fresh list may fit a const list while holding arrays its elements share
// with the caller: those are cloned.
bool hands_on_as_is(TempId temp, const TypeInfo& param, ControlFlowContext& ctx) {
    const TempInfo* type = ctx.temp_types.find(temp);
    if (type == nullptr || !value_fits(temp, param, ctx)) return false;
    std::unordered_set<std::string> visited;
    if (array_reach(*type, dataclass_registry_of(ctx), visited) != ArrayReach::Changeable) return true;
    const TempCompileInfo* info = ctx.find_compile_info(temp);
    return type->list_level == 0 && info != nullptr && info->fresh_ndarray;
}

}  // namespace

nb::handle WorldCloneFusion::node_for(std::string_view name) const {
    for (const auto& [n, node] : node_by_param)
        if (n == name) return node;
    return nb::handle();
}

bool is_clone_call(nb::handle node, const ControlFlowContext& ctx) {
    if (ast::kind(node) != ast::Kind::Call) return false;
    if (nb::len(nb::object(ast::field(node, KX_NAME("keywords")))) != 0 || nb::len(nb::object(ast::field(node, KX_NAME("args")))) != 1) return false;
    const std::optional<std::string> name = clone_callee_name(ast::field(node, KX_NAME("func")));
    if (!name) return false;
    const std::optional<nb::object> obj = try_resolve_name_to_object(*name, ctx);
    if (!obj) return false;
    const std::optional<BuiltinInfo> builtin = detect_builtin(*obj);
    return builtin && builtin->type == BuiltinType::CLONE;
}

WorldCloneFusion fuse_world_clone_args(const std::vector<ParamSpec>& params, CallArguments& args,
                                       ControlFlowContext& ctx) {
    WorldCloneFusion out;
    // Every argument as written, for the test of the other arguments.
    std::vector<nb::object> written(args.positional.begin(), args.positional.end());
    for (const auto& [name, node] : args.keywords) written.push_back(node);
    std::vector<bool> holds_call(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) holds_call[i] = holds_call_other_than_clone(written[i], ctx);
    auto another_holds_call = [&](std::size_t self) {
        for (std::size_t i = 0; i < holds_call.size(); ++i)
            if (i != self && holds_call[i]) return true;
        return false;
    };
    auto param_type = [&](const std::string& name) -> const TypeInfo* {
        for (const ParamSpec& p : params)
            if (p.name == name) return &p.type_info;
        return nullptr;
    };
    // The node that binds a parameter written as `clone_call`: its inner
    // expression where the clone is fused, or may be once the inner value is
    // known (the clone is then recorded as pending and stays in the call);
    // else the clone as written.
    auto bind_clone = [&](const std::string& name, std::size_t position, nb::object& clone_call) {
        nb::object inner = clone_call.attr(KX_NAME("args"))[0];
        if (another_holds_call(position)) return clone_call;
        const TypeInfo* t = param_type(name);
        std::unordered_set<std::string> visited;
        // No such parameter: the binder refuses the call.
        const ArrayReach reach = t ? array_reach(*t, dataclass_registry_of(ctx), visited) : ArrayReach::None;
        if (reach == ArrayReach::Changeable) return clone_call;
        if (reach == ArrayReach::OnlyConst)
            out.pending.push_back({clone_call, *t});
        else
            clone_call = inner;
        return inner;
    };
    auto set_node = [&](const std::string& name, nb::object node) {
        for (auto& [n, v] : out.node_by_param)
            if (n == name) {
                v = std::move(node);
                return;
            }
        out.node_by_param.emplace_back(name, std::move(node));
    };

    for (std::size_t i = 0; i < args.positional.size() && i < params.size(); ++i) {
        const std::string& name = params[i].name;
        if (is_clone_call(args.positional[i], ctx)) {
            out.cloned.insert(name);
            set_node(name, bind_clone(name, i, args.positional[i]));
            continue;
        }
        set_node(name, args.positional[i]);
    }
    std::size_t position = args.positional.size();
    for (auto& [name, node] : args.keywords) {
        if (is_clone_call(node, ctx)) {
            out.cloned.insert(name);
            set_node(name, bind_clone(name, position, node));
        } else {
            set_node(name, node);
        }
        ++position;
    }
    return out;
}

CompileExpr world_argument_compiler(const WorldCloneFusion& fusion, const CompileExpr& compile_expr,
                                    ControlFlowContext& ctx) {
    if (fusion.pending.empty()) return compile_expr;
    return [&fusion, compile_expr, &ctx](ObjectHandle node) -> ResultTemps {
        const WorldCloneFusion::Pending* pending = nullptr;
        for (const WorldCloneFusion::Pending& p : fusion.pending)
            if (p.clone_call.is(node)) pending = &p;
        if (pending == nullptr) return compile_expr(node);
        const ResultTemps inner = compile_expr(ast::field(node, KX_NAME("args"))[0]);
        if (inner.size() == 1 && hands_on_as_is(inner.front(), pending->param_type, ctx)) return inner;
        return compile_clone_call(node, [&inner](ObjectHandle) { return inner; }, ctx);
    };
}

void check_world_boundary_args(const std::vector<ParamSpec>& params, const WorldCloneFusion& fusion,
                               ControlFlowContext& ctx, nb::handle call_node, std::string_view target_desc) {
    (void)call_node;
    DataclassRegistry& registry = dataclass_registry_of(ctx);
    for (const ParamSpec& p : params) {
        const TypeInfo& t = p.type_info;
        const std::string& c = t.instance_type;
        const bool cloned = fusion.cloned.count(p.name) != 0;
        nb::handle arg = fusion.node_for(p.name);
        const std::string head = diag_text<Diag::world_argument_subject>(p.name, target_desc);
        auto refuse = [&](const std::string& tail) { reject(ctx, arg, head + tail); };

        if (!arg.is_valid()) continue;  // left to its default
        if (ast::kind(arg) == ast::Kind::Constant && ast::field(arg, KX_NAME("value")).is_none()) continue;
        const bool user_class = is_user_class_object(t);
        if (t.list_level == 0) {
            if (is_primitive_kind(t.runtime)) continue;
            if (t.runtime == Runtime::Object && c == kNDArrayName) continue;
            if (t.runtime == Runtime::Object && is_generator_instance(c)) {
                if (cloned) continue;
                refuse(diag_text<Diag::generator_crossing_separate_world_class>());
            }
            if (user_class) {
                if (registry.is_class_const(c)) continue;
                if (registry.is_class_bundle(c)) {
                    if (!cloned) continue;
                    refuse(diag_text<Diag::clone_bundle_bundles_cross_separate>(c));
                }
                if (cloned) {
                    if (!registry.class_contains_bundle(c)) continue;
                    refuse(diag_text<Diag::clone_object_whose_graph_contains>(c));
                }
                refuse(diag_text<Diag::mutable_object_crossing_separate_world>(c));
            }
        } else {
            if (t.const_flag()) {
                if (t.runtime == Runtime::Object && is_generator_instance(c))
                    refuse(diag_text<Diag::const_list_generators_generators_cannot>());
                if (user_class) {
                    if (registry.is_class_const(c)) continue;
                    refuse(diag_text<Diag::const_list_mutable_class_elements>(c));
                }
                continue;
            }
            if (cloned) {
                if (user_class && registry.class_contains_bundle(c))
                    refuse(diag_text<Diag::clone_list_whose_element_graph>(c));
                continue;
            }
            if (ast::kind(arg) == ast::Kind::List && nb::len(nb::object(ast::field(arg, KX_NAME("elts")))) == 0) continue;
            refuse(diag_text<Diag::mutable_list_crossing_separate_world>());
        }
        if (t.list_level == 0 && t.runtime == Runtime::Object && !c.empty()) continue;
        refuse(diag_text<Diag::has_type_which_cannot_cross>(format_type_info(t)));
    }
}

void check_world_return_types(std::string_view qualified_name, const ControlFlowContext& ctx, nb::handle call_node) {
    std::shared_ptr<const FunctionSignature> sig = function_registry_of(ctx).signature(qualified_name);
    if (!sig) return;
    for (const TypeInfo& t : sig->outputs) {
        if (t.list_level == 0 && (is_primitive_kind(t.runtime) || t.instance_type == kNDArrayName)) continue;
        reject(ctx, call_node,
               diag_text<Diag::world_method_return_type>(qualified_name, format_type_info(t)));
    }
}

}  // namespace kx
