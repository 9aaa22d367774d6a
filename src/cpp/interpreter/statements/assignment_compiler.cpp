/*
 * Works out where an assignment stores its value and returns that place as an
 * AssignmentTargetInfo: a new local, an existing variable, an object's field, or an element of a
 * list, array or user container. analyze_assignment_target makes sure a block is open, then picks
 * the path by the target's node kind. Container, object and index expressions are compiled on the
 * way, so the result holds temps rather than syntax nodes. The types behind these temps come from
 * ctx.temp_types, which each path consults before it accepts a target. Elements of user containers
 * are handed to the user-call functions, for the analysis as well as for the later write and read.
 */
#include "interpreter/statements/assignment_compiler.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/expressions/expression_compiler.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/type_model/ndarray_types.hpp"
#include "interpreter/intake/signature_extraction.hpp"
#include "interpreter/type_model/type_utils.hpp"

namespace kx {

namespace {

// Where the analysis reports: the context's source, under the function name
// "unknown" when the context has none.
class Site {
public:
    explicit Site(const ControlFlowContext& ctx)
        : func_name(ctx.func_name.empty() ? std::string("unknown") : ctx.func_name), ctx_(ctx) {}

    nb::handle source_lines() const { return ctx_.source_lines; }
    const ShownFile& filename() const { return ctx_.filename; }
    // Never returns, so code after a failed check may rely on it: analyze_name dereferences
    // `value_found` right after the null test that ends here.
    [[noreturn]] void error(nb::handle node, const std::string& message) const {
        raise_compile_error(func_name, source_lines(), node, message, filename());
    }
    // For text that already has its source context laid out, such as the result of
    // format_parameter_redeclaration_error; `error` is the one that takes a bare message and a
    // node.
    [[noreturn]] void raise_text(const std::string& text) const { host::raise_value_error(text); }
    // The optional note travels as a note on the exception, apart from the formatted text.
    [[noreturn]] void uninitialized(nb::handle node, const std::string& name,
                                    const std::optional<std::string>& note = std::nullopt) const {
        const std::string text = format_uninitialized_error(func_name, source_lines(), node, name, filename());
        if (note) host::raise_value_error_with_notes(text, {*note});
        raise_text(text);
    }
    [[noreturn]] void placeholder(const TypeInfo& t, std::string_view context_name, nb::handle node) const {
        raise_placeholder_list_type_error(t, context_name, ErrorPlace{node, func_name, source_lines(), filename()});
    }

