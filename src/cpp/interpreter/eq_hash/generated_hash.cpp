// Generated hashing: the texts of hash functions and list hash helpers, the hash
// chain with its list entry points, and the lowering of deep_hash(x).
#include "interpreter/eq_hash/generated_hash.hpp"

#include "host/chained_errors.hpp"
#include "host/interned_names.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/eq_hash/generated_source.hpp"
#include "interpreter/type_model/type_utils.hpp"
#include "interpreter/type_model/types.hpp"

namespace kx {

namespace {

// The four leading spaces put the line in the function body. For example, callee
// "_kx_hash_list1__int" and field "xs" give "    h = _kx_hash_mix(h, _kx_hash_list1__int(a.xs))".
std::string fold_call(const std::string& callee, const std::string& field) {
    return "    h = _kx_hash_mix(h, " + callee + "(a." + field + "))";
}

// The five lines of every list hash helper around its fold line.
std::string list_helper_source(const std::string& name, const std::string& ann, const std::string& fold) {
    // The length is mixed in before the elements, so an empty list hashes to _kx_hash_mix(0, 0)
    // instead of a bare 0. `fold` goes in as it is and must bring the eight spaces of the loop
    // body itself.
    return join_lines({
        "def " + name + "(la: \"" + ann + "\") -> int:",
        "    h = _kx_hash_mix(0, len(la))",
        "    for i in range(len(la)):",
        fold,
        "    return h",
    });
}

// The name becomes part of a function name and an annotation in generated text, so anything but
// the three primitive names is refused before text is built.
void check_prim_name(const std::string& elem_name) {
    if (elem_name != "int" && elem_name != "bool" && elem_name != "float")
        host::raise_value_error(diag_text<Diag::primitive_list_element_unknown>(elem_name));
}

}  // namespace

// Looks at the runtime only: a list of Float gives "float" just as a single Float does. Callers
// must test the list level themselves.
std::optional<std::string> prim_name(const std::string& runtime) {
    if (runtime == "Int") return std::string("int");
    if (runtime == "Bool") return std::string("bool");
    if (runtime == "Float") return std::string("float");
    return std::nullopt;
}

// The value is read from the host module on each call and written into the class text as a decimal
// literal, so the generated function looks nothing up when it meets None.
std::string none_hash_literal() {
    nb::object value = host::module("kestrix.interpreter.generated_hash").attr("NONE_HASH");
    // In Python bool is a subclass of int, so it passes the first test and has to be excluded by
    // itself.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
        host::raise_value_error(diag_text<Diag::none_hash_not_int>(host::py_repr(value)));
    nb::object exact = nb::steal(PyNumber_Index(value.ptr()));  // a plain int, also for an int subclass
    if (!exact.is_valid()) throw nb::python_error();
    return host::py_str(exact);
}

// ---- names ----------------------------------------------------------------------------------------------

std::string hash_list_base_name(const std::string& cls, bool elem_nullable) {
    // Nullable and non-nullable element types get separate helpers because their parameter
    // annotations differ; the prefix keeps the two names apart.
    return (elem_nullable ? kListHashOptPrefix : kListHashPrefix) + cls;
}

// For example, ("int", 2, false) gives "_kx_hash_list2__int" and ("P", 3, true) gives
// "_kx_hash_list3_opt__P".
std::string hash_nested_list_base_name(const std::string& elem_name, std::int64_t level, bool elem_nullable) {
    return "_kx_hash_list" + std::to_string(level) + (elem_nullable ? "_opt" : "") + "__" + elem_name;
}

// Primitive elements are never None: the name of the non-nullable chain.
std::string prim_list_base_name(const std::string& elem_name, std::int64_t level) {
    return hash_nested_list_base_name(elem_name, level, false);
}

// ---- class texts --------------------------------------------------------------------------------------------

std::string build_class_hash_source(const std::string& cname, const ClassQuestions& registry,
                                    const std::optional<std::string>& def_name) {
    check_class_name(cname);
    // Such a class is hashed through build_hash_user_delegator_source. Folding its fields could
    // give two objects that its own __eq__ calls equal different hashes.
    if (registry.has_user_eq(cname))
        host::raise_assertion_error(diag_text<Diag::fieldwise_hash_with_user_eq>(cname));
    // The chain passes a body name here for a guarded class, which leaves the public name free for
    // the wrapper.
    const std::string name = def_name.value_or(kHashPrefix + cname);
    std::vector<std::string> lines{
        "def " + name + "(a: \"" + cname + " | None\") -> int:",
        "    if a is None:",
        "        return " + none_hash_literal(),
        "    h = 0",
    };
    // Fields are folded in declaration order and each step feeds the next, so the order is part of
    // the result. Each branch must either append exactly one fold line or raise.
    for (const auto& [f, type] : field_shapes(registry, cname)) {
        // A field left out of comparison may differ between equal objects, so it must not
        // influence the hash.
        if (!type.compare) continue;
        check_field_name(cname, f);
        const OperandClass k = operand_kind(type);
        if (k.kind == EqOperandKind::Obj) {
            check_class_name(k.class_name);
            // The delegator of a class with a user __eq__ calls a.__hash__() without a None test,
            // so a field that may hold None cannot use it. Fieldwise functions test for None
            // themselves and need no such refusal.
            if (registry.has_user_eq(k.class_name) && type.can_be_none)
                raise_diag<Diag::hash_optional_user_eq_field>(DiagSite(), cname, f, k.class_name);
            lines.push_back(fold_call(kHashPrefix + k.class_name, f));
            continue;
        }
        // For a list, can_be_none speaks of the elements. It selects the helper name here, and
        // add_field_helpers has to create a helper under that same name.
        if (k.kind == EqOperandKind::ObjList) {
            check_class_name(k.class_name);
            if (registry.has_user_eq(k.class_name) && type.can_be_none)
                raise_diag<Diag::hash_nullable_user_eq_elements>(DiagSite(), cname, f, k.class_name);
            lines.push_back(fold_call(hash_list_base_name(k.class_name, type.can_be_none), f));
            continue;
        }
        // Comes before the general object refusal below, which would also match an array, so that
        // arrays get their own message. Objects of user classes were handled above.
        if (type.runtime == "Object" && type.list_level == 0 && type.instance_type == kNDArrayName)
            raise_diag<Diag::hash_ndarray_field>(DiagSite(), cname, f);
        if (type.runtime == "Object" && type.list_level == 0)
            raise_diag<Diag::hash_builtin_object_field>(DiagSite(), cname, f, type.instance_type);
        // An enum member is folded through its value, not as an object.
        if (type.runtime == "Enum" && type.list_level == 0) {
            lines.push_back("    h = _kx_hash_mix(h, a." + f + ".value)");
            continue;
        }
        const auto prim = prim_name(type.runtime);
        // Level 1 is taken here because nested_list_spec covers only level 2 and deeper.
        if (type.list_level == 1 && prim) {
            lines.push_back(fold_call(prim_list_base_name(*prim, 1), f));
            continue;
        }
        if (type.list_level >= 2) {
            const auto spec = nested_list_spec(type);
            if (!spec) raise_diag<Diag::hash_unsupported_nested_field>(DiagSite(), cname, f);
            // No element class means primitive elements, whose helpers have no nullable variant.
            if (!spec->elem_class) {
                lines.push_back(fold_call(prim_list_base_name(spec->elem_name, spec->level), f));
                continue;
            }
            check_class_name(*spec->elem_class);
            if (registry.has_user_eq(*spec->elem_class) && spec->elem_nullable)
                raise_diag<Diag::hash_nested_nullable_user_eq_elements>(DiagSite(), cname, f, *spec->elem_class);
            lines.push_back(
                fold_call(hash_nested_list_base_name(spec->elem_name, spec->level, spec->elem_nullable), f));
            continue;
        }
        // Floats go through their own mixing function; Int and Bool share the integer one below.
        if (type.list_level == 0 && type.runtime == "Float") {
            lines.push_back("    h = _kx_hash_mix_float(h, a." + f + ")");
            continue;
        }
        if (type.list_level == 0 && (type.runtime == "Int" || type.runtime == "Bool")) {
            lines.push_back("    h = _kx_hash_mix(h, a." + f + ")");
            continue;
        }
        // Whatever no branch accepted is refused. Skipping it silently would leave a compared
        // field out of the hash.
        raise_diag<Diag::hash_unsupported_field>(DiagSite(), cname, f, type.runtime, std::to_string(type.list_level));
    }
    lines.emplace_back("    return h");
    return join_lines(lines);
}

// The parameter is annotated without None, since a method is called on it at once. In the guarded
// form the result is kept in a variable so that the guard is left after __hash__ has finished and
// before the return.
std::string build_hash_user_delegator_source(const std::string& cname, bool guarded) {
    check_class_name(cname);
    const std::string head = "def " + std::string(kHashPrefix) + cname + "(a: \"" + cname + "\") -> int:";
    if (!guarded) return join_lines({head, "    return a.__hash__()"});
    return join_lines({head, "    _kx_eq_guard_enter()", "    result = a.__hash__()", "    _kx_eq_guard_leave()",
                       "    return result"});
}

// Carries the public name, so calls from other generated functions enter the guard too. None is
// accepted and passed on, because the body function does the None test.
std::string build_hash_guard_wrapper_source(const std::string& cname) {
    check_class_name(cname);
    return join_lines({
        "def " + std::string(kHashPrefix) + cname + "(a: \"" + cname + " | None\") -> int:",
        "    _kx_eq_guard_enter()",
        "    result = " + std::string(kHashBodyPrefix) + cname + "(a)",
        "    _kx_eq_guard_leave()",
        "    return result",
    });
}

// ---- list helper texts ------------------------------------------------------------------------------------

std::string build_list_hash_source(const std::string& cname, bool elem_nullable) {
    // Both variants call the same class function for each element; only the helper's name and
    // annotation change with `elem_nullable`.
    check_class_name(cname);
    const std::string ann = elem_nullable ? cname + " | None" : cname;
    return list_helper_source(hash_list_base_name(cname, elem_nullable), "list[" + ann + "]",
                              "        h = _kx_hash_mix(h, " + std::string(kHashPrefix) + cname + "(la[i]))");
}

std::string build_prim_list_source(const std::string& elem_name, std::int64_t level) {
    check_prim_name(elem_name);
    check_helper_level(level, 1);
    // Only level 1 touches the elements, so only there does float need its own mix. From level 2
    // on, each item is a list whose hash is an integer: level 2 of float folds
    // _kx_hash_list1__float(la[i]) with the plain mix.
    std::string fold;
    if (level >= 2)
        fold = "        h = _kx_hash_mix(h, " + prim_list_base_name(elem_name, level - 1) + "(la[i]))";
    else if (elem_name == "float")
        fold = "        h = _kx_hash_mix_float(h, la[i])";
    else
        fold = "        h = _kx_hash_mix(h, la[i])";
    return list_helper_source(prim_list_base_name(elem_name, level), wrap_in_lists(elem_name, level), fold);
}

std::string build_nested_list_hash_source(const std::string& elem_name, std::int64_t level, bool elem_nullable) {
    check_element_name(elem_name);
    check_helper_level(level, 2);
    // The flat list helper of a class is named by prefix and not by level number, so level 2 has
    // to ask for it separately. Level 3 of P calls "_kx_hash_list2__P". Primitive lists use
    // numbered names from level 1 and need no such case.
    const std::string inner = level == 2 ? hash_list_base_name(elem_name, elem_nullable)
                                         : hash_nested_list_base_name(elem_name, level - 1, elem_nullable);
    // None belongs to the innermost element, so it is added to the name before the lists are
    // wrapped around it.
    return list_helper_source(hash_nested_list_base_name(elem_name, level, elem_nullable),
                              wrap_in_lists(elem_nullable ? elem_name + " | None" : elem_name, level),
                              "        h = _kx_hash_mix(h, " + inner + "(la[i]))");
}

// ---- the hash chain ---------------------------------------------------------------------------------------------

namespace {

// "Cannot compile deep_hash here: " and row D, at the call.
template <Diag D, class... Args>
[[noreturn]] void refuse_deep_hash(nb::handle node, ControlFlowContext& ctx, const Args&... args) {
    raise_diag<Diag::hash_refused_here>(DiagSite(ctx, node), diag_text<D>(args...));
}

// Only the message text is built here; make_generated_run raises it at the node if the
// registration callback is absent.
std::string hash_needs_program_refusal() {
    return diag_text<Diag::hash_refused_here>(diag_text<Diag::hash_needs_program>());
}

// The helpers a compared field of a class without a user __eq__ calls.
void add_field_helpers(GeneratedRun& run, const TypeShape& type) {
    // The branches must stay in step with those of build_class_hash_source: each helper name
    // written into a class text has to be created here. A field holding a single object adds
    // nothing, because its class has its own place in the chain's order.
    const OperandClass k = operand_kind(type);
    if (k.kind == EqOperandKind::ObjList) {
        run.add(hash_list_base_name(k.class_name, k.none_flag), build_list_hash_source(k.class_name, k.none_flag));
        return;
    }
    const auto prim = prim_name(type.runtime);
    if (type.list_level == 1 && prim) {
        run.add(prim_list_base_name(*prim, 1), build_prim_list_source(*prim, 1));
        return;
    }
    const auto spec = nested_list_spec(type);
    if (!spec) return;
    if (!spec->elem_class) {
        // Each level calls the one below, so all are needed: a level 3 list of int adds
        // _kx_hash_list1__int, _kx_hash_list2__int and _kx_hash_list3__int. Names that exist
        // already are skipped by add.
        for (std::int64_t lvl = 1; lvl <= spec->level; ++lvl)
            run.add(prim_list_base_name(spec->elem_name, lvl), build_prim_list_source(spec->elem_name, lvl));
        return;
    }
    const std::string& K = *spec->elem_class;
    // The flat helper is what the level 2 helper calls, so the numbered loop starts at 2.
    run.add(hash_list_base_name(K, spec->elem_nullable), build_list_hash_source(K, spec->elem_nullable));
    for (std::int64_t lvl = 2; lvl <= spec->level; ++lvl)
        run.add(hash_nested_list_base_name(spec->elem_name, lvl, spec->elem_nullable),
                build_nested_list_hash_source(spec->elem_name, lvl, spec->elem_nullable));
}

}  // namespace

// `want_list` has three states: nullopt asks for the function of a single object, false for the
// list helper with elements that are never None, true for the one whose elements may be None.
std::string ensure_hash_functions(const std::string& class_name, ControlFlowContext& ctx, nb::handle node,
                                  std::optional<bool> want_list) {
    const ClassQuestions registry(ctx);
    GeneratedRun run =
        make_generated_run(GeneratedKind::Hash, ctx, node, hash_needs_program_refusal());
    try {
        // Classes that compare by identity are not skipped here, unlike what equality can ask for:
        // the class texts call the hash function of every object field's class, so each one must
        // be made.
        const std::vector<std::string> order = reachable_classes(class_name, registry);
        run.bind_classes(order, registry);
        for (const std::string& C : order) {
            // The question is asked about equality, but the hash follows the same compared fields,
            // so a class on or leading to a cycle gets the guard here as well.
            const bool guarded = registry.eq_reaches_cycle(C);
            if (registry.has_user_eq(C)) {
                // Python itself makes a class unhashable when it defines __eq__ without __hash__,
                // and no fieldwise hash could be known to agree with that __eq__.
                if (!registry.has_user_hash(C)) raise_diag<Diag::hash_eq_without_hash>(DiagSite(), C);
                run.add(kHashPrefix + C, build_hash_user_delegator_source(C, guarded));
                // The delegator reads no fields, so the field helpers below are not needed for
                // this class.
                continue;
            }
            // A guarded class takes two functions: the fieldwise body under its own name and the
            // wrapper under the name callers use.
            if (guarded) {
                const std::string body = kHashBodyPrefix + C;
                run.add(body, build_class_hash_source(C, registry, body));
                run.add(kHashPrefix + C, build_hash_guard_wrapper_source(C));
            } else {
                run.add(kHashPrefix + C, build_class_hash_source(C, registry));
            }
            // Helpers are queued after the function that calls them. Registration waits for
            // register_pending, when every text of the chain has been executed into the module.
            for (const auto& [field, type] : field_shapes(registry, C)) {
                if (type.compare) add_field_helpers(run, type);
            }
        }
        if (want_list)
            run.add(hash_list_base_name(class_name, *want_list), build_list_hash_source(class_name, *want_list));
        run.register_pending();
    } catch (nb::python_error& e) {
        // Rolling back comes before the type test, so the module is cleared of unregistered names
        // whether the error is rethrown or wrapped.
        run.roll_back();
        if (!host::is_instance_of(e, PyExc_ValueError)) throw;
        host::raise_from(PyExc_ValueError,
                         ctx.format_error(node,
                                          diag_text<Diag::hash_chain_failed>(class_name, host::py_str(e.value()))),
                         e);
    } catch (...) {
        // Catches C++ exceptions that are not Python errors; they need the same roll back and are
        // passed on unchanged.
        run.roll_back();
        throw;
    }
    return want_list ? hash_list_base_name(class_name, *want_list) : kHashPrefix + class_name;
}

std::string ensure_prim_list_fn(const std::string& elem_name, std::int64_t level, ControlFlowContext& ctx,
                                nb::handle node) {
    check_prim_name(elem_name);
    check_helper_level(level, 1);
    GeneratedRun run =
        make_generated_run(GeneratedKind::Hash, ctx, node, hash_needs_program_refusal());
    try {
        // Goes upwards, so each helper is registered before the next level that calls it. If a
        // level fails, the lower ones already registered stay.
        for (std::int64_t lvl = 1; lvl <= level; ++lvl)
            run.add_and_register(prim_list_base_name(elem_name, lvl), build_prim_list_source(elem_name, lvl));
    } catch (...) {
        run.roll_back();
        throw;
    }
    return prim_list_base_name(elem_name, level);
}

// Meant for a spec without an element class; the name check in ensure_prim_list_fn accepts only
// "int", "bool" and "float".
std::string ensure_prim_nested_fn(const NestedListSpec& spec, ControlFlowContext& ctx, nb::handle node) {
    return ensure_prim_list_fn(spec.elem_name, spec.level, ctx, node);
}

std::string ensure_hash_nested_list_fn(const NestedListSpec& spec, ControlFlowContext& ctx, nb::handle node) {
    if (!spec.elem_class)
        host::raise_value_error(diag_text<Diag::nested_list_without_element_class>(spec.elem_name));
    check_helper_level(spec.level, 2);
    GeneratedRun run =
        make_generated_run(GeneratedKind::Hash, ctx, node, hash_needs_program_refusal());
    // Makes the class function and the flat list helper that level 2 calls. It works in a run of
    // its own and cleans up after itself, so it stands outside the try block. What it registered
    // remains even if a nested level fails later.
    ensure_hash_functions(*spec.elem_class, ctx, node, spec.elem_nullable);
    try {
        for (std::int64_t lvl = 2; lvl <= spec.level; ++lvl)
            run.add_and_register(hash_nested_list_base_name(spec.elem_name, lvl, spec.elem_nullable),
                                 build_nested_list_hash_source(spec.elem_name, lvl, spec.elem_nullable));
    } catch (...) {
        run.roll_back();
        throw;
    }
    return hash_nested_list_base_name(spec.elem_name, spec.level, spec.elem_nullable);
}

// ---- lowering of deep_hash -----------------------------------------------------------------------------------------

std::vector<std::int64_t> emit_mix_of_temp(std::int64_t arg_temp, const std::string& runtime, nb::handle node,
                                           const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    // The starting value 0 is compiled as a made-up constant node, since the builtin call takes
    // temps. It gets the location of the deep_hash call because a fresh node has none.
    nb::object zero = host::module_attr("ast", "Constant")(nb::arg("value") = 0);
    host::module_attr("ast", "copy_location")(zero, node);
    const std::vector<std::int64_t> zero_temps = compile_expr(zero);
    if (zero_temps.empty())
        ctx.error(node, diag_text<Diag::hash_refused_here>(diag_text<Diag::hash_zero_without_value>()));
    const std::string builtin = runtime == "Float" ? "kestrix.hash_mix_float" : "kestrix.hash_mix";
    // The zero stands first, in the place of the running hash, just as class texts start from h =
    // 0.
    return generate_call_bi_instruction(builtin, {make_type_info(Runtime::Int)}, {zero_temps.front(), arg_temp}, ctx);
}

std::vector<std::int64_t> compile_deep_hash_call(nb::handle node, const CompileExpr& compile_expr,
                                                 ControlFlowContext& ctx) {
    nb::object args = node.attr(KX_NAME("args"));
    if (nb::len(nb::object(node.attr(KX_NAME("keywords")))) != 0)
        refuse_deep_hash<Diag::hash_keyword_arguments>(node, ctx);
    if (nb::len(args) != 1) refuse_deep_hash<Diag::hash_argument_count>(node, ctx, std::to_string(nb::len(args)));
    // Tested before the argument is compiled and for every operand, so even deep_hash of a plain
    // int is refused without the callback, although it needs no generated function.
    if (!ctx.register_function.is_valid() || ctx.register_function.is_none())
        refuse_deep_hash<Diag::hash_needs_program>(node, ctx);

    const std::vector<std::int64_t> temps = compile_expr(args[0]);
    // An expression that yields no temp or several has no single value to hash.
    if (temps.size() != 1) refuse_deep_hash<Diag::hash_single_value>(node, ctx);
    const std::int64_t arg_temp = temps.front();
    const TempInfo* found = ctx.temp_types.find(arg_temp);
    if (found == nullptr) refuse_deep_hash<Diag::hash_single_value>(node, ctx);
    const TypeShape type = shape_from_type(*found);

    // A single primitive is mixed inline with a builtin call; no function is generated or
    // registered.
    if (type.list_level == 0 && prim_name(type.runtime))
        return emit_mix_of_temp(arg_temp, type.runtime, node, compile_expr, ctx);

    const ClassQuestions registry(ctx);
    const OperandClass k = operand_kind(type);
    std::string base;
    if (k.kind == EqOperandKind::Obj) {
        // Refused here with a message about the operand, since the user's __hash__ would otherwise
        // be called on None.
        if (registry.has_user_eq(k.class_name) && k.none_flag)
            refuse_deep_hash<Diag::hash_user_eq_optional_operand>(node, ctx, k.class_name);
        base = ensure_hash_functions(k.class_name, ctx, node, std::nullopt);
    } else if (k.kind == EqOperandKind::ObjList) {
        if (registry.has_user_eq(k.class_name) && k.none_flag)
            refuse_deep_hash<Diag::hash_user_eq_nullable_list>(node, ctx, k.class_name);
        // Passing the flag, even when false, fills the optional and so selects the list entry
        // point; the object branch above passes nullopt instead.
        base = ensure_hash_functions(k.class_name, ctx, node, k.none_flag);
    } else if (type.list_level == 1 && prim_name(type.runtime)) {
        base = ensure_prim_list_fn(*prim_name(type.runtime), 1, ctx, node);
    } else {
        const auto spec = nested_list_spec(type);
        // What is left must be a nested list of primitives or of one user class; any other operand
        // ends here.
        if (!spec) refuse_deep_hash<Diag::hash_unsupported_operand>(node, ctx);
        if (spec->elem_class) {
            if (registry.has_user_eq(*spec->elem_class) && spec->elem_nullable)
                refuse_deep_hash<Diag::hash_user_eq_nullable_nested_list>(node, ctx, *spec->elem_class);
            base = ensure_hash_nested_list_fn(*spec, ctx, node);
        } else {
            base = ensure_prim_nested_fn(*spec, ctx, node);
        }
    }
    // Every branch above has left the base name of a registered function that takes the operand as
    // its only argument.
    return emit_generated_call(base, {arg_temp}, node, ctx);
}

}  // namespace kx
