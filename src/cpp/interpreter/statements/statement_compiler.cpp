#include "interpreter/statements/statement_compiler.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/type_convert.hpp"
#include "interpreter/assignment_compiler.hpp"
#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/dataclass_registry.hpp"
#include "interpreter/diagnostics.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/statements/assert_helpers.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/statements/if_statement.hpp"
#include "interpreter/statements/while_loop.hpp"
#include "interpreter/type_utils.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kx {

namespace {

// The core's own registry objects behind the context's host objects: the
// context sets them when it is built, and leaves them null for host objects of
// another class, which are then used through their methods.
DataclassRegistry* class_registry(const ControlFlowContext& ctx) { return ctx.dataclass_registry; }

ConstantRegistry* constant_registry(const ControlFlowContext& ctx) { return ctx.const_registry; }

std::string name_or_value(std::string_view error_context_name) {
    return error_context_name.empty() ? std::string("value") : std::string(error_context_name);
}

[[noreturn]] void raise_placeholder(const ControlFlowContext& ctx, const TypeInfo& t, std::string_view context_name,
                                    nb::handle node) {
    ErrorPlace place{node, ctx.func_name, ctx.source_lines, ctx.filename};
    raise_placeholder_list_type_error(t, context_name, place);
}

// The text between the first and the second single quote of a context name
// that begins with `prefix` ("variable '", "argument '"); nullopt otherwise.
std::optional<std::string> quoted_name(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    std::size_t end = rest.find('\'');
    return std::string(rest.substr(0, end));
}

// The type-mismatch error of value fitting. The context name decides the form:
// "variable '<v>'" names a variable, "argument '<p>'" a parameter, anything else
// (or an empty quoted name) gives the unnamed form. The name itself is never
// read for a prefix, so a variable called "argument_count" stays a variable.
[[noreturn]] void raise_type_mismatch(const ControlFlowContext& ctx, nb::handle node, std::string_view context_name,
                                      const TypeInfo& expected, const TypeInfo& actual) {
    const std::string exp = format_type_info(expected);
    const std::string act = format_type_info(actual);
    std::string message;
    if (auto v = quoted_name(context_name, "variable '"); v && !v->empty()) {
        message = diag_text<Diag::type_mismatch_variable>(*v, exp, act);
    } else if (auto a = quoted_name(context_name, "argument '"); a && !a->empty()) {
        message = diag_text<Diag::type_mismatch_argument>(*a, exp, act);
    } else {
        message = diag_text<Diag::type_mismatch>(exp, act);
    }
    ctx.error(node, message);
}

// ---------------------------------------------------------------------------
// Relocating an element conversion in front of the list it feeds.
//
// Blocks keep their records in a deque, and the context's producer/consumer
// lists point at those records, so a record is moved by popping the tail of a
// block and pushing it back; the pointers to every moved record are then
// rewritten.

// The temps whose producer or consumer lists may name `record`: its own
// operands, and, for an operand written by a conversion, the conversion's
// source (a list keeps its original element as recorded source when the
// element's operand is replaced by the converted temp). Producer pointers are
// read through `moved`: the lists are not rewritten yet.
void add_linked_temps(const ControlFlowContext& ctx, const Instruction& record,
                      const std::unordered_map<const Instruction*, Instruction*>& moved,
                      std::unordered_set<TempId>& temps) {
    auto add = [&](TempId t) {
        temps.insert(t);
        const TempCompileInfo* info = ctx.find_compile_info(t);
        if (!info || info->producers.size() != 1) return;
        const Instruction* producer = info->producers.front();
        if (auto it = moved.find(producer); it != moved.end()) producer = it->second;
        if (producer->op() == Opcode::CAST)
            if (auto src = producer->get(Operand::src_temp)) temps.insert(*src);
    };
    for (Operand key : record.keys()) {
        switch (operand_kind(key)) {
            case OperandKind::DestTemp:
            case OperandKind::ReadTemp: add(*record.get(key)); break;
            case OperandKind::TempList:
                for (TempId t : record.list(key)) add(t);
                break;
            default: break;
        }
    }
}

// Rewrite the context's pointers to moved records. With `suffix_only`, every
// record emitted after the first moved one was moved too (all went to one
// block), so in each list the moved records' entries are its last entries and
// the scan stops at the first entry that was not moved; a heavily used temp
// then costs no more than the records moved.
void remap_instruction_pointers(ControlFlowContext& ctx,
                                const std::unordered_map<const Instruction*, Instruction*>& moved,
                                bool suffix_only) {
    if (moved.empty()) return;
    std::unordered_set<TempId> temps;
    for (const auto& [old_addr, record] : moved) add_linked_temps(ctx, *record, moved, temps);
    auto remap = [&moved, suffix_only](std::vector<Instruction*>& list) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            auto found = moved.find(*it);
            if (found != moved.end()) {
                *it = found->second;
            } else if (suffix_only) {
                break;
            }
        }
    };
    for (TempId t : temps) {
        if (t < 0 || static_cast<std::size_t>(t) >= ctx.temp_compile_info.size()) continue;
        TempCompileInfo& info = ctx.temp_compile_info[static_cast<std::size_t>(t)];
        remap(info.producers);
        remap(info.consumers);
    }
    if (ctx.da_base_init_calls.empty()) return;
    std::unordered_set<const Instruction*> calls;
    for (const Instruction* p : ctx.da_base_init_calls) {
        auto it = moved.find(p);
        calls.insert(it != moved.end() ? it->second : p);
    }
    ctx.da_base_init_calls = std::move(calls);
}

