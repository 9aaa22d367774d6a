/*
 * Lowers the three heap functions to in-place list builtins through one shared path. A table row
 * gives the name, arity and builtin stem, the heap argument is compiled and checked, and the
 * element category completes the builtin's name. Only the last switch differs per function: it
 * decides whether an item is compiled and whether a temp goes back to the caller. Each check on
 * the list precedes the emission of the heap builtin, so a refused list never reaches it.
 */
#include "interpreter/expressions/call_heap.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "interpreter/registry/class_questions.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/services/emission.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/services/fitting.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <string>
#include <utility>

namespace kx {

namespace {

struct HeapRow {
    BuiltinType which;
    const char* name;          // messages and argument parsing
    const char* builtin_stem;  // backend name before the category
    std::size_t arity;
};

// A new heap function needs a row here and a case in the switch of compile_heap_call; without the
// row, the lookup raises before the switch is reached.
constexpr HeapRow kHeapRows[] = {
    {BuiltinType::HEAPIFY, "heapq.heapify", "heapify_", 1},
    {BuiltinType::HEAP_PUSH, "heapq.heappush", "heappush_", 2},
    {BuiltinType::HEAP_POP, "heapq.heappop", "heappop_", 1},
};

const HeapRow& heap_row(BuiltinType which) {
    for (const HeapRow& row : kHeapRows)
        if (row.which == which) return row;
    host::raise_value_error(diag_text<Diag::unexpected_builtin_type_heap_call>(builtin_type_name(which)));
}

}  // namespace

std::vector<std::int64_t> compile_heap_call(BuiltinType which, nb::handle node, const CompileExpr& compile_expr,
                                            ControlFlowContext& ctx) {
    const HeapRow& row = heap_row(which);
    const std::string name = row.name;

    const CallArguments split = parse_call_arguments(node, CallSite::of(ctx), name);
    const std::vector<nb::object>& positional = split.positional;
    if (!split.keywords.empty()) ctx.error(node, diag_text<Diag::call_does_not_support_keyword>(name));
    // This exact count is what allows positional[0], and positional[1] for heappush, to be indexed
    // without further tests.
    if (positional.size() != row.arity)
        ctx.error(node, diag_text<Diag::call_expects_argument>(name, std::to_string(row.arity),
                                                               std::to_string(positional.size())));

    nb::handle heap_node = positional[0];
    const std::int64_t heap =
        require_single_value(compile_expr(heap_node), name + "() heap argument", heap_node, ctx);
    const TempInfo* found = ctx.temp_types.find(heap);
    if (found == nullptr) ctx.error(heap_node, diag_text<Diag::cannot_determine_type_call_heap>(name));
    // Copied out of the table, because compiling the heappush item below can add temps while this
    // type is still needed.
    const TypeInfo heap_type = *found;
    // Tested ahead of the list check so that an empty list gets its own message.
    if (is_empty_list_signalling_value(heap_type))
        ctx.error(heap_node, diag_text<Diag::call_does_not_accept_empty>(name));
    if (!is_list(heap_type))
        ctx.error(heap_node, diag_text<Diag::call_requires_list>(name, format_type_info(heap_type)));
    // All three functions change the list in place, heappop included, so a const list is refused
    // for each.
    if (temp_is_const(heap, ctx)) ctx.error(heap_node, diag_text<Diag::call_cannot_mutate_const_list>(name));
    const SortableListCategory sortable = sortable_list_category(heap_type, ClassQuestions(ctx));
    // Without a category there is no builtin to name. The reason is optional and becomes empty
    // text when absent.
    if (!sortable.category)
        ctx.error(heap_node,
                  diag_text<Diag::call_cannot_heap>(name, format_type_info(heap_type), sortable.reason.value_or("")));
    const std::string builtin = row.builtin_stem + *sortable.category;

    switch (which) {
        case BuiltinType::HEAP_POP:
            return generate_call_bi_instruction(builtin, {list_element_type(heap_type)}, {heap}, ctx);
        case BuiltinType::HEAPIFY:
            // The returned temps are dropped on purpose: the empty result tells the caller that
            // the call yields no value.
            generate_call_bi_instruction(builtin, {without_const(heap_type)}, {heap}, ctx);
            return {};
        case BuiltinType::HEAP_PUSH: {
            nb::handle item_node = positional[1];
            // The item is compiled only after the heap has passed its checks, so an unsuitable
            // list is reported before errors in the item, and evaluation stays left to right.
            const std::int64_t item =
                require_single_value(compile_expr(item_node), name + "() item argument", item_node, ctx);
            // The builtin is chosen from the list's type alone, so the item must be brought to the
            // element type; the fitted temp is passed, not the original.
            const std::int64_t fitted =
                handle_typemismatch_if_needed(item, list_element_type(heap_type), ctx, item_node, name + "() item");
            generate_call_bi_instruction(builtin, {without_const(heap_type)}, {heap, fitted}, ctx);
            return {};
        }
        default:
            // Not reached in practice, since heap_row has already raised for any value without a
            // row.
            return {};
    }
}

}  // namespace kx
