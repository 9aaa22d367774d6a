// Value fitting: a produced value meets the type it must have.
#include "interpreter/services/fitting.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "host/type_convert.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/registry/constant_registry.hpp"
#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/registry/dataclass_registry.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kx {

namespace {

// The core's own constant registry behind the context's host object: the
// context sets it when it is built, and leaves it null for a host object of
// another class, which is then used through its methods.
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

// Whether `actual` is an object (or a list of objects, as deep) of a class
// that derives from the class of the objects `expected` holds: fitting knows
// no class hierarchy, so such a value is a mismatch that deserves a word.
bool is_subclass_object_for_base(const ControlFlowContext& ctx, const TypeInfo& expected, const TypeInfo& actual) {
    if (actual.runtime != Runtime::Object || expected.runtime != Runtime::Object ||
        actual.list_level != expected.list_level || actual.instance_type == expected.instance_type ||
        actual.is_ndarray() || expected.is_ndarray())
        return false;
    ClassQuestions classes(ctx);
    if (!classes.gives_class_objects()) return false;
    // The note only adds to the mismatch: a class the registry refuses leaves it as it is.
    return host::or_empty_on_refusal([&] {
        nb::object sub = host::to_object(classes.class_object(actual.instance_type));
        nb::object base = host::to_object(classes.class_object(expected.instance_type));
        if (!host::is_class(sub) || !host::is_class(base)) return false;
        const int derives = PyObject_IsSubclass(sub.ptr(), base.ptr());
        if (derives < 0) throw nb::python_error();
        return derives == 1;
    });
}

// The type-mismatch error of value fitting. The context name decides the form:
// "variable '<v>'" names a variable, "argument '<p>'" a parameter, anything else
// (or an empty quoted name) gives the unnamed form. The name itself is never
// read for a prefix, so a variable called "argument_count" stays a variable.
// An object of a subclass where its base class is expected gets a note that
// says what to write instead.
[[noreturn]] void raise_type_mismatch(const ControlFlowContext& ctx, nb::handle node, std::string_view context_name,
                                      const TypeInfo& expected, const TypeInfo& actual) {
    const std::string exp = format_type_info(expected);
    const std::string act = format_type_info(actual);
    std::vector<std::string> notes;
    if (is_subclass_object_for_base(ctx, expected, actual))
        notes.push_back(diag_text<Diag::note_subclass_object_for_base>(actual.instance_type, expected.instance_type));
    const DiagSite site = DiagSite(ctx, node).with_notes(notes);
    if (auto v = quoted_name(context_name, "variable '"); v && !v->empty())
        raise_diag<Diag::type_mismatch_variable>(site, *v, exp, act);
    if (auto a = quoted_name(context_name, "argument '"); a && !a->empty())
        raise_diag<Diag::type_mismatch_argument>(site, *a, exp, act);
    raise_diag<Diag::type_mismatch>(site, exp, act);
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
    auto remap = [&moved, suffix_only](RecordPtrList& list) {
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
    if (!current || current->instructions.size() < plan.size())
        host::raise_assertion_error(diag_text<Diag::no_conversion_to_place>());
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
    if (missing > 0) host::raise_assertion_error(diag_text<Diag::list_building_record_not_found>());

    std::vector<Entry> conversions = pop_from(*current, first_conversion);
    for (std::size_t i = 0; i < plan.size(); ++i)
        if (conversions[i].first != plan[i].conversion)
            host::raise_assertion_error(diag_text<Diag::element_conversions_not_last>());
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
// Both run in one of three modes. Check answers exactly what Apply would do
// (same result, same errors) without changing anything; a list literal is
// retyped only after a Check of the whole literal succeeded, so a literal is
// either retyped completely or left exactly as it was. Probe is a Check that
// answers kRefused where Check would raise a refusal of the value.

enum class Mode { Check, Apply, Probe };

constexpr TempId kRefused = -2;

// The refusal of a Probe made inside a back-patch, where the answer cannot be
// returned as kRefused; value_fits catches it.
struct ProbeRefused {};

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


double int_constant_as_double(ControlFlowContext& ctx, std::int64_t index, nb::handle node, Mode mode) {
    ConstantRegistry* registry = constant_registry(ctx);
    nb::object value = registry ? registry->get_int(index) : nb::handle(ctx.const_registry_obj).attr(KX_NAME("get_int"))(index);
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        if (mode == Mode::Probe) throw ProbeRefused{};
        raise_diag<Diag::int_constant_too_large_for_float>({ctx, node}, host::py_str(value));
    }
    return d;
}

std::int64_t register_float(ControlFlowContext& ctx, double value) {
    if (ConstantRegistry* registry = constant_registry(ctx)) return registry->register_float(value);
    return host::to_int64(nb::handle(ctx.const_registry_obj).attr(KX_NAME("register_float"))(value), "float pool index");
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
            return diag_text<Diag::backpatch_list_to_non_list>(format_type_info(current), format_type_info(target), name);
        });
    if (!ctx.compile_info(temp).fresh_list_literal)
        return refuse([&] { return diag_text<Diag::backpatch_list_not_fresh>(name); });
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
            return refuse([&] { return diag_text<Diag::backpatch_element_untyped>(name, std::to_string(i)); });
        if (element->list_level >= 1) {
            const TempCompileInfo* info = ctx.find_compile_info(e);
            if (!info || !info->fresh_list_literal || !ctx.is_temp_retyping_allowed(e))
                return refuse([&] { return diag_text<Diag::backpatch_element_not_fresh>(name, std::to_string(i)); });
            if (element_type.list_level < 1)
                return refuse(
                    [&] { return diag_text<Diag::backpatch_element_list_mismatch>(name, std::to_string(i)); });
            if (!backpatch(e, element_type, ctx, node, element_name, fail, mode, true, conversions)) {
                if (mode == Mode::Apply)
                    host::raise_assertion_error(diag_text<Diag::list_element_refused_after_check>());
                return false;
            }
        } else {
            const TempId fitted = fit_value(e, element_type, ctx, node, element_name, mode);
            if (fitted == kRefused) throw ProbeRefused{};  // where Check raises for the element
            if (mode == Mode::Apply && fitted != e) {
                // The list keeps e as its recorded source; only its operand changes.
                producer->mutable_list(Operand::arg_temps)[i] = fitted;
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
    // A refusal "Cannot back-patch <producer> from <current> to <target> for <name>...".
    auto from_to = [&](Diag row) {
        const std::string from = format_type_info(current), to = format_type_info(target), value = name();
        const std::string_view args[] = {from, to, value};
        return format_diag(row, args);
    };
    switch (producer.op()) {
        case Opcode::LOAD_CONST: {  // B: an Int constant read as Float
            if (current.runtime == Runtime::Int && target.runtime == Runtime::Float && current.list_level == 0 &&
                target.list_level == 0) {
                const double value = int_constant_as_double(ctx, producer.at(Operand::const_index), node, mode);
                if (mode == Mode::Apply) {
                    const std::int64_t index = register_float(ctx, value);
                    ctx.compile_info(temp).producers.front()->set(Operand::const_index, index);
                    mark(make_type_info(Runtime::Float));
                }
                return true;
            }
            return refuse([&] { return from_to(Diag::backpatch_constant); });
        }
        case Opcode::LOAD_NONE_REF:  // C: None into an optional object
            if (current.instance_type == kNoneTypeName && is_scalar_object(target) && current.list_level == 0 &&
                target.instance_type != kNoneTypeName && target.can_be_none) {
                if (mode == Mode::Apply) mark(copy_type_info_with_storage(target));
                return true;
            }
            return refuse([&] { return from_to(Diag::backpatch_none); });
        case Opcode::LOAD_EMPTY_LIST:  // D: [] into any list type
            if (current.instance_type == kEmptyListName && target.list_level >= 1) {
                if (mode == Mode::Apply) mark(copy_type_info_with_storage(target));
                return true;
            }
            return refuse([&] { return from_to(Diag::backpatch_empty_list); });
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
    if (!found) {
        if (mode == Mode::Probe) return kRefused;
        raise_diag<Diag::value_untyped>({ctx, node}, name_or_value(context_name));
    }
    // Read in place: nothing below adds a temp type before the last read.
    const TypeInfo& actual = *found;
    const bool compatible = is_subtype(actual, expected);
    const bool narrowed = !compatible && narrows(actual, expected);
    if (!compatible && !narrowed) {
        if (mode == Mode::Probe) return kRefused;
        raise_type_mismatch(ctx, node, context_name, expected, actual);
    }
    if (!needs_cast(actual, expected, narrowed)) return temp;
    if (mode != Mode::Apply) return -1;
    const TempId result = ctx.get_temp();
    ctx.add_instruction(Instruction(Opcode::CAST).set(Operand::src_temp, temp).set(Operand::temp, result));
    ctx.temp_types.set(result, copy_type_info_with_storage(expected));
    return result;
}

TempId fit_value(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, nb::handle node,
                 std::string_view context_name, Mode mode) {
    if (!ctx.temp_types.contains(temp)) {
        if (mode == Mode::Probe) return kRefused;
        raise_diag<Diag::value_untyped>({ctx, node}, name_or_value(context_name));
    }
    if (backpatch(temp, expected, ctx, node, context_name, false, mode, mode != Mode::Apply)) return temp;
    const TypeInfo& actual = *ctx.temp_types.find(temp);
    if (mode == Mode::Probe && (is_placeholder_list_type(actual) || is_placeholder_list_type(expected))) return kRefused;
    if (is_placeholder_list_type(actual)) raise_placeholder(ctx, actual, name_or_value(context_name), node);
    if (is_placeholder_list_type(expected))
        raise_placeholder(ctx, expected, "expected type for " + name_or_value(context_name), node);
    return cast_value(temp, expected, ctx, node, context_name, mode);
}

}  // namespace

TempId handle_typemismatch_if_needed(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx,
                                     ObjectHandle error_node, std::string_view error_context_name) {
    return fit_value(temp, expected, ctx, error_node, error_context_name, Mode::Apply);
}

TempId cast_val_if_needed(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, ObjectHandle error_node,
                          std::string_view error_context_name) {
    return cast_value(temp, expected, ctx, error_node, error_context_name, Mode::Apply);
}

TempId check_value_fit(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx, ObjectHandle error_node,
                       std::string_view error_context_name) {
    return fit_value(temp, expected, ctx, error_node, error_context_name, Mode::Check);
}

bool value_fits(TempId temp, const TypeInfo& expected, ControlFlowContext& ctx) {
    try {
        return fit_value(temp, expected, ctx, nb::handle(), {}, Mode::Probe) != kRefused;
    } catch (const ProbeRefused&) {
        return false;
    }
}

bool try_backpatch_temp_type(TempId temp, const TypeInfo& target, ControlFlowContext& ctx, ObjectHandle error_node,
                             std::string_view error_context_name, bool fail_on_incompatible) {
    return backpatch(temp, target, ctx, error_node, error_context_name, fail_on_incompatible, Mode::Apply, false);
}

bool temp_is_const(TempId temp, const ControlFlowContext& ctx) {
    return is_temp_const(ctx.temp_types.find(temp), ClassQuestions(ctx));
}

}  // namespace kx