// One element conversion of a list literal: the record, emitted at the tail of
// the current block, and the list-building record that reads its result.
struct ConversionPlacement {
    const Instruction* conversion;
    const Instruction* anchor;
};

// Place every planned conversion immediately before its list-building record,
// in plan order, in one pass: the conversions (the last records of the current
// block) and the tail of each block from its first anchor on are popped and
// pushed back in their new order, and the pointers to the moved records are
// rewritten once. A literal of n nested lists thus costs O(n), not O(n^2).
void place_conversions(ControlFlowContext& ctx, const std::vector<ConversionPlacement>& plan) {
    if (plan.empty()) return;
    BasicBlock* current = ctx.current_block;
    if (!current || current->instructions.size() < plan.size()) host::raise_assertion_error("no conversion to place");
    using Entry = std::pair<const Instruction*, Instruction>;  // (old address, record)
    auto pop_from = [](BasicBlock& block, std::size_t from) {
        std::vector<Entry> out;
        out.reserve(block.instructions.size() - from);
        while (block.instructions.size() > from) {
            out.emplace_back(&block.instructions.back(), std::move(block.instructions.back()));
            block.instructions.pop_back();
        }
        return std::vector<Entry>(std::make_move_iterator(out.rbegin()), std::make_move_iterator(out.rend()));
    };

    // The anchors' blocks and the position of the first anchor in each, found
    // by scanning blocks from their ends, the current block first.
    std::unordered_map<const Instruction*, std::vector<std::size_t>> by_anchor;  // -> plan positions
    for (std::size_t i = 0; i < plan.size(); ++i) by_anchor[plan[i].anchor].push_back(i);
    const std::size_t first_conversion = current->instructions.size() - plan.size();
    std::vector<std::pair<BasicBlock*, std::size_t>> anchor_blocks;  // (block, first anchor index)
    std::size_t missing = by_anchor.size();
    auto scan = [&](BasicBlock& block, std::size_t end) {
        std::optional<std::size_t> first;
        for (std::size_t i = end; missing > 0 && i-- > 0;) {
            if (by_anchor.count(&block.instructions[i])) {
                first = i;
                --missing;
            }
        }
        if (first) anchor_blocks.emplace_back(&block, *first);
    };
    scan(*current, first_conversion);
    for (auto it = ctx.blocks.rbegin(); missing > 0 && it != ctx.blocks.rend(); ++it)
        if (it->get() != current) scan(**it, (*it)->instructions.size());
    if (missing > 0) host::raise_assertion_error("list-building record not found in any block");

    std::vector<Entry> conversions = pop_from(*current, first_conversion);
    for (std::size_t i = 0; i < plan.size(); ++i)
        if (conversions[i].first != plan[i].conversion)
            host::raise_assertion_error("element conversions are not the last records of the block");
    std::unordered_map<const Instruction*, Instruction*> moved;
    for (auto [block, from] : anchor_blocks) {
        for (auto& [old_addr, record] : pop_from(*block, from)) {
            if (auto found = by_anchor.find(old_addr); found != by_anchor.end()) {
                for (std::size_t i : found->second) {
                    block->instructions.push_back(std::move(conversions[i].second));
                    moved[conversions[i].first] = &block->instructions.back();
                }
            }
            block->instructions.push_back(std::move(record));
            moved[old_addr] = &block->instructions.back();
        }
    }
    const bool all_in_current = anchor_blocks.size() == 1 && anchor_blocks.front().first == current;
    remap_instruction_pointers(ctx, moved, all_in_current);
}

// ---------------------------------------------------------------------------
// Back-patching and value fitting.
//
// Both run in one of two modes. Check answers exactly what Apply would do
// (same result, same errors) without changing anything; a list literal is
// retyped only after a Check of the whole literal succeeded, so a literal is
// either retyped completely or left exactly as it was.

enum class Mode { Check, Apply };

struct Refusal {
    const ControlFlowContext& ctx;
    nb::handle node;
    bool fail_on_incompatible;
    // Returns false, or raises the message (made only then) when the caller
    // asked to fail.
    template <class MakeMessage>
    bool operator()(MakeMessage&& make_message) const {
        if (fail_on_incompatible) ctx.error(node, make_message());
        return false;
    }
};

bool backpatch(TempId temp, const TypeInfo& target, ControlFlowContext& ctx, nb::handle node,
               std::string_view context_name, bool fail, Mode mode, bool literal_checked,
               std::vector<ConversionPlacement>* plan = nullptr);
TempId fit_value(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, nb::handle node,
                 std::string_view context_name, Mode mode);

TypeInfo list_element_type(const TypeInfo& list_type) {
    return make_type_info(list_type.runtime, list_type.instance_type, list_type.list_level - 1,
                          list_type.can_be_none, list_type.ndarray_dtype, list_type.ndarray_rank);
}

double int_constant_as_double(ControlFlowContext& ctx, std::int64_t index, nb::handle node) {
    ConstantRegistry* registry = constant_registry(ctx);
    nb::object value = registry ? registry->get_int(index) : ctx.const_registry_obj.attr(KX_NAME("get_int"))(index);
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        ctx.error(node, "Integer constant " + host::py_str(value) + " is too large to be used as a Float");
    }
    return d;
}

std::int64_t register_float(ControlFlowContext& ctx, double value) {
    if (ConstantRegistry* registry = constant_registry(ctx)) return registry->register_float(value);
    return host::to_int64(ctx.const_registry_obj.attr(KX_NAME("register_float"))(value), "float pool index");
}

