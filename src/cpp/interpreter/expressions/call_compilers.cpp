// Core compilation logic for function calls, constructor calls and method calls.
#include "interpreter/expressions/call_compilers.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/class_access.hpp"
#include "interpreter/expressions/argument_binder.hpp"
#include "interpreter/registry/builtin_methods_registry.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/expressions/call_builtin_methods.hpp"
#include "interpreter/expressions/call_dist_builtins.hpp"
#include "interpreter/expressions/call_generator_choice.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_list_methods.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/eq_hash/generated_eq.hpp"
#include "interpreter/type_model/type_mangling.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kx {

namespace {

// The names that compile_method_call first offers to the distribution compiler.
// declared_method_call_type gives no type for them on a receiver of any class.
constexpr std::array<std::string_view, 4> kDistProducerMethods = {"add", "mix", "take_maximum_with", "invert"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The parameters after the receiver.
std::vector<ParamSpec> without_receiver(const std::vector<ParamSpec>& params) {
    // An empty list has no receiver to drop, and begin() + 1 would run past its end.
    if (params.empty()) return {};
    return std::vector<ParamSpec>(params.begin() + 1, params.end());
}

std::size_t argument_count(const CallArguments& args) { return args.positional.size() + args.keywords.size(); }

// Whether the function being compiled is a method of `class_name` called on
// its own receiver: its registered name is "<class_name>.<...>" and its
// receiver `self` is temp 0, typed as that class.
bool compiling_own_method_of(const std::string& class_name, const ControlFlowContext& ctx) {
    // rfind with position 0 is a starts-with test. The dot in the prefix keeps class "Foo" from
    // matching a function named "FooBar.step".
    if (ctx.func_name.rfind(class_name + ".", 0) != 0) return false;
    if (ctx.param_name_to_temp.empty() || ctx.param_name_to_temp.front().first != "self" ||
        ctx.param_name_to_temp.front().second != 0)
        return false;
    // A first parameter called self proves nothing about its class, so the type recorded for temp
    // 0 has to be a scalar object of this very class.
    const TempInfo* self_type = ctx.temp_types.find(0);
    return self_type != nullptr && self_type->runtime == Runtime::Object && self_type->list_level == 0 &&
           self_type->instance_type == class_name;
}

}  // namespace

// ---------------------------------------------------------------------------
// User functions.

std::vector<TempId> compile_function_call(nb::handle node, const std::string& function_name,
                                          const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const std::vector<ParamSpec> params = build_function_param_specs(function_name, function_registry_of(ctx)).first;
    const CallSite site = CallSite::of(ctx);
    const CallArguments args = parse_call_arguments(node, site, "Function '" + function_name + "'");
    // Generated equality and hash functions only read their lists: called from
    // generated code they also take the const lists of const classes' fields.
    const bool read_only_lists = is_generated_function_name(ctx.func_name) && is_generated_function_name(function_name);
    std::vector<TempId> temps = bind_arguments(params, args, compile_expr, ctx, site, node, read_only_lists);
    return generate_call_instruction(function_name, std::move(temps), node, ctx);
}

// ---------------------------------------------------------------------------
// Overload sets.

std::optional<std::size_t> match_union_member(const std::vector<TypeInfo>& members, const TypeInfo& arg_type) {
    // Members are compared by type token and the first equal one wins. Nothing is converted to
    // fit, so an argument whose token equals no member's gives nullopt and the caller reports it.
    const std::string arg_tok = type_token(arg_type);
    for (std::size_t i = 0; i < members.size(); ++i)
        if (type_token(members[i]) == arg_tok) return i;
    return std::nullopt;
}

// Picks one concrete variant of a method that has union parameters, from the types of the
// arguments, and calls it. Ordinary methods, constructors and base-class calls all come here; they
// differ only in the qualified name and in the temp passed as receiver.
std::vector<TempId> compile_overloaded_method_call(nb::handle node, TempId obj_temp, const std::string& qualified_name,
                                                   const FunctionSignature& template_signature,
                                                   const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                                   bool is_world_call) {
    const std::string& q = qualified_name;
    if (is_world_call)
        ctx.error(node, diag_text<Diag::overloaded_union_parameter_methods_not>(q));
    const CallArguments args = parse_call_arguments(node, CallSite::of(ctx), "Method '" + q + "'");
    // Arguments are paired with the template's inputs by index, which a keyword would upset.
    if (!args.keywords.empty())
        ctx.error(node, diag_text<Diag::overloaded_method_called_positional_arguments>(q));
    const std::vector<TypeInfo>& inputs = template_signature.inputs;
    // The template's inputs start with the receiver, which the caller hands over as obj_temp, so
    // it takes no part in counting or matching.
    const std::vector<TypeInfo> non_self = inputs.empty() ? std::vector<TypeInfo>{}
                                                          : std::vector<TypeInfo>(inputs.begin() + 1, inputs.end());
    // The count must match exactly, so parameter defaults are not filled in on this path: a method
    // with two parameters after self needs two arguments.
    if (args.positional.size() != non_self.size())
        ctx.error(node, diag_text<Diag::method_expects_argument>(q, std::to_string(non_self.size()),
                                                                 std::to_string(args.positional.size())));

    // The variant depends on the argument types, so the arguments are compiled first, once and
    // from left to right. Their temps are reused for the call below; compiling them again would
    // emit their code twice.
    std::vector<TempId> pos_temps;
    std::vector<TypeInfo> pos_types;
    for (const nb::object& arg : args.positional) {
        const std::vector<TempId> r = compile_expr(arg);
        if (r.size() != 1) ctx.error(arg, diag_text<Diag::argument_yield_exactly_one_value>());
        const TempInfo* t = ctx.temp_types.find(r.front());
        if (t == nullptr) ctx.error(arg, diag_text<Diag::cannot_determine_type_argument>());
        pos_temps.push_back(r.front());
        // The type is copied because compiling the next argument may add entries to temp_types.
        pos_types.push_back(*t);
    }

    std::vector<TypeInfo> concrete;
    concrete.reserve(non_self.size());
    for (std::size_t i = 0; i < non_self.size(); ++i) {
        const TypeInfo& decl = non_self[i];
        // A plain parameter contributes its declared type, not the argument's, so a differing
        // argument does not change the variant's name and is fitted later.
        if (decl.runtime != Runtime::Union) {
            concrete.push_back(decl);
            continue;
        }
        // A union without a member list matches nothing and ends in the error below with an empty
        // list of allowed types.
        const std::vector<TypeInfo> members = decl.union_members.value_or(std::vector<TypeInfo>{});
        const std::optional<std::size_t> member = match_union_member(members, pos_types[i]);
        if (!member) {
            std::string allowed;
            for (const TypeInfo& m : members) allowed += (allowed.empty() ? "" : ", ") + type_token(m);
            ctx.error(args.positional[i], diag_text<Diag::argument_has_type_which_matches>(std::to_string(i), q,
                                                                                           type_token(pos_types[i]),
                                                                                           allowed));
        }
        concrete.push_back(members[*member]);
    }

    // For a method declared with (float, union of A and B) and called with an int and a B,
    // concrete is {float, B}. That list and the qualified name give the variant to call.
    const std::string mangled = mangle(q, concrete);
    const FunctionRegistry& registry = function_registry_of(ctx);
    // Nothing is resolved here: callers look up the template first, and the variant has to be
    // registered by then.
    if (!registry.has_function(mangled))
        ctx.error(node, diag_text<Diag::internal_error_overload_variant_not>(mangled, q));
    const std::vector<ParamSpec> params = build_function_param_specs(mangled, registry).first;
    std::vector<TempId> arg_temps{obj_temp};
    // Parameter 0 is the receiver, so parameter i takes argument i - 1: the parameter at index 2
    // is fitted from pos_temps[1]. Fitting waits until now because only the chosen variant has
    // concrete types.
    for (std::size_t i = 1; i < params.size() && i - 1 < pos_temps.size(); ++i)
        arg_temps.push_back(handle_typemismatch_if_needed(pos_temps[i - 1], params[i].type_info, ctx,
                                                          args.positional[i - 1], "argument '" + params[i].name + "'"));
    return generate_call_instruction(mangled, std::move(arg_temps), node, ctx);
}

// ---------------------------------------------------------------------------
// Method calls.

namespace {

// A static method or a class method of the receiver's class takes no object:
// called on one, it would be handed the object as its first argument.
void refuse_method_without_receiver(nb::handle node, const std::string& instance_type, const std::string& method_name,
                                    const std::string& qualified_name, ControlFlowContext& ctx) {
    // Without class objects to ask, or when the name gives no class, the check is skipped and the
    // call goes on to the normal lookup.
    const ClassQuestions classes(ctx);
    if (!classes.gives_class_objects()) return;
    nb::object cls = host::to_object(classes.class_object(instance_type));
    if (!cls.is_valid() || !host::is_class(cls)) return;
    // The two refusing cases need no break, since ctx.error does not return.
    switch (host::method_kind(cls, host::str_of(method_name))) {
        case host::MethodKind::static_method:
            ctx.error(node, diag_text<Diag::static_method_on_object>(method_name, host::name_text(cls)));
        case host::MethodKind::class_method:
            ctx.error(node, diag_text<Diag::class_method_call>(qualified_name, method_name, host::name_text(cls)));
        case host::MethodKind::other:
            return;
    }
}

}  // namespace

// Tells the type of a method call without emitting anything: the receiver's type comes from
// type_of and the result's from a signature. Nullopt means that no type is declared for it here,
// not that the call is wrong, so refusals stay with compile_method_call.
std::optional<TypeInfo> declared_method_call_type(nb::handle node, const ControlFlowContext& ctx,
                                                  const std::function<std::optional<TypeInfo>(nb::handle)>& type_of) {
    nb::object func = ast::field(node, KX_NAME("func"));
    if (ast::kind(func) != ast::Kind::Attribute) return std::nullopt;
    const std::optional<TypeInfo> receiver = type_of(ast::field(func, KX_NAME("value")));
    if (!receiver) return std::nullopt;
    const std::string method_name = ast::str_field(func, KX_NAME("attr"));
    const bool no_arguments =
        nb::len(ast::field(node, KX_NAME("args"))) == 0 && nb::len(ast::field(node, KX_NAME("keywords"))) == 0;
    // Of the list methods only pop() without arguments is answered, with the element type. A pop
    // with an argument gives nullopt.
    if (is_list(*receiver))
        return method_name == "pop" && no_arguments ? std::optional(list_element_type(*receiver)) : std::nullopt;
    // A receiver that may be None gets no type, because compile_method_call refuses such a
    // receiver for methods of user classes.
    if (!is_scalar_object(*receiver) || receiver->can_be_none) return std::nullopt;
    const std::string& instance_type = receiver->instance_type;
    if (instance_type == kNDArrayName || one_of(kDistProducerMethods, method_name)) return std::nullopt;
    // Only a method with exactly one output has a type as an expression; none or several give
    // nullopt.
    const auto declared = [](const std::vector<TypeInfo>& outputs) {
        return outputs.size() == 1 ? std::optional(outputs.front()) : std::nullopt;
    };
    if (is_builtin_object_type(instance_type)) {
        // choice() gives an item of its argument, as its own compiler finds it.
        if ((instance_type == kGeneratorName || instance_type == kNativeGeneratorName) && method_name == "choice")
            return std::nullopt;
        const BuiltinMethodSignature* signature = get_builtin_method_signature(instance_type, method_name);
        return signature != nullptr ? declared(signature->outputs) : std::nullopt;
    }
    const std::string qualified_name = instance_type + "." + method_name;
    const FunctionRegistry& registry = function_registry_of(ctx);
    // The result of an overloaded method depends on the variant its arguments select, and the
    // arguments are not examined here.
    if (registry.template_of(qualified_name)) return std::nullopt;
    // Only what is already registered is consulted. Unlike compile_method_call this does not ask
    // for the symbol to be resolved, so a method not yet registered gives nullopt.
    const std::shared_ptr<const FunctionSignature> signature = registry.signature(qualified_name);
    return signature != nullptr ? declared(signature->outputs) : std::nullopt;
}

// Compiles the receiver, then chooses by its type: list, ndarray, other built-in object,
// distribution producer, and last a method of a user class. The earlier branches return or raise,
// except that a producer name may fall through to the user-class path.
std::vector<TempId> compile_method_call(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object func = ast::field(node, KX_NAME("func"));
    if (ast::kind(func) != ast::Kind::Attribute)
        host::raise_assertion_error(diag_text<Diag::expected_attribute_node>());
    // The permission is read and cleared before any subexpression is compiled, so it covers this
    // call alone. In a.f(b.g()) the inner call finds the flag false and is refused if b is a
    // separate world.
    const bool world_call_allowed = ctx.world_call_allowed;
    ctx.world_call_allowed = false;

    nb::object receiver = ast::field(func, KX_NAME("value"));
    const std::vector<TempId> obj = compile_expr(receiver);
    if (obj.size() != 1)
        ctx.error(receiver, diag_text<Diag::method_call_requires_single_object>(std::to_string(obj.size())));
    const TempId obj_temp = obj.front();
    const TempInfo* found = ctx.temp_types.find(obj_temp);
    if (found == nullptr) ctx.error(receiver, diag_text<Diag::cannot_determine_type_object_method>());
    // A copy, because compiling the arguments may add to temp_types while obj_type, and
    // instance_type that refers into it, are used to the end of the function.
    const TypeInfo obj_type = *found;
    const std::string method_name = ast::str_field(func, KX_NAME("attr"));

    if (is_list(obj_type)) return compile_list_method_call(node, method_name, obj_temp, compile_expr, ctx);
    if (!is_scalar_object(obj_type))
        ctx.error(receiver, diag_text<Diag::method_call_expected_scalar_object>(format_type_info(obj_type)));
    const std::string& instance_type = obj_type.instance_type;

    // This branch returns or raises, so an ndarray never reaches the table of built-in methods.
    if (instance_type == kNDArrayName) {
        if (is_ndarray_reduction_method(method_name))
            return compile_ndarray_reduction_method_call(node, method_name, obj_temp, compile_expr, ctx);
        ctx.error(node, unsupported_ndarray_method_message(method_name));
    }
    if (is_builtin_object_type(instance_type)) {
        // choice() is taken out before the table lookup because its result type follows its
        // argument and not a fixed list of outputs.
        if ((instance_type == kGeneratorName || instance_type == kNativeGeneratorName) && method_name == "choice")
            return compile_generator_choice_call(node, instance_type, obj_temp, compile_expr, ctx);
        if (has_builtin_method(instance_type, method_name))
            return compile_builtin_method_call(node, instance_type, method_name, obj_temp, compile_expr, ctx);
        ctx.error(node, diag_text<Diag::unknown_method_built_type>(method_name, instance_type));
    }
    DataclassRegistry& classes = dataclass_registry_of(ctx);
    // The name alone does not decide: a user class may have its own add(). When the distribution
    // compiler returns nullopt, the call is compiled as an ordinary method.
    if (one_of(kDistProducerMethods, method_name))
        if (std::optional<std::vector<TempId>> produced =
                try_compile_dist_producer_method_call(node, instance_type, method_name, obj_temp, compile_expr, ctx))
            return *produced;

    const std::string qualified_name = instance_type + "." + method_name;
    // Checked before the lookup and before any argument is compiled.
    refuse_method_without_receiver(node, instance_type, method_name, qualified_name, ctx);
    const bool is_world_call = classes.is_world_class(instance_type);
    // A world method that calls another method on its own self stays inside that world, so it
    // needs no permission and skips the boundary checks. Testing obj_temp == 0 as well as the name
    // excludes a self that now stands for some other temp.
    const bool sync_self_call = is_world_call && ast::kind(receiver) == ast::Kind::Name &&
                                ast::str_field(receiver, KX_NAME("id")) == "self" && obj_temp == 0 &&
                                compiling_own_method_of(instance_type, ctx);
    if (is_world_call && !sync_self_call && !world_call_allowed)
        ctx.error(node, diag_text<Diag::separate_world_class_method_call>(qualified_name));
    // This comes after the built-in branches, so it guards only the methods of user classes.
    if (obj_type.can_be_none)
        ctx.error(receiver, diag_text<Diag::cannot_call_method_possibly_none>(qualified_name, instance_type));

    const FunctionRegistry& registry = function_registry_of(ctx);
    // Methods are resolved on demand: the resolver is asked only if the name is neither a function
    // nor a template. The registry is held by reference, so the lookups below see what it
    // registered.
    if (!registry.has_function(qualified_name) && !registry.template_of(qualified_name))
        ctx.call_resolve_symbol(qualified_name);
    if (std::shared_ptr<const FunctionSignature> tmpl = registry.template_of(qualified_name))
        return compile_overloaded_method_call(node, obj_temp, qualified_name, *tmpl, compile_expr, ctx, is_world_call);
    if (!registry.has_function(qualified_name)) {
        // The message is laid out first because a property called like a method, as in x.size(),
        // gets the same error with a note attached.
        const std::string text =
            ctx.format_error(node, diag_text<Diag::unknown_method_method_not_found>(qualified_name, instance_type));
        if (ClassQuestions(ctx).is_property(instance_type, method_name))
            host::raise_value_error_with_notes(text, {property_note(func, instance_type)});
        host::raise_value_error(text);
    }

    const std::vector<ParamSpec> params = build_function_param_specs(qualified_name, registry).first;
    const CallSite site = CallSite::of(ctx);
    CallArguments args = parse_call_arguments(node, site, "Method '" + qualified_name + "'");
    // The receiver is already compiled as obj_temp, so only the parameters after it are bound.
    const std::vector<ParamSpec> remaining = without_receiver(params);
    WorldCloneFusion fusion;
    // Clone fusion goes first because the boundary check reads its outcome. Both checks run before
    // binding, so a refused world call has emitted no argument code. For other calls fusion stays
    // default-constructed when it is handed to the argument compiler below.
    if (is_world_call && !sync_self_call) {
        fusion = fuse_world_clone_args(remaining, args, ctx);
        check_world_boundary_args(remaining, fusion, ctx, node,
                                  diag_text<Diag::world_method_subject>(qualified_name));
        check_world_return_types(qualified_name, ctx, node);
    }
    std::vector<TempId> arg_temps{obj_temp};
    if (!remaining.empty()) {
        const std::vector<TempId> bound =
            bind_arguments(remaining, args, world_argument_compiler(fusion, compile_expr, ctx), ctx, site, node);
        arg_temps.insert(arg_temps.end(), bound.begin(), bound.end());
    } else if (argument_count(args) != 0) {
        ctx.error(node, diag_text<Diag::method_takes_no_arguments_beyond>(qualified_name,
                                                                          std::to_string(argument_count(args))));
    }
    // The opcode is the only difference in the emitted call: CALL_SELF for a world's call on its
    // own self, CALL for everything else.
    const std::vector<TempId> result_temps = generate_call_instruction(
        qualified_name, std::move(arg_temps), node, ctx, sync_self_call ? Opcode::CALL_SELF : Opcode::CALL);
    // Remembers which temps hold values that came back from a separate world. Results of self
    // calls never crossed that boundary and are not recorded.
    if (is_world_call && !sync_self_call) ctx.world_result_temps.insert(result_temps.begin(), result_temps.end());
    return result_temps;
}

// ---------------------------------------------------------------------------
// Constructors.

namespace {

// Gives each constructor refusal the same wording around its reason. It holds references, so it
// must not outlive the function that builds it. Being noreturn, it lets the code after a refusal
// rely on the condition just tested.
struct ConstructRefusal {
    const ControlFlowContext& ctx;
    nb::handle node;
    const std::string& class_name;
    [[noreturn]] void operator()(const std::string& reason) const {
        ctx.error(node, diag_text<Diag::cannot_construct_compiled_code>(class_name, reason));
    }
};

}  // namespace

// Calls __post_init__ on an object whose fields are already set. The hook must resolve to a plain
// function that takes self alone and returns nothing; anything else is refused at the constructor
// call.
void emit_post_init_call(nb::handle node, const std::string& class_name, TempId obj_temp, ControlFlowContext& ctx) {
    const ConstructRefusal refuse{ctx, node, class_name};
    DataclassRegistry& classes = dataclass_registry_of(ctx);
    if (classes.is_world_class(class_name)) refuse(diag_text<Diag::separate_world_class_post_init>());
    const std::string name = class_name + ".__post_init__";
    const FunctionRegistry& registry = function_registry_of(ctx);
    if (!registry.has_function(name) && !registry.template_of(name)) ctx.call_resolve_symbol(name);
    // Resolution may register a template instead of a function, so this is tested before the
    // missing-function case to give the more exact reason.
    if (registry.template_of(name)) refuse(diag_text<Diag::post_init_cannot_have_union>());
    if (!registry.has_function(name)) refuse(diag_text<Diag::post_init_could_not_resolved>());
    std::shared_ptr<const FunctionSignature> sig = registry.signature(name);
    if (!sig->outputs.empty()) refuse(diag_text<Diag::post_init_return_none>());
    // The inputs include self, so a size of 1 means no further parameters.
    if (sig->inputs.size() != 1) refuse(diag_text<Diag::post_init_take_no_parameters>());
    // The returned temps can be dropped, since the signature was just checked to have no outputs.
    generate_call_instruction(name, {obj_temp}, node, ctx);
}

// Compiles a class with its own __init__ in two steps: create the object uninitialised, then call
// __init__ with it as receiver. The value of the expression is the object's temp, not the result
// of the call.
std::vector<TempId> compile_custom_init_constructor_call(nb::handle node, nb::handle dataclass_type,
                                                         const std::string& class_name,
                                                         const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const ConstructRefusal refuse{ctx, node, class_name};
    DataclassRegistry& classes = dataclass_registry_of(ctx);
    if (classes.is_class_const(class_name))
        refuse(diag_text<Diag::has_hand_written_init_const>());
    if (classes.is_world_class(class_name)) refuse(diag_text<Diag::separate_world_class_hand_written>());
    const std::size_t index = classes.get_class_index_by_type(dataclass_type);
    const std::vector<std::string> fields = classes.field_names_at(index);
    // Every field is examined, and a single field with a default is enough to refuse the class.
    for (const std::string& f : fields)
        if (classes.get_field_default(class_name, f).has_default)
            refuse(diag_text<Diag::field_has_default_which_inert>(f));

    const std::string init = class_name + ".__init__";
    const FunctionRegistry& registry = function_registry_of(ctx);
    if (!registry.has_function(init) && !registry.template_of(init)) ctx.call_resolve_symbol(init);
    // The object is created before the arguments are compiled, because its temp has to be the
    // first argument of __init__.
    const TempId obj = generate_new_uninit_instruction(dataclass_type, ctx);
    // An __init__ with union parameters goes through the overload path, which accepts positional
    // arguments only and fills in no defaults.
    if (std::shared_ptr<const FunctionSignature> tmpl = registry.template_of(init)) {
        if (!tmpl->outputs.empty()) refuse(diag_text<Diag::init_return_none>());
        compile_overloaded_method_call(node, obj, init, *tmpl, compile_expr, ctx, false);
        return {obj};
    }
    if (!registry.has_function(init)) refuse(diag_text<Diag::init_could_not_resolved>());
    if (!registry.signature(init)->outputs.empty()) refuse(diag_text<Diag::init_return_none>());
    const std::vector<ParamSpec> params = build_function_param_specs(init, registry).first;
    const CallSite site = CallSite::of(ctx);
    const CallArguments args = parse_call_arguments(node, site, "Constructor '" + class_name + "'");
    std::vector<TempId> arg_temps{obj};
    // Parameter 0 is self, so there is something to bind only from a size of 2 upwards. With self
    // alone, any argument is refused below.
    if (params.size() > 1) {
        const std::vector<TempId> bound = bind_arguments(without_receiver(params), args, compile_expr, ctx, site, node);
        arg_temps.insert(arg_temps.end(), bound.begin(), bound.end());
    } else if (argument_count(args) != 0) {
        refuse(diag_text<Diag::init_takes_no_arguments_beyond>(std::to_string(argument_count(args))));
    }
    generate_call_instruction(init, std::move(arg_temps), node, ctx);
    return {obj};
}


// Compiles Class(...) for a user class. Without a hand-written __init__ the fields act as
// parameters and one instruction builds the object from the bound values, followed by the
// __post_init__ call if the class has one.
std::vector<TempId> compile_constructor_call(nb::handle node, nb::handle dataclass_type,
                                             const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    DataclassRegistry& classes = dataclass_registry_of(ctx);
    const std::string class_name = classes.get_canonical_name(dataclass_type);
    // This path branches off first because its parameters come from __init__ and not from the
    // fields.
    if (DataclassRegistry::class_has_custom_init(dataclass_type))
        return compile_custom_init_constructor_call(node, dataclass_type, class_name, compile_expr, ctx);
    const std::vector<ParamSpec> params = build_dataclass_param_specs(dataclass_type, classes);
    const CallSite site = CallSite::of(ctx);
    CallArguments args = parse_call_arguments(node, site, "Constructor '" + class_name + "'");
    WorldCloneFusion fusion;
    // As with world methods, fusion precedes the boundary check that reads it, and both precede
    // binding.
    if (classes.is_world_class(class_name)) {
        fusion = fuse_world_clone_args(params, args, ctx);
        check_world_boundary_args(params, fusion, ctx, node,
                                  diag_text<Diag::world_constructor_subject>(class_name));
    }
    std::vector<TempId> arg_temps =
        bind_arguments(params, args, world_argument_compiler(fusion, compile_expr, ctx), ctx, site, node);
    std::vector<TempId> result = generate_new_instruction(dataclass_type, std::move(arg_temps), ctx);
    // The hook runs on the finished object, so it must follow the instruction that creates it. The
    // constructor still returns the object's own temp.
    if (DataclassRegistry::class_has_post_init(dataclass_type)) emit_post_init_call(node, class_name, result.front(), ctx);
    return result;
}

// ---------------------------------------------------------------------------
// Base-class method calls.

nb::object enclosing_class(const ControlFlowContext& ctx) {
    // The class is taken from the type recorded for self, not from the function's name. An invalid
    // object means that no class applies: there is no self, its type is unknown, or its class is
    // not registered.
    const std::optional<std::int64_t> t = ctx.param_temp("self");
    if (!t) return nb::object();
    const TempInfo* self_type = ctx.temp_types.find(*t);
    if (self_type == nullptr || ctx.dataclass_registry == nullptr) return nb::object();
    const std::optional<std::size_t> index = ctx.dataclass_registry->canonical_index(self_type->instance_type);
    if (!index) return nb::object();
    return nb::borrow(ctx.dataclass_registry->class_at(*index));
}

namespace {

// The class whose source defines the body being compiled: the enclosing
// class, or its dataclass base when the body is the base's own function (a
// "<C>.m@<Base>" body, or a method C inherits without overriding it).
nb::object defining_class(nb::handle cls, const ControlFlowContext& ctx) {
    nb::object base = DataclassRegistry::dataclass_base(cls);
    // Without a dataclass base or a function object there is nothing to tell apart, so the class
    // itself is the answer.
    if (!base.is_valid() || base.is_none() || !ctx.func_obj.is_valid() || ctx.func_obj.is_none()) return nb::borrow(cls);
    // Searches the class's own __dict__ for the function object by identity. Attribute lookup
    // would also find inherited methods and so could not tell who defines the body.
    auto defines = [&](nb::handle klass) {
        nb::object ns = klass.attr(KX_NAME("__dict__"));
        for (nb::handle v : ns.attr(KX_NAME("values"))())
            if (v.is(ctx.func_obj)) return true;
        return false;
    };
    // If C inherits m from B, the function is found in B's __dict__ only and B is returned, so
    // super() inside m goes on to B's base. If both or neither hold the function, C is kept.
    if (!defines(cls) && defines(base)) return base;
    return nb::borrow(cls);
}

std::string class_dunder_name(nb::handle cls) { return host::py_str(cls.attr(KX_NAME("__name__"))); }

}  // namespace

// Recognises super().m(...) and Base.m(self, ...) and returns the method name with a flag that is
// true for the second form. It only matches the shape; whether the base has such a method is left
// to compile_base_method_call.
std::optional<BaseMethodMatch> match_base_method_call(nb::handle node, const ControlFlowContext& ctx) {
    nb::object func = ast::field(node, KX_NAME("func"));
    if (ast::kind(func) != ast::Kind::Attribute) return std::nullopt;
    nb::object recv = ast::field(func, KX_NAME("value"));
    const std::string attr = ast::str_field(func, KX_NAME("attr"));
    // A receiver that is itself a call can only be the super() form. Its arguments are not looked
    // at here, so super(C, self) matches too.
    if (ast::kind(recv) == ast::Kind::Call) {
        nb::object callee = ast::field(recv, KX_NAME("func"));
        if (ast::kind(callee) == ast::Kind::Name && ast::str_field(callee, KX_NAME("id")) == "super")
            return std::make_pair(attr, false);
        return std::nullopt;
    }
    // The explicit form needs a self parameter in the function being compiled and the plain name
    // self as first argument; otherwise the call is left to the other call paths.
    if (ast::kind(recv) != ast::Kind::Name || !ctx.param_temp("self")) return std::nullopt;
    nb::object args = ast::field(node, KX_NAME("args"));
    if (nb::len(args) == 0) return std::nullopt;
    nb::object first = args[0];
    if (ast::kind(first) != ast::Kind::Name || ast::str_field(first, KX_NAME("id")) != "self") return std::nullopt;
    const std::string recv_id = ast::str_field(recv, KX_NAME("id"));
    // A local variable with the name of the base hides the class, so the call is then an ordinary
    // method call on that variable.
    if (ctx.lookup_variable(recv_id) != nullptr) return std::nullopt;
    nb::object cls = enclosing_class(ctx);
    if (!cls.is_valid()) return std::nullopt;
    nb::object base = DataclassRegistry::dataclass_base(cls);
    // Only the direct dataclass base counts, compared by its __name__. Naming a class further up
    // does not match.
    if (!base.is_valid() || base.is_none() || class_dunder_name(base) != recv_id) return std::nullopt;
    return std::make_pair(attr, true);
}

// Compiles a call of the base's version of a method on the current self. The target is registered
// under a name of its own for each derived class, and the receiver is always the existing self
// temp, never a newly compiled expression.
std::vector<TempId> compile_base_method_call(nb::handle node, const std::string& method_name, bool explicit_self,
                                             const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const std::string& m = method_name;
    nb::object cls = enclosing_class(ctx);
    if (!cls.is_valid()) ctx.error(node, diag_text<Diag::super_base_method_self_used>());
    DataclassRegistry& classes = dataclass_registry_of(ctx);
    const std::string cls_name = classes.get_canonical_name(cls);
    // super() resolves against the class whose source defines the body; the
    // explicit form names the base of the class the body is compiled for.
    nb::object resolving = explicit_self ? cls : defining_class(cls, ctx);
    const std::string resolving_name = class_dunder_name(resolving);
    nb::object base = DataclassRegistry::dataclass_base(resolving);
    if (!base.is_valid() || base.is_none())
        ctx.error(node, diag_text<Diag::has_no_dataclass_base_class>(resolving_name));
    const std::string base_name = class_dunder_name(base);

    nb::object recv = ast::field(node, KX_NAME("func")).attr(KX_NAME("value"));
    if (!explicit_self) {
        nb::object sargs = ast::field(recv, KX_NAME("args"));
        const std::size_t n = nb::len(sargs);
        if (n != 0) {
            auto is_name = [](nb::handle e, std::string_view id) {
                return ast::kind(e) == ast::Kind::Name && ast::str_field(e, KX_NAME("id")) == id;
            };
            // The two-argument form must name the class that super() resolves against, followed by
            // self. With a body defined in B, super(B, self) passes even while it is compiled for
            // a derived class C.
            if (n != 2 || !is_name(sargs[0], resolving_name) || !is_name(sargs[1], "self"))
                ctx.error(node, diag_text<Diag::super_takes_no_arguments_exactly>(resolving_name));
        }
        if (nb::len(nb::object(ast::field(recv, KX_NAME("keywords")))) != 0)
            ctx.error(node, diag_text<Diag::super_takes_no_keyword_arguments>());
    }
    // The attribute is checked on the base before the name is resolved, so a missing method is
    // reported as such and not as an unresolved one.
    if (!host::optional_attr(base, m.c_str()).is_valid()) ctx.error(node, diag_text<Diag::has_no_method>(base_name, m));
    const bool is_init = m == "__init__";
    if (is_init) {
        // A base __init__ is accepted only while ctx.da_marks is set and ctx.da_base_mask is not.
        if (!ctx.da_marks || ctx.da_base_mask)
            ctx.error(node, diag_text<Diag::init_may_called_from_own>(base_name, cls_name));
    } else if (m.rfind("__", 0) == 0) {
        // Every other name that begins with two underscores is refused, whether or not it also
        // ends with them.
        ctx.error(node, diag_text<Diag::calling_base_class_not_supported>(m));
    }
    // The dereference holds because enclosing_class returned a class, which it does only when self
    // has a temp.
    const TempId self_temp = *ctx.param_temp("self");
    // The name joins the class being compiled, the method and the base: step called from D on base
    // B is "D.step@B". For a body that C inherits from B, super().step() resolves to B's base A
    // and gives "C.step@A", so the receiver's class stays C.
    const std::string q = cls_name + "." + m + "@" + base_name;
    const FunctionRegistry& registry = function_registry_of(ctx);
    if (!registry.has_function(q) && !registry.template_of(q)) ctx.call_resolve_symbol(q);

    // Records the call of a base __init__ by taking the last instruction of the current block, so
    // it has to run directly after the call is emitted. Calls of other methods are not recorded.
    auto record_base_init = [&]() {
        if (is_init && ctx.current_block != nullptr && !ctx.current_block->instructions.empty())
            ctx.da_base_init_calls.insert(&ctx.current_block->instructions.back());
    };
    if (std::shared_ptr<const FunctionSignature> tmpl = registry.template_of(q)) {
        if (is_init && !tmpl->outputs.empty()) ctx.error(node, diag_text<Diag::init_return_none>());
        // The overload path reads the arguments from the node again and would count the written
        // self as one too many, so only the super() form may go there.
        if (explicit_self) ctx.error(node, diag_text<Diag::overloaded_union_parameter_base_methods>());
        std::vector<TempId> result = compile_overloaded_method_call(node, self_temp, q, *tmpl, compile_expr, ctx, false);
        record_base_init();
        return result;
    }
    if (!registry.has_function(q)) ctx.error(node, diag_text<Diag::qualified_method_unresolved>(base_name, m));
    if (is_init && !registry.signature(q)->outputs.empty()) ctx.error(node, diag_text<Diag::init_return_none>());
    const std::vector<ParamSpec> params = build_function_param_specs(q, registry).first;
    const CallSite site = CallSite::of(ctx);
    CallArguments args = parse_call_arguments(node, site, "'" + base_name + "." + m + "'");
    // Base.m(self, 3) is parsed with self as a positional argument. It is removed because
    // self_temp already fills the receiver's place, which leaves 3 for the first real parameter.
    if (explicit_self && !args.positional.empty()) args.positional.erase(args.positional.begin());
    std::vector<TempId> arg_temps{self_temp};
    // As in the constructor path, a single parameter is self alone, and any argument still left is
    // refused.
    if (params.size() > 1) {
        const std::vector<TempId> bound = bind_arguments(without_receiver(params), args, compile_expr, ctx, site, node);
        arg_temps.insert(arg_temps.end(), bound.begin(), bound.end());
    } else if (argument_count(args) != 0) {
        ctx.error(node, diag_text<Diag::takes_no_arguments_beyond_self>(base_name, m,
                                                                        std::to_string(argument_count(args))));
    }
    // The call must stay the last instruction emitted before record_base_init runs, or another
    // instruction would be marked in its place.
    std::vector<TempId> result = generate_call_instruction(q, std::move(arg_temps), node, ctx);
    record_base_init();
    return result;
}

}  // namespace kx