    // Held by value, because the fallback name is a temporary that would not outlive the
    // constructor.
    const std::string func_name;

private:
    // Only a reference, so a Site must not outlive the context it was made from.
    const ControlFlowContext& ctx_;
};

// Target expressions are compiled into the current block, so one must exist first. A block that is
// already open is kept; the second test catches a start_block that left none.
void open_entry_block(ControlFlowContext& ctx) {
    if (!ctx.current_block) ctx.start_block("entry");
    if (!ctx.current_block) host::raise_assertion_error(diag_text<Diag::no_block_for_assignment_target>());
}

// Compiles an expression used as a single value; the returned temp is also the key to its type in
// ctx.temp_types.
std::int64_t single_temp(nb::handle expr, ControlFlowContext& ctx) {
    return compile_expression(expr, ctx, 1).front();
}

// The list level matters because a list carries the runtime of its elements: a list of ints also
// has Runtime::Int, but at level 1, and must not pass as an index.
bool is_scalar_int_type(const TypeInfo& t) { return t.runtime == Runtime::Int && t.list_level == 0; }

// Binds the name to a fresh temp and records the same Local-storage type in the scope and in
// temp_types, so lookups by name and by temp agree. The scope is served first because `info` is
// moved from on the next line. Storing the value is left to the caller, which gets the temp in the
// result.
AssignmentTargetInfo declare_variable(const std::string& name, const TypeInfo& type, ControlFlowContext& ctx) {
    const std::int64_t temp = ctx.get_temp();
    TempInfo info = copy_type_info_with_storage(type, StorageClass::Local);
    ctx.current_scope().define(name, temp, info);
    ctx.temp_types.set(temp, std::move(info));
    AssignmentTargetInfo result;
    result.kind = TargetKind::NewVar;
    result.target_temp = temp;
    result.var_name = name;
    return result;
}

// Decides in a fixed order: an annotation always means a new declaration, a known name is reused,
// and anything else becomes a new local typed after the assigned value. All refusals come before
// declare_variable, so a refused name is never defined by this call.
AssignmentTargetInfo analyze_name(nb::handle target, nb::handle annotation, std::int64_t value_temp,
                                  ControlFlowContext& ctx, nb::handle stmt, bool allow_new_var,
                                  bool allow_param_augassign, const Site& site) {
    const std::string name = ast::str_field(target, KX_NAME("id"));
    const Variable* existing = ctx.lookup_variable(name);
    const bool is_param = ctx.param_temp(name).has_value();
    if (!annotation.is_none()) {
        // Tested before `existing`, so a parameter gets its own message even when the variable
        // lookup finds it too.
        if (is_param)
            site.raise_text(format_parameter_redeclaration_error(site.func_name, site.source_lines(), stmt, name,
                                                                 site.filename()));
        if (existing)
            site.error(stmt, diag_text<Diag::variable_already_declared>(name));
        if (!ctx.func_obj.is_valid() || ctx.func_obj.is_none())
            site.error(stmt, diag_text<Diag::annotation_without_function>());
        TypeInfo declared;
        try {
            // The declared type comes from the annotation alone; value_temp is not looked at on
            // this path.
            declared = parse_local_annotation(annotation, ctx.func_obj, ctx.dataclass_registry_obj);
        } catch (nb::python_error& e) {
            // A ValueError (of a subclass too) is refused as an invalid
            // annotation; a handler's exception that the front end passed
            // through, and any other exception, goes on.
            if (!host::is_instance_of(e, PyExc_ValueError)) throw;
            const std::string text = host::py_str(e.value());
            try {
                // Raised inside its own try so that the new exception can be caught just below and
                // given a cause before it leaves. The notes of the first error are carried over to
                // it.
                host::raise_value_error_with_notes(
                    format_error_with_context(site.func_name, site.source_lines(), stmt,
                                              diag_text<Diag::invalid_type_annotation>(text), site.filename()),
                    host::notes_of(e.value()));
            } catch (nb::python_error& refusal) {
                // The exception the annotation's evaluation raised (the model's,
                // or a signal handler's) stays the cause of the refusal, as does
                // a ValueError that is no refusal of the front end's own.
                PyObject* original = nullptr;
                // An own refusal is not linked itself, since its text is already part of the new
                // message; what lies behind it is linked instead, the explicit cause first and the
                // implicit context if there is none.
                if (host::is_own(e.value())) {
                    original = PyException_GetCause(e.value().ptr());
                    if (original == nullptr) original = PyException_GetContext(e.value().ptr());
                } else {
                    original = Py_NewRef(e.value().ptr());
                }
                // PyException_SetCause takes over the reference. All three ways of filling
                // `original` yield a new one, so no release is needed here.
                if (original != nullptr) PyException_SetCause(refusal.value().ptr(), original);
                throw;
            }
        }
        return declare_variable(name, declared, ctx);
    }
    // Reuses the variable's temp without comparing types. A parameter passes only when the caller
    // set allow_param_augassign.
    if (existing) {
        if (is_param && !allow_param_augassign)
            site.error(stmt, diag_text<Diag::parameter_assigned>(name));
        AssignmentTargetInfo result;
        result.kind = TargetKind::ExistingVar;
        result.target_temp = existing->temp_index;
        result.var_name = name;
        return result;
    }
    // With allow_new_var false the name has to exist already, so an unknown one is reported as
    // uninitialized instead of being declared.
    if (!allow_new_var) site.uninitialized(stmt, name);
    // Reached when the name has a parameter temp but lookup_variable did not find it; a new local
    // would hide the parameter.
    if (is_param) site.error(stmt, diag_text<Diag::parameter_shadowed>(name));
    const TempInfo* value_found = ctx.temp_types.find(value_temp);
    if (!value_found) site.error(stmt, diag_text<Diag::assigned_value_untyped>(name));
    const TypeInfo& value_type = *value_found;
    // The new variable takes its type from the value, so values that do not settle one are
    // refused: `x = None`, `x = []`, and a list whose element type is still a placeholder.
    if (is_none_signalling_value(value_type))
        site.error(stmt, diag_text<Diag::variable_from_none>(name));
    if (is_empty_list_signalling_value(value_type))
        site.error(stmt, diag_text<Diag::variable_from_empty_list>(name));
    if (is_placeholder_list_type(value_type))
        site.error(stmt, diag_text<Diag::variable_list_element_unknown>(name));
    return declare_variable(name, extract_type_info(value_type), ctx);
}

// Whether an element target's container may be an object of a user class:
// a parameter or variable of such a type, or a container that is not a plain
// name (its type is known only once compiled).
bool may_be_user_container(nb::handle base_node, const ControlFlowContext& ctx) {
    if (ast::kind(base_node) != ast::Kind::Name) return true;
    const std::string name = ast::str_field(base_node, KX_NAME("id"));
    const TempInfo* type = nullptr;
    // Parameters are looked up before variables, as in compile_assign_target_object. A name found
    // in neither leaves `type` null and the answer is false.
    if (auto param = ctx.param_temp(name))
        type = ctx.temp_types.find(*param);
    else if (const Variable* var = ctx.lookup_variable(name))
        type = ctx.temp_types.find(var->temp_index);
    // `rfind("KX!", 0) != 0` means "does not start with KX!": for "KX!A" it gives 0 and the type
    // is excluded, for "Point" it gives npos and the type passes.
    return type != nullptr && type->runtime == Runtime::Object && type->list_level == 0 &&
           !type->instance_type.empty() && type->instance_type.rfind("KX!", 0) != 0;
}

// Compiles the container before any index, then chooses between array, user container and list by
// the container's compiled type.
AssignmentTargetInfo analyze_subscript(nb::handle target, ControlFlowContext& ctx, nb::handle stmt, const Site& site) {
    nb::object slice = ast::field(target, KX_NAME("slice"));
    const bool slice_index = ast::kind(slice) == ast::Kind::Slice;
    // A slice of a list or array is refused outright. The container is
    // compiled first only when it may be a user container, whose own refusals
    // (no __setitem__, a possibly-None receiver) come before its slice one.
    if (slice_index && !may_be_user_container(ast::field(target, KX_NAME("value")), ctx))
        site.error(stmt, diag_text<Diag::slice_assignment>());
    nb::object base_node = ast::field(target, KX_NAME("value"));
    const std::int64_t base = single_temp(base_node, ctx);
    // A copy, because compiling the indices further down can add entries to temp_types while this
    // type is still needed.
    const TypeInfo base_type = ctx.temp_types.at(base);
    const bool user_container = base_type.runtime == Runtime::Object && base_type.list_level == 0 &&
                                !base_type.instance_type.empty() && base_type.instance_type.rfind("KX!", 0) != 0;
    // Catches containers that only might have been user objects: in `a.items[0:2] = v` the base is
    // not a plain name, so it gets compiled first, and is refused here if it turns out to be a
    // list.
    if (slice_index && !user_container)
        site.error(stmt, diag_text<Diag::slice_assignment>());
    // Placed before the choice of container kind, so constness is enforced alike for arrays, user
    // containers and lists.
    if (is_temp_const(ctx.temp_types.find(base), ctx.dataclass_registry_obj))
        site.error(base_node, diag_text<Diag::const_element_assigned>());

    AssignmentTargetInfo result;
    result.kind = TargetKind::Subscript;
    if (base_type.runtime == Runtime::Object && base_type.list_level == 0 && base_type.is_ndarray()) {
        std::vector<nb::object> index_nodes;
        // `a[i, j]` arrives as one tuple node and is split into two indices; `a[i]` gives one.
        if (ast::kind(slice) == ast::Kind::Tuple) {
            for (nb::handle e : ast::field(slice, KX_NAME("elts"))) index_nodes.push_back(nb::borrow(e));
        } else {
            index_nodes.push_back(slice);
        }
        const std::int64_t rank = base_type.rank_or_default();
        // Only too many indices are refused: with rank 2, `a[i, j, k]` fails as 3 > 2, while
        // `a[i]` goes on and gets its element type from the index count.
        if (static_cast<std::int64_t>(index_nodes.size()) > rank)
            site.error(target, diag_text<Diag::ndarray_too_many_indices>(std::to_string(rank),
                                                                         std::to_string(index_nodes.size())));
        std::vector<std::int64_t> index_temps;
        for (const nb::object& index_node : index_nodes) {
            const std::int64_t index = single_temp(index_node, ctx);
            const TypeInfo& index_type = ctx.temp_types.at(index);
            // Checked straight after each compile, so the reference into temp_types is not used
            // across the next one.
            if (!is_scalar_int_type(index_type))
                site.error(index_node, diag_text<Diag::ndarray_index_not_int>(format_type_info(index_type)));
            index_temps.push_back(index);
        }
        // Arrays and lists share TargetKind::Subscript; ndarray_temp with index_temps marks this
        // form, list_temp with index_temp the other.
        result.ndarray_temp = base;
        result.element_type = ndarray_index_result_type(base_type, static_cast<std::int64_t>(index_nodes.size()));
        result.index_temps = std::move(index_temps);
        return result;
    }
    // The index is not compiled here; the whole target node is passed on, slices included.
    if (base_type.runtime == Runtime::Object && base_type.list_level == 0 && !base_type.instance_type.empty() &&
        base_type.instance_type.rfind("KX!", 0) != 0)
        return analyze_user_container_target(target, base, base_type, ctx, stmt);
    if (is_placeholder_list_type(base_type)) site.placeholder(base_type, "list subscript assignment", base_node);
    if (base_type.list_level < 1)
        site.error(base_node, diag_text<Diag::subscript_assign_non_list>(format_type_info(base_type)));
    const std::int64_t index = single_temp(slice, ctx);
    const TypeInfo& index_type = ctx.temp_types.at(index);
    if (!is_scalar_int_type(index_type))
        site.error(slice, diag_text<Diag::list_index_not_int>(format_type_info(index_type)));
    result.list_temp = base;
    result.index_temp = index;
    // An element is the same type one list level down, with nullability and array details kept.
    // For `a[i][j] = v` on a level 2 list, the base `a[i]` has level 1, so the element has level
    // 0.
    result.element_type = make_type_info(base_type.runtime, base_type.instance_type, base_type.list_level - 1,
                                         base_type.can_be_none, base_type.ndarray_dtype, base_type.ndarray_rank);
    return result;
}

}  // namespace

// Returns the temp of the object whose field is assigned, with its class name. Only the object is
// evaluated; the field itself is left to the caller.
std::pair<std::int64_t, std::string> compile_assign_target_object(nb::handle target_attr, ControlFlowContext& ctx) {
    const Site site(ctx);
    nb::object obj = ast::field(target_attr, KX_NAME("value"));
    const ast::Kind kind = ast::kind(obj);
    if (kind == ast::Kind::Name) {
        const std::string name = ast::str_field(obj, KX_NAME("id"));
        std::int64_t temp;
        if (auto param = ctx.param_temp(name)) {
            temp = *param;
        } else if (const Variable* var = ctx.lookup_variable(name)) {
            temp = var->temp_index;
        } else {
            // A field of an object the module holds (`PARAMS.beta = x`).
            site.uninitialized(obj, name, module_field_assigned_note(name, ast::str_field(target_attr, KX_NAME("attr")),
                                                                     ctx));
        }
        const TempInfo* type = ctx.temp_types.find(temp);
        if (!type) site.error(obj, diag_text<Diag::assigned_variable_untyped>(name));
        // A list of objects is no valid base either, as the field must belong to one object.
        if (!is_scalar_object(*type))
            site.error(obj, diag_text<Diag::field_assign_on_non_object>(name, format_type_info(*type)));
        return {temp, type->instance_type};
    }
    if (kind == ast::Kind::Attribute || kind == ast::Kind::Subscript) {
        // This function is also callable from outside this unit, so it cannot count on
        // analyze_assignment_target having opened a block. The plain-name path above only looks up
        // temps and does not need one.
        open_entry_block(ctx);
        // In `a.b.c = x` the node here is `a.b`, compiled as an ordinary read; only `c` remains as
        // the store.
        const std::int64_t temp = single_temp(obj, ctx);
        const TypeInfo& type = ctx.temp_types.at(temp);
        if (!is_scalar_object(type))
            site.error(obj, diag_text<Diag::assignment_base_not_object>(format_type_info(type)));
        return {temp, type.instance_type};
    }
    // Falls back to the whole target when the base node has no line number, so that the error can
    // still be placed in the source.
    site.error(nb::hasattr(obj, KX_NAME("lineno")) ? nb::handle(obj) : target_attr,
               diag_text<Diag::assignment_base_kind>());
}

AssignmentTargetInfo analyze_assignment_target(nb::handle target, nb::handle annotation, std::int64_t value_temp,
                                               ControlFlowContext& ctx, nb::handle stmt_node, bool allow_new_var,
                                               bool allow_param_augassign) {
    const Site site(ctx);
    open_entry_block(ctx);
    switch (ast::kind(target)) {
        case ast::Kind::Name:
            // The annotation, the value's temp and both permission flags matter for plain names
            // only; the other kinds do not receive them.
            return analyze_name(target, annotation, value_temp, ctx, stmt_node, allow_new_var, allow_param_augassign,
                                site);
        case ast::Kind::Attribute: {
            auto [obj_temp, obj_class] = compile_assign_target_object(target, ctx);
            AssignmentTargetInfo result;
            result.kind = TargetKind::Attribute;
            result.field_name = ast::str_field(target, KX_NAME("attr"));
            result.obj_temp = obj_temp;
            result.obj_class = std::move(obj_class);
            return result;
        }
        case ast::Kind::Subscript: return analyze_subscript(target, ctx, stmt_node, site);
        default: break;
    }
    // Kinds without a case of their own, such as the tuple in `a, b = v`, end up here.
    site.error(stmt_node, diag_text<Diag::unsupported_assignment_target>(ast::class_name(target)));
}

// User container elements: the user-call subsystem lowers them to calls of the
// class's __setitem__ and __getitem__.
AssignmentTargetInfo analyze_user_container_target(nb::handle target, std::int64_t base_temp,
                                                   const TypeInfo& base_type, ControlFlowContext& ctx,
                                                   nb::handle stmt_node) {
    return analyze_user_setitem_target(target, base_temp, base_type, ctx, stmt_node);
}

// Expects a target that analyze_user_container_target has already produced, and the temp of the
// compiled value.
void compile_user_container_write(const AssignmentTargetInfo& target, std::int64_t value_temp,
                                  ControlFlowContext& ctx, nb::handle stmt_node) {
    compile_user_setitem_write(target, value_temp, stmt_node, ctx);
}

std::int64_t compile_user_container_read(const AssignmentTargetInfo& target, ControlFlowContext& ctx,
                                         nb::handle stmt_node) {
    const std::vector<std::int64_t> values = compile_user_getitem_read_for_augassign(target, stmt_node, ctx);
    // Must come before front(), which is undefined on an empty vector; a __getitem__ that yields
    // no value is reported at the statement instead.
    if (values.empty())
        raise_diag<Diag::getitem_returns_nothing>({ctx, stmt_node}, target.obj_class.value_or(""));
    return values.front();
}

}  // namespace kx