std::string element_refusal(const std::string& name, std::size_t index, const char* what) {
    return "Cannot back-patch NEW_LIST for " + name + ": element " + std::to_string(index) + " " + what;
}

// Case E: a fresh list literal retyped to a list type, its elements fitted to
// the target's element type (list elements retyped one level down).
bool backpatch_list_literal(TempId temp, const TypeInfo& target, ControlFlowContext& ctx, nb::handle node,
                            std::string_view context_name, bool fail, Mode mode,
                            std::vector<ConversionPlacement>* plan) {
    const Refusal refuse{ctx, node, fail};
    const std::string name = name_or_value(context_name);
    const TypeInfo current = *ctx.temp_types.find(temp);
    if (current.list_level < 1 || target.list_level < 1)
        return refuse([&] {
            return "Cannot back-patch NEW_LIST from " + format_type_info(current) + " to " + format_type_info(target) +
                   " for " + name + ". Target must be a list type.";
        });
    if (!ctx.compile_info(temp).fresh_list_literal)
        return refuse([&] { return "Cannot back-patch NEW_LIST for " + name + ": list is not fresh."; });
    const TypeInfo element_type = list_element_type(target);

    // No record moves before the whole literal is retyped: element conversions
    // are appended to the current block as they are made and planned in front
    // of the list that reads them; the outermost literal places them all.
    Instruction* const producer = ctx.compile_info(temp).producers.front();
    std::vector<ConversionPlacement> own_plan;
    std::vector<ConversionPlacement>* const conversions = plan ? plan : &own_plan;
    const std::size_t count = producer->list(Operand::arg_temps).size();
    for (std::size_t i = 0; i < count; ++i) {
        const TempId e = producer->list(Operand::arg_temps)[i];
        const std::string element_name = name + " element " + std::to_string(i);
        const TempInfo* element = ctx.temp_types.find(e);
        if (!element)
            return refuse([&] { return element_refusal(name, i, "has no type info."); });
        if (element->list_level >= 1) {
            const TempCompileInfo* info = ctx.find_compile_info(e);
            if (!info || !info->fresh_list_literal || !ctx.is_temp_retyping_allowed(e))
                return refuse([&] { return element_refusal(name, i, "list is not fresh."); });
            if (element_type.list_level < 1)
                return refuse([&] { return element_refusal(name, i, "is a list but expected element type is not."); });
            if (!backpatch(e, element_type, ctx, node, element_name, fail, mode, true, conversions)) {
                if (mode == Mode::Apply) host::raise_assertion_error("list literal element refused after check");
                return false;
            }
        } else {
            const TempId fitted = fit_value(e, element_type, ctx, node, element_name, mode);
            if (mode == Mode::Apply && fitted != e) {
                // The list keeps e as its recorded source; only its operand changes.
                (*producer->mutable_list(Operand::arg_temps))[i] = fitted;
                conversions->push_back({ctx.compile_info(fitted).producers.front(), producer});
            }
        }
    }
    if (mode == Mode::Apply) {
        ctx.temp_types.set(temp, copy_type_info_with_storage(target));
        ctx.compile_info(temp).was_back_patched = true;
        if (!plan) place_conversions(ctx, own_plan);
    }
    return true;
}

bool backpatch(TempId temp, const TypeInfo& target, ControlFlowContext& ctx, nb::handle node,
               std::string_view context_name, bool fail, Mode mode, bool literal_checked,
               std::vector<ConversionPlacement>* plan) {
    if (!ctx.is_temp_retyping_allowed(temp)) return false;
    const TempInfo* found = ctx.temp_types.find(temp);
    if (!found) return false;
    const TypeInfo current = *found;
    TempCompileInfo& info = ctx.compile_info(temp);
    Instruction& producer = *info.producers.front();
    const Refusal refuse{ctx, node, fail};
    auto name = [context_name]() { return name_or_value(context_name); };
    auto mark = [&ctx, temp](TempInfo new_type) {
        ctx.temp_types.set(temp, std::move(new_type));
        ctx.compile_info(temp).was_back_patched = true;
    };

    // A: a fresh list or ndarray handed to a const slot becomes const.
    if ((info.fresh_ndarray || info.fresh_list) && types_match_ignoring_const(current, target) &&
        !current.const_flag() && target.const_flag()) {
        if (mode == Mode::Apply) mark(copy_type_info_with_storage(target));
        return true;
    }
    auto from_to = [&]() {
        return " from " + format_type_info(current) + " to " + format_type_info(target) + " for " + name();
    };
    switch (producer.op()) {
        case Opcode::LOAD_CONST: {  // B: an Int constant read as Float
            if (current.runtime == Runtime::Int && target.runtime == Runtime::Float && current.list_level == 0 &&
                target.list_level == 0) {
                const double value = int_constant_as_double(ctx, producer.at(Operand::const_index), node);
                if (mode == Mode::Apply) {
                    const std::int64_t index = register_float(ctx, value);
                    ctx.compile_info(temp).producers.front()->set(Operand::const_index, index);
                    mark(make_type_info(Runtime::Float));
                }
                return true;
            }
            return refuse([&] { return "Cannot back-patch LOAD_CONST" + from_to(); });
        }
        case Opcode::LOAD_NONE_REF:  // C: None into an optional object
            if (current.instance_type == kNoneTypeName && is_scalar_object(target) && current.list_level == 0 &&
                target.instance_type != kNoneTypeName && target.can_be_none) {
                if (mode == Mode::Apply) mark(copy_type_info_with_storage(target));
                return true;
            }
            return refuse([&] {
                return "Cannot back-patch LOAD_NONE_REF" + from_to() + ". Target must be an optional object type.";
            });
        case Opcode::LOAD_EMPTY_LIST:  // D: [] into any list type
            if (current.instance_type == kEmptyListName && target.list_level >= 1) {
                if (mode == Mode::Apply) mark(copy_type_info_with_storage(target));
                return true;
            }
            return refuse([&] { return "Cannot back-patch LOAD_EMPTY_LIST" + from_to() +
                          ". Target must be a list type (list_level >= 1)."; });
        case Opcode::NEW_LIST:  // E: a list literal
            if (mode == Mode::Apply && !literal_checked &&
                !backpatch_list_literal(temp, target, ctx, node, context_name, fail, Mode::Check, nullptr))
                return false;
            return backpatch_list_literal(temp, target, ctx, node, context_name, fail, mode, plan);
        default:
            return false;
    }
}

bool both_scalar_objects(const TypeInfo& a, const TypeInfo& b) { return is_scalar_object(a) && is_scalar_object(b); }

// An optional value of a class fitted to the definite type of the same class.
bool narrows(const TypeInfo& actual, const TypeInfo& expected) {
    if (!both_scalar_objects(actual, expected)) return false;
    if (actual.runtime != expected.runtime || actual.instance_type != expected.instance_type) return false;
    if (actual.is_ndarray() &&
        (actual.ndarray_dtype != expected.ndarray_dtype || actual.ndarray_rank != expected.ndarray_rank))
        return false;
    return actual.list_level == expected.list_level && actual.can_be_none && !expected.can_be_none;
}

bool needs_cast(const TypeInfo& actual, const TypeInfo& expected, bool narrowed) {
    const bool scalar_float_expected = expected.list_level == 0 && expected.runtime == Runtime::Float;
    const bool scalar_float_actual = actual.list_level == 0 && actual.runtime == Runtime::Float;
    if (is_scalar_int_or_bool(actual) && scalar_float_expected) return true;
    if (scalar_float_actual && is_scalar_int_or_bool(expected)) return true;
    if (actual.list_level != expected.list_level) return true;
    if (actual.instance_type == kNoneTypeName && both_scalar_objects(actual, expected) &&
        expected.instance_type != kNoneTypeName && expected.can_be_none)
        return true;
    if (actual.instance_type == kEmptyListName && expected.list_level >= 1) return true;
    return narrowed;
}

// Compatibility and the one CAST. In Check mode returns -1 for "would convert".
TempId cast_value(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, nb::handle node,
                  std::string_view context_name, Mode mode) {
    const TempInfo* found = ctx.temp_types.find(temp);
    if (!found) ctx.error(node, "Cannot determine type of " + name_or_value(context_name));
    const TypeInfo actual = *found;
    const bool compatible = is_subtype(actual, expected);
    const bool narrowed = !compatible && narrows(actual, expected);
    if (!compatible && !narrowed) raise_type_mismatch(ctx, node, context_name, expected, actual);
    if (!needs_cast(actual, expected, narrowed)) return temp;
    if (mode == Mode::Check) return -1;
    const TempId result = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::CAST).set(Operand::src_temp, temp).set(Operand::temp, result));
    ctx.temp_types.set(result, copy_type_info_with_storage(expected));
    return result;
}

TempId fit_value(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, nb::handle node,
                 std::string_view context_name, Mode mode) {
    const std::string name = name_or_value(context_name);
    if (!ctx.temp_types.contains(temp)) ctx.error(node, "Cannot determine type of " + name);
    if (backpatch(temp, expected, ctx, node, context_name, false, mode, mode == Mode::Check)) return temp;
    const TypeInfo actual = *ctx.temp_types.find(temp);
    if (is_placeholder_list_type(actual)) raise_placeholder(ctx, actual, name, node);
    if (is_placeholder_list_type(expected)) raise_placeholder(ctx, expected, "expected type for " + name, node);
    return cast_value(temp, expected, ctx, node, context_name, mode);
}

}  // namespace

TempId handle_typemismatch_if_needed(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx,
                                     nb::handle error_node, std::string_view error_context_name) {
    return fit_value(temp, expected, ctx, error_node, error_context_name, Mode::Apply);
}

TempId cast_val_if_needed(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, nb::handle error_node,
                          std::string_view error_context_name) {
    return cast_value(temp, expected, ctx, error_node, error_context_name, Mode::Apply);
}

bool try_backpatch_temp_type(TempId temp, const TypeInfo& target, ControlFlowContext& ctx, nb::handle error_node,
                             std::string_view error_context_name, bool fail_on_incompatible) {
    return backpatch(temp, target, ctx, error_node, error_context_name, fail_on_incompatible, Mode::Apply, false);
}

// ---------------------------------------------------------------------------
// Conditions and truthiness.

namespace {

struct TruthRefusal {
    bool placeholder = false;  // reported by the underspecified-list error
    std::string message;
};

std::optional<TruthRefusal> truth_refusal(const TypeInfo& t, std::string_view enum_error_message,
                                          const DataclassRegistry* registry) {
    if (is_placeholder_list_type(t)) return TruthRefusal{true, {}};
    if (t.runtime == Runtime::Enum) {
        const std::string desc = format_type_info(t);
        if (!enum_error_message.empty()) {
            nb::str tmpl(enum_error_message.data(), enum_error_message.size());
            return TruthRefusal{false, nb::cast<std::string>(tmpl.attr(KX_NAME("format"))(nb::arg("type_desc") = desc))};
        }
        return TruthRefusal{false, "Cannot use " + desc +
                                       " as boolean: enum values are always truthy in Python, making this check "
                                       "misleading"};
    }
    if (t.instance_type == kGeneratorName)
        return TruthRefusal{false, "Cannot use " + format_type_info(t) +
                                       " as boolean: generators are always truthy in Python, making this check "
                                       "misleading"};
    // Python's own truth test of these values is not a plain presence test:
    // numpy raises for an array of more than one element, and a class with
    // __len__ is false when empty.
    if (t.list_level == 0 && t.runtime == Runtime::Object && t.is_ndarray())
        return TruthRefusal{false, "Cannot use " + format_type_info(t) +
                                       " as boolean: numpy refuses the truth value of an array with more than one "
                                       "element. Compare len(x) explicitly instead"};
    if (registry && is_user_defined_object(t) && registry->has_user_dunder(t.instance_type, "__len__"))
        return TruthRefusal{false, "Cannot use " + format_type_info(t) +
                                       " as boolean: its class defines __len__, so Python would test len(x) != 0. "
                                       "Compare len(x) explicitly or test x is not None"};
    return std::nullopt;
}

}  // namespace

void validate_can_interpret_as_bool(const TypeInfo* type, nb::handle error_node, std::string_view func_name,
                                    nb::handle source_lines, std::optional<std::string> filename,
                                    std::string_view enum_error_message, const DataclassRegistry* registry) {
    if (!type) raise_compile_error(func_name, source_lines, error_node, "Cannot determine type", filename);
    auto refusal = truth_refusal(*type, enum_error_message, registry);
    if (!refusal) return;
    if (refusal->placeholder)
        raise_placeholder_list_type_error(*type, "truthiness check",
                                          ErrorPlace{error_node, std::string(func_name), source_lines, filename});
    raise_compile_error(func_name, source_lines, error_node, refusal->message, filename);
}

void validate_can_interpret_as_bool(TempId temp, ControlFlowContext& ctx, nb::handle error_node,
                                    std::string_view enum_error_message) {
    const TempInfo* type = ctx.temp_types.find(temp);
    if (!type) ctx.error(error_node, "Cannot determine type");
    auto refusal = truth_refusal(*type, enum_error_message, class_registry(ctx));
    if (!refusal) return;
    if (refusal->placeholder) raise_placeholder(ctx, *type, "truthiness check", error_node);
    ctx.error(error_node, refusal->message);
}

TempId ensure_condition_is_bool(TempId condition_temp, ControlFlowContext& ctx, nb::handle condition_node) {
    const TempInfo* type = ctx.temp_types.find(condition_temp);
    if (!type) ctx.error(condition_node, "Cannot determine type of condition");
    if (is_scalar_int_or_bool(*type)) return condition_temp;
    validate_can_interpret_as_bool(condition_temp, ctx, condition_node);
    const TempId b = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::CAST).set(Operand::src_temp, condition_temp).set(Operand::temp, b));
    ctx.temp_types.set(b, copy_type_info_with_storage(bool_type_info()));
    return b;
}

// ---------------------------------------------------------------------------
// World-aware right-hand sides.

std::vector<TempId> compile_world_aware_rhs(nb::handle value_node, ControlFlowContext& ctx,
                                            std::optional<std::size_t> expected_count) {
    ctx.world_call_allowed = ast::kind(value_node) == ast::Kind::Call &&
                             ast::kind(value_node.attr(KX_NAME("func"))) == ast::Kind::Attribute;
    struct Close {
        ControlFlowContext& ctx;
        ~Close() { ctx.world_call_allowed = false; }
    } close{ctx};
    return compile_expression(value_node, ctx, expected_count);
}

// ---------------------------------------------------------------------------
// Finalizing an assignment: fit the value to the target and emit the store.

namespace {

// A field the record's kind requires; a record built without it (from the
// host) is refused instead of being read.
template <class T>
const T& need(const std::optional<T>& value, const AssignmentTargetInfo& target, const char* field) {
    if (!value)
        host::raise_value_error(std::string("Assignment target of kind '") + target_kind_name(target.kind) +
                                "' has no " + field);
    return *value;
}

// The class registry's field facts, from the core's registry or from any host
// object offering the same methods.
class FieldFacts {
public:
    FieldFacts(ControlFlowContext& ctx, const char* missing_registry_message)
        : ctx_(ctx), registry_(class_registry(ctx)) {
        if (!registry_ && (!ctx.dataclass_registry_obj.is_valid() || ctx.dataclass_registry_obj.is_none()))
            host::raise_value_error(missing_registry_message);
    }
    bool is_final(const std::string& cls, const std::string& field) const {
        if (registry_) return registry_->field_is_final(cls, field);
        return host::truthy(ctx_.dataclass_registry_obj.attr(KX_NAME("field_is_final"))(cls, field));
    }
    TypeInfo type(const std::string& cls, const std::string& field) const {
        if (registry_) return registry_->get_field_type(cls, field);
        return host::type_info_from_py(ctx_.dataclass_registry_obj.attr(KX_NAME("get_field_type"))(cls, field));
    }
    std::int64_t index(const std::string& cls, const std::string& field) const {
        if (registry_) return static_cast<std::int64_t>(registry_->get_field_index(cls, field));
        return host::to_int64(ctx_.dataclass_registry_obj.attr(KX_NAME("get_field_index"))(cls, field), "field index");
    }

private:
    ControlFlowContext& ctx_;
    DataclassRegistry* registry_;
};

void store_field(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx, nb::handle stmt) {
    const FieldFacts facts(ctx, "dataclass_registry is required for field assignments");
    const TempId obj = need(target.obj_temp, target, "obj_temp");
    const std::string& field = need(target.field_name, target, "field_name");
    const std::string& cls = need(target.obj_class, target, "obj_class");
    // A const object is never written, not even by its own hand-written
    // initialiser: const objects are built only by the generated constructor.
    if (is_temp_const(ctx.temp_types.find(obj), ctx.dataclass_registry_obj))
        ctx.error(stmt, "Cannot assign to field '" + field + "' of a const object.");
    // The receiver of a hand-written __init__ is still being built: its Final
    // fields are initialised there.
    const bool construction = ctx.da_marks.has_value() && ctx.da_self_temp == obj;
    if (facts.is_final(cls, field) && !construction)
        ctx.error(stmt, "Cannot assign to Final field '" + field + "' of class '" + cls +
                            "': Final fields are assigned at construction and never rebound.");
    const TypeInfo field_type = facts.type(cls, field);
    const std::int64_t field_index = facts.index(cls, field);
    const TempId stored = handle_typemismatch_if_needed(value_temp, field_type, ctx, stmt, "field '" + field + "'");
    ctx.add_instruction(Instruction(Opcode::STORE_FIELD)
                            .set(Operand::obj_temp, obj)
                            .set(Operand::field_index, field_index)
                            .set(Operand::temp, stored));
}

void store_variable(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx, nb::handle stmt) {
    const TempId var = need(target.target_temp, target, "target_temp");
    const std::string& name = need(target.var_name, target, "var_name");
    if (target.kind == TargetKind::ExistingVar && ctx.param_temp(name))
        ctx.error(stmt, "Cannot assign to parameter '" + name + "'. Function parameters are read-only.");
    const TypeInfo var_type = ctx.temp_types.at(var);
    if (ctx.world_result_temps.count(value_temp)) {
        if (target.kind == TargetKind::ExistingVar)
            ctx.error(stmt, "A world method call result must be bound to a fresh variable, not assigned to the "
                            "existing variable '" + name + "'.");
        // The result is not readable before sync_worlds(), so it cannot be
        // converted: it must fit the variable's type as it is. An
        // incompatible one is a type mismatch like any other value.
        const std::string context = "variable '" + name + "'";
        if (fit_value(value_temp, var_type, ctx, stmt, context, Mode::Check) != value_temp)
            ctx.error(stmt, "A world method call result of type " + format_type_info(ctx.temp_types.at(value_temp)) +
                                " cannot be converted to " + format_type_info(var_type) + " for " + context +
                                ". Declare the variable with the call's result type.");
        ctx.world_result_temps.erase(value_temp);
        ctx.add_instruction(
            Instruction(Opcode::MOVE_WORLD_RESULT).set(Operand::src_temp, value_temp).set(Operand::temp, var));
        return;
    }
    const TempId stored = handle_typemismatch_if_needed(value_temp, var_type, ctx, stmt, "variable '" + name + "'");
    if (stored != var)
        ctx.add_instruction(Instruction(Opcode::MOVE).set(Operand::src_temp, stored).set(Operand::temp, var));
}

void store_element(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx, nb::handle stmt) {
    const TypeInfo& element_type = need(target.element_type, target, "element_type");
    if (target.ndarray_temp) {
        const TempId stored = handle_typemismatch_if_needed(value_temp, element_type, ctx, stmt, "ndarray element");
        ctx.add_instruction(Instruction(Opcode::ARRAY_SET)
                                .set(Operand::array_temp, need(target.ndarray_temp, target, "ndarray_temp"))
                                .set(Operand::index_temps, target.index_temps.value_or(std::vector<std::int64_t>{}))
                                .set(Operand::value_temp, stored));
        return;
    }
    const TempId stored = handle_typemismatch_if_needed(value_temp, element_type, ctx, stmt, "list element");
    ctx.add_instruction(Instruction(Opcode::LIST_SET)
                            .set(Operand::list_temp, need(target.list_temp, target, "list_temp"))
                            .set(Operand::index_temp, need(target.index_temp, target, "index_temp"))
                            .set(Operand::value_temp, stored));
}

}  // namespace

void finalize_assignment(const AssignmentTargetInfo& target, TempId value_temp, ControlFlowContext& ctx,
                         nb::handle stmt_node) {
    const bool element_or_field = target.kind == TargetKind::Attribute || target.kind == TargetKind::Subscript ||
                                  target.kind == TargetKind::UserSubscript;
    if (element_or_field && ctx.world_result_temps.count(value_temp))
        ctx.error(stmt_node, "A world method call result cannot be stored into a field or list/array element. Bind "
                             "it to a fresh variable and call sync_worlds() first.");
    switch (target.kind) {
        case TargetKind::Attribute: return store_field(target, value_temp, ctx, stmt_node);
        case TargetKind::NewVar:
        case TargetKind::ExistingVar: return store_variable(target, value_temp, ctx, stmt_node);
        case TargetKind::UserSubscript: return compile_user_container_write(target, value_temp, ctx, stmt_node);
        case TargetKind::Subscript: return store_element(target, value_temp, ctx, stmt_node);
    }
}

// ---------------------------------------------------------------------------
// The statements.

namespace {

std::size_t py_len(nb::handle seq) { return nb::len(seq); }

void compile_assign(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object targets = stmt.attr(KX_NAME("targets"));
    if (py_len(targets) != 1) ctx.error(stmt, "Multiple assignment targets not supported");
    nb::object target = targets[0];
    std::vector<nb::object> target_list;
    if (ast::kind(target) == ast::Kind::Tuple) {
        for (nb::handle element : target.attr(KX_NAME("elts"))) {
            if (ast::kind(element) == ast::Kind::Tuple)
                ctx.error(stmt, "Nested tuple unpacking is not supported. Use separate assignment statements "
                                "instead.");
            target_list.push_back(nb::borrow(element));
        }
        // `() = f()` would unpack a call's result into nothing; CPython raises
        // for any value there, so it has no meaning to compile.
        if (target_list.empty())
            ctx.error(stmt, "Cannot assign to an empty tuple target. Call the function as a statement instead.");
    } else {
        target_list.push_back(target);
    }
    const std::vector<TempId> values = compile_world_aware_rhs(stmt.attr(KX_NAME("value")), ctx, target_list.size());
    for (std::size_t i = 0; i < target_list.size(); ++i) {
        const AssignmentTargetInfo info = analyze_assignment_target(target_list[i], nb::none(), values[i], ctx, stmt);
        finalize_assignment(info, values[i], ctx, stmt);
    }
}

void compile_ann_assign(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object target = stmt.attr(KX_NAME("target"));
    const ast::Kind kind = ast::kind(target);
    if (kind == ast::Kind::Tuple)
        ctx.error(stmt, "Annotated assignment with tuple unpacking is not supported. Use regular tuple unpacking "
                        "without type annotations: a, b = f()");
    if (kind != ast::Kind::Name)
        ctx.error(stmt, "Annotated assignment to object fields is not supported. Use regular assignment syntax: "
                        "obj.field = value");
    nb::object value = stmt.attr(KX_NAME("value"));
    if (value.is_none())
        ctx.error(stmt, "Annotated variable '" + ast::str_field(target, KX_NAME("id")) +
                            "' must be initialized with a value. Use 'x: int = value' syntax.");
    const TempId value_temp = compile_world_aware_rhs(value, ctx, 1).front();
    const AssignmentTargetInfo info = analyze_assignment_target(target, stmt.attr(KX_NAME("annotation")), value_temp, ctx, stmt);
    finalize_assignment(info, value_temp, ctx, stmt);
}

// Read the target's current value into a temp (a variable's own temp costs
// nothing).
TempId read_target_value(const AssignmentTargetInfo& target, ControlFlowContext& ctx, nb::handle stmt) {
    switch (target.kind) {
        case TargetKind::ExistingVar: return need(target.target_temp, target, "target_temp");
        case TargetKind::Attribute: {
            const FieldFacts facts(ctx, "dataclass_registry is required for augmented field assignments");
            const std::string& cls = need(target.obj_class, target, "obj_class");
            const std::string& field = need(target.field_name, target, "field_name");
            const TypeInfo field_type = facts.type(cls, field);
            const std::int64_t field_index = facts.index(cls, field);
            const TempId left = ctx.get_temp();
            ctx.add_instruction(Instruction(Opcode::LOAD_FIELD)
                                    .set(Operand::obj_temp, need(target.obj_temp, target, "obj_temp"))
                                    .set(Operand::field_index, field_index)
                                    .set(Operand::temp, left));
            ctx.temp_types.set(left, copy_type_info_with_storage(field_type));
            return left;
        }
        case TargetKind::UserSubscript: return compile_user_container_read(target, ctx, stmt);
        case TargetKind::Subscript: {
            const TempId left = ctx.get_temp();
            if (target.ndarray_temp) {
                ctx.add_instruction(Instruction(Opcode::ARRAY_GET)
                                        .set(Operand::array_temp, need(target.ndarray_temp, target, "ndarray_temp"))
                                        .set(Operand::index_temps,
                                             target.index_temps.value_or(std::vector<std::int64_t>{}))
                                        .set(Operand::temp, left));
            } else {
                ctx.add_instruction(Instruction(Opcode::LIST_GET)
                                        .set(Operand::list_temp, need(target.list_temp, target, "list_temp"))
                                        .set(Operand::index_temp, need(target.index_temp, target, "index_temp"))
                                        .set(Operand::temp, left));
            }
            ctx.temp_types.set(left, copy_type_info_with_storage(need(target.element_type, target, "element_type")));
            return left;
        }
        case TargetKind::NewVar: break;
    }
    ctx.error(stmt, "Unsupported augmented assignment target type");
}

// `target op= value` in CPython's order: the target's object and index, then
// the read of its current value, then the value, the operation and the store.
void compile_aug_assign(nb::handle stmt, ControlFlowContext& ctx) {
    const AssignmentTargetInfo target =
        analyze_assignment_target(stmt.attr(KX_NAME("target")), nb::none(), -1, ctx, stmt, false, true);
    ctx.ensure_current_block();
    const TempId left = read_target_value(target, ctx, stmt);
    const TempId value = compile_expression(stmt.attr(KX_NAME("value")), ctx, 1).front();
    nb::object op = stmt.attr(KX_NAME("op"));
    const TempInfo* left_found = ctx.temp_types.find(left);
    if (left_found && is_list(*left_found)) {
        const TypeInfo left_type = *left_found;
        const std::string op_name = ast::class_name(op);
        if (is_temp_const(left_found, ctx.dataclass_registry_obj))
            ctx.error(stmt, "Cannot apply " + op_name + "= to a const list.");
        const ast::Kind op_kind = ast::kind(op);
        if (op_kind == ast::Kind::Add) {
            const TempId other = handle_typemismatch_if_needed(value, left_type, ctx, stmt, "list += argument");
            ctx.add_instruction(
                Instruction(Opcode::LIST_EXTEND).set(Operand::list_temp, left).set(Operand::other_temp, other));
        } else if (op_kind == ast::Kind::Mult) {
            const TempInfo* count_type = ctx.temp_types.find(value);
            if (!count_type || !is_scalar_int_or_bool(*count_type))
                ctx.error(stmt, "List *= requires an integer count, got " +
                                    (count_type ? format_type_info(*count_type) : std::string("unknown")));
            const TempId count =
                handle_typemismatch_if_needed(value, make_type_info(Runtime::Int), ctx, stmt, "list *= count");
            ctx.add_instruction(Instruction(Opcode::LIST_REPEAT_INPLACE)
                                    .set(Operand::list_temp, left)
                                    .set(Operand::count_temp, count));
        } else {
            ctx.error(stmt, "Operator " + op_name + "= is not supported for list types");
        }
        // CPython stores the (same) list back through __setitem__.
        if (target.kind == TargetKind::UserSubscript) compile_user_container_write(target, left, ctx, stmt);
        return;
    }
    const TempId result = emit_numeric_binop(op, stmt, left, value, ctx);
    finalize_assignment(target, result, ctx, stmt);
}

void compile_return(nb::handle stmt, ControlFlowContext& ctx) {
    const std::vector<TypeInfo>& outputs = ctx.sig_outputs;
    nb::object value = stmt.attr(KX_NAME("value"));
    if (outputs.empty()) {
        const bool none_constant = !value.is_none() && ast::kind(value) == ast::Kind::Constant &&
                                   value.attr(KX_NAME("value")).is_none();
        if (!value.is_none() && !none_constant)
            ctx.error(stmt, "Function is declared as returning no value (void), but return statement has a value.");
        ctx.add_instruction(Instruction(Opcode::RETURN).set(Operand::temps, std::vector<std::int64_t>{}));
        return;
    }
    if (value.is_none()) {
        std::string types;
        for (const TypeInfo& t : outputs) types += (types.empty() ? "" : ", ") + format_type_info(t);
        ctx.error(stmt, "Function returns " + std::to_string(outputs.size()) +
                            " value(s) but return statement has no value. Expected return type(s): " + types);
    }
    std::vector<nb::object> nodes;
    if (ast::kind(value) == ast::Kind::Tuple) {
        for (nb::handle e : value.attr(KX_NAME("elts"))) nodes.push_back(nb::borrow(e));
    } else {
        nodes.push_back(value);
    }
    if (nodes.size() != outputs.size())
        ctx.error(stmt, "Return statement has " + std::to_string(nodes.size()) +
                            " value(s) but function signature expects " + std::to_string(outputs.size()) +
                            " return value(s).");
    std::vector<std::int64_t> temps;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TempId temp = compile_expression(nodes[i], ctx, 1).front();
        temps.push_back(handle_typemismatch_if_needed(temp, outputs[i], ctx, nodes[i], "return value"));
    }
    ctx.add_instruction(Instruction(Opcode::RETURN).set(Operand::temps, std::move(temps)));
}

void compile_assert(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object test = stmt.attr(KX_NAME("test"));
    const TempId value = compile_expression(test, ctx, 1).front();
    const TempId condition = ensure_condition_is_bool(value, ctx, test);
    const std::string message = extract_assert_message(stmt, ctx);
    const std::int64_t index = ctx.register_string(message);
    ctx.add_instruction(
        Instruction(Opcode::ASSERT).set(Operand::condition_temp, condition).set(Operand::error_msg_index, index));
}

void compile_expression_statement(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object value = stmt.attr(KX_NAME("value"));
    if (ast::kind(value) == ast::Kind::Constant && PyUnicode_Check(value.attr(KX_NAME("value")).ptr())) return;
    compile_world_aware_rhs(value, ctx);
}

using StatementCompiler = void (*)(nb::handle, ControlFlowContext&);

struct StatementRow {
    ast::Kind kind;
    StatementCompiler compile;
};

// The dispatch table, in the order the statement kinds are tested.
constexpr StatementRow kStatementTable[] = {
    {ast::Kind::Assign, compile_assign},
    {ast::Kind::AnnAssign, compile_ann_assign},
    {ast::Kind::AugAssign, compile_aug_assign},
    {ast::Kind::Pass, [](nb::handle, ControlFlowContext&) {}},
    {ast::Kind::Expr, compile_expression_statement},
    {ast::Kind::Return, compile_return},
    {ast::Kind::Assert, compile_assert},
    {ast::Kind::If, compile_if_statement},
    {ast::Kind::While, compile_while_loop},
    {ast::Kind::For, compile_for_loop},
    {ast::Kind::Break, compile_break},
    {ast::Kind::Continue, compile_continue},
};

}  // namespace

void compile_statement(nb::handle stmt, ControlFlowContext& ctx) {
    ctx.ensure_current_block();
    if (!ctx.current_block) host::raise_assertion_error("");
    if (ctx.da_marks)
        ctx.da_marks->push_back(
            DaMark{nb::borrow(stmt), ctx.current_block->label, ctx.current_block->instructions.size()});
    const ast::Kind kind = ast::kind(stmt);
    for (const StatementRow& row : kStatementTable)
        if (row.kind == kind) return row.compile(stmt, ctx);
    ctx.error(stmt, "Unsupported statement type: " + ast::class_name(stmt));
}

void compile_statements(nb::handle stmts, ControlFlowContext& ctx) {
    for (nb::handle stmt : stmts) {
        try {
            compile_statement(stmt, ctx);
        } catch (nb::python_error& e) {
            if (e.matches(PyExc_ValueError)) {
                attach_location_note(e.value(), ctx.func_name, ctx.source_lines, stmt, ctx.filename);
            }
            throw;
        }
    }
}

}  // namespace kx
