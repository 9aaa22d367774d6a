/*
 * Finishes a compiled function by running a fixed table of passes over one shared BlockPassState.
 * Fall-through edges are added to the blocks first; reachability then walks the edges from "entry"
 * and leaves its labels and its verdict on "End" for the definite-assignment and missing-return
 * checks. The temp validations come last and only read the context. Each of them gathers its
 * findings over the whole temp table before raising, so a single error reports them together.
 */
#include "interpreter/analysis/block_passes.hpp"

#include "interpreter/analysis/definite_assignment.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/records/operand_converter.hpp"
#include "interpreter/type_model/type_utils.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace kx {

namespace {

// The findings of a validation, one "  - <finding>" line each.
std::string join_findings(const std::vector<std::string>& findings) {
    std::string out;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i) out += "\n";
        out += diag_text<Diag::validation_finding>(findings[i]);
    }
    return out;
}

// Tells the single-use validation whether a listed consumer counts as a read of `temp`. Doubtful
// cases count: a CAST without a destination, or with one that has no type record, is taken as
// real.
bool is_real_consumer(const Instruction& rec, const TempTypes& types, std::int64_t temp) {
    // A list literal whose element was replaced by its conversion stays listed
    // as a consumer of the original element, but no longer reads it.
    if (rec.op() == Opcode::NEW_LIST) {
        const auto& args = rec.list(Operand::arg_temps);
        return std::find(args.begin(), args.end(), temp) != args.end();
    }
    if (rec.op() != Opcode::CAST) return true;
    // A cast to a plain Bool is not counted. A cast whose result is a list of Bool has a
    // list_level above 0 and still counts.
    auto dest = rec.get(Operand::temp);
    if (!dest) return true;
    const TempInfo* t = types.find(*dest);
    return !(t && t->runtime == Runtime::Bool && t->list_level == 0);
}

void pass_operand_lists(BlockPassState& state) {
    // This value is provisional: pass_reachability replaces it with its own verdict before
    // pass_return_on_every_path reads it.
    state.structure.guarantees_return = true;
    add_operand_lists_to_instructions(&state.structure);
}

void pass_fall_through(BlockPassState& state) { compute_fall_through(state.ctx.blocks); }

void pass_reachability(BlockPassState& state) {
    ControlFlowContext& ctx = state.ctx;
    Reachability reach = analyze_reachability(ctx.blocks, ctx.label_to_block, "entry");
    // The verdict is also true when the blocks loop forever, since such a walk never meets "End"
    // either.
    state.structure.guarantees_return = reach.end_unreachable;
    // A function has a handful of blocks: their labels are searched in place;
    // only a long list is worth a hash set (of views into the list).
    const std::vector<std::string>& labels = reach.live_labels;
    if (labels.size() <= 32) {
        for (const BlockPtr& b : ctx.blocks)
            b->is_live = std::find(labels.begin(), labels.end(), b->label) != labels.end();
    } else {
        // The set holds views of the strings in `labels`, so it has to be gone before the list is
        // moved into the state below; its scope ends with this branch.
        const std::unordered_set<std::string_view> live(labels.begin(), labels.end());
        for (const BlockPtr& b : ctx.blocks) b->is_live = live.count(b->label) != 0;
    }
    state.live_labels = std::move(reach.live_labels);
}

void pass_definite_assignment(BlockPassState& state) {
    // Needs both earlier results: the analysis follows next_blocks, which fall-through completes,
    // and builds its graph from live_labels alone.
    if (state.custom_init) analyze_custom_init(state.ctx, state.func_ast, state.live_labels);
}

void pass_return_on_every_path(BlockPassState& state) {
    // A function without declared outputs may run off its end, so only value-returning functions
    // are held to this.
    if (!state.returns_value || state.structure.guarantees_return) return;
    const std::size_t n = nb::len(state.body);
    // The error points at the last statement, body[2] for a body of three; an empty body has none,
    // so the function node stands in.
    nb::object anchor = n ? nb::borrow(state.body[n - 1]) : nb::borrow(state.func_ast);
    raise_diag<Diag::missing_return>({state.ctx, anchor});
}

// A temp that no compiler gave a storage class is an "ssa" temp.
void pass_temp_storage(BlockPassState& state) { state.ctx.temp_types.default_storage_class(StorageClass::Ssa); }

// These wrappers adapt validations that take only a context to the BlockPass signature, which
// keeps them callable outside the pipeline.
void pass_temp_producers(BlockPassState& state) { validate_temp_producers(state.ctx); }
void pass_single_use(BlockPassState& state) { validate_single_use_instructions(state.ctx); }
void pass_fresh_list_literals(BlockPassState& state) { validate_fresh_list_literals(state.ctx); }
void pass_no_placeholder_list_types(BlockPassState& state) { validate_no_placeholder_list_types(state.ctx); }

// The order of the entries is the order of execution, and it matters. With reachability ahead of
// fall-through, a block that simply runs into the next one would have no edge to it, and the next
// one would look dead.
constexpr NamedBlockPass kBlockPasses[] = {
    {"operand lists", pass_operand_lists},
    {"fall-through", pass_fall_through},
    {"reachability", pass_reachability},
    {"definite assignment", pass_definite_assignment},
    {"return on every path", pass_return_on_every_path},
    {"temp storage", pass_temp_storage},
    {"temp producers", pass_temp_producers},
    {"single-use instructions", pass_single_use},
    {"fresh list literals", pass_fresh_list_literals},
    {"no placeholder list types", pass_no_placeholder_list_types},
};

}  // namespace

// Compares the number of instructions producing each temp with its storage class: exactly one for
// Ssa, at least one for Local, and none for Parameter, so a parameter that the body writes to is a
// finding.
void validate_temp_producers(const ControlFlowContext& ctx) {
    std::vector<std::string> findings;
    for (std::int64_t temp : ctx.temp_types.order()) {
        const TempInfo& info = ctx.temp_types.at(temp);
        const TempCompileInfo* ci = ctx.find_compile_info(temp);
        // A temp without compile info counts as having zero producers, which only the Parameter
        // class accepts.
        const std::size_t n = ci ? ci->producers.size() : 0;
        // Lambdas, so the strings are built only when there is a finding to report.
        auto ts = [&] { return std::to_string(temp); };
        auto ns = [&] { return std::to_string(n); };
        // An unset class is read as Ssa, the same default that pass_temp_storage fills in, so the
        // check gives the same answer on a context where that pass has not run.
        switch (info.storage_class.value_or(StorageClass::Ssa)) {
            case StorageClass::Ssa:
                if (n != 1) findings.push_back(diag_text<Diag::ssa_temp_producers>(ts(), ns()));
                break;
            case StorageClass::Local:
                if (n == 0) findings.push_back(diag_text<Diag::local_temp_producers>(ts(), ns()));
                break;
            case StorageClass::Parameter:
                if (n != 0) findings.push_back(diag_text<Diag::parameter_temp_producers>(ts(), ns()));
                break;
        }
    }
    if (!findings.empty())
        raise_diag<Diag::temp_producer_validation>({}, ctx.function_suffix(), join_findings(findings));
}

// A temp that was back-patched and may be retyped must have at most one real consumer. With three
// listed consumers, one of them a cast to plain Bool, two are real and the temp is reported with
// both counts, 2 and 3.
void validate_single_use_instructions(const ControlFlowContext& ctx) {
    std::size_t violations = 0;
    std::string body;
    // Both bounds are needed: next_temp limits the ids in use, and the size test keeps the index
    // inside temp_compile_info if that table is shorter.
    for (std::int64_t temp = 0; temp < ctx.next_temp && static_cast<std::size_t>(temp) < ctx.temp_compile_info.size(); ++temp) {
        const TempCompileInfo& ci = ctx.temp_compile_info[static_cast<std::size_t>(temp)];
        if (!ci.was_back_patched || !ctx.is_temp_retyping_allowed(temp)) continue;
        std::vector<const Instruction*> real;
        for (const Instruction* c : ci.consumers)
            if (is_real_consumer(*c, ctx.temp_types, temp)) real.push_back(c);
        if (real.size() <= 1) continue;
        ++violations;
        // Requires a non-empty producer list. In the pipeline validate_temp_producers has already
        // run, and it rejects typed Ssa and Local temps that have no producer.
        const Instruction& producer = *ci.producers.front();
        body += diag_text<Diag::single_use_temp>(std::to_string(temp), producer.op_name(), std::to_string(real.size()),
                                                 std::to_string(ci.consumers.size()));
        body += diag_text<Diag::single_use_producer>(producer.repr());
        for (std::size_t i = 0; i < real.size(); ++i)
            body += diag_text<Diag::single_use_consumer>(std::to_string(i + 1), real[i]->op_name());
    }
    if (violations)
        raise_diag<Diag::single_use_validation>({}, std::to_string(violations), ctx.function_suffix(), body);
}

// Requires that a temp flagged as a fresh list literal is also one the context allows to be
// retyped; the flag without that permission is a finding.
void validate_fresh_list_literals(const ControlFlowContext& ctx) {
    std::vector<std::string> findings;
    for (std::int64_t temp = 0; temp < ctx.next_temp && static_cast<std::size_t>(temp) < ctx.temp_compile_info.size(); ++temp)
        if (ctx.temp_compile_info[static_cast<std::size_t>(temp)].fresh_list_literal && !ctx.is_temp_retyping_allowed(temp))
            findings.push_back(diag_text<Diag::fresh_list_literal_unsafe>(std::to_string(temp)));
    if (!findings.empty())
        raise_diag<Diag::fresh_list_literal_validation>({}, ctx.function_suffix(), join_findings(findings));
}

void validate_no_placeholder_list_types(const ControlFlowContext& ctx) {
    std::vector<std::string> findings;
    std::optional<std::int64_t> first;
    for (std::int64_t temp : ctx.temp_types.order()) {
        const TempInfo& info = ctx.temp_types.at(temp);
        if (!is_placeholder_list_type(info)) continue;
        // Temps are visited in the order of the type table, so the error is anchored at the
        // earliest offender while the message lists them all.
        if (!first) first = temp;
        findings.push_back(diag_text<Diag::placeholder_list_temp>(std::to_string(temp), format_type_info(info)));
    }
    if (findings.empty()) return;
    std::string message =
        diag_text<Diag::placeholder_list_validation>(ctx.function_suffix(), join_findings(findings));
    // The origin node of the first offender gives the error a source position; a temp without one
    // leads to a plain ValueError with the same text.
    const TempCompileInfo* ci = ctx.find_compile_info(*first);
    if (ci && ci->origin_node.is_valid() && !ci->origin_node.is_none()) ctx.error(ci->origin_node, message);
    host::raise_value_error(message);
}

std::span<const NamedBlockPass> block_passes() { return kBlockPasses; }

void run_block_passes(BlockPassState& state) {
    for (const NamedBlockPass& pass : kBlockPasses) pass.run(state);
}

// Relies on the vector being in layout order. Three blocks A, B and C that can all fall through
// get the edges A to B, B to C and C to "End".
void compute_fall_through(const std::vector<BlockPtr>& blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        BasicBlock& b = *blocks[i];
        if (!b.can_fall_through) continue;
        b.add_successor(i + 1 < blocks.size() ? blocks[i + 1]->label : std::string("End"));
    }
}

// Walks depth first from the entry label. end_unreachable starts out true and turns false when an
// edge to "End" is taken from the stack, so an empty function or a missing entry block yields true
// with no labels.
Reachability analyze_reachability(const std::vector<BlockPtr>& blocks,
                                  const std::unordered_map<std::string, BasicBlock*>& label_to_block,
                                  const std::string& entry_label) {
    Reachability r{true, {}};
    if (blocks.empty() || !label_to_block.count(entry_label)) return r;
    // Labels are walked by pointer into the blocks' successor lists (which do
    // not change during the walk); a label with a block is marked visited by
    // the identity of its key in the table.
    // Few blocks are searched in place; many go into a hash set.
    const bool few = blocks.size() <= 32;
    std::vector<const std::string*> visited_few;
    std::unordered_set<const std::string*> visited_blocks;
    // Comparing key addresses works because a label has one key in the table and the table is not
    // modified during the walk. Returns true on the first visit only.
    auto first_visit = [&](const std::string* key) {
        if (!few) return visited_blocks.insert(key).second;
        if (std::find(visited_few.begin(), visited_few.end(), key) != visited_few.end()) return false;
        visited_few.push_back(key);
        return true;
    };
    // These labels have no key in the table to identify them by, so they are compared by text.
    std::unordered_set<std::string> visited_other;  // successor labels without a block
    std::vector<const std::string*> stack{&entry_label};
    while (!stack.empty()) {
        const std::string& label = *stack.back();
        stack.pop_back();
        if (label == "End") {
            r.end_unreachable = false;
            return r;
        }
        auto it = label_to_block.find(label);
        if (it == label_to_block.end()) {
            if (visited_other.insert(label).second) r.live_labels.push_back(label);
            continue;
        }
        // A block is pushed once for each edge leading to it; dropping the repeats here is what
        // ends the walk on a loop.
        if (!first_visit(&it->first)) continue;
        r.live_labels.push_back(label);
        // The stack reverses the order: for successors X and Y, Y is visited first, and
        // live_labels records it that way.
        for (const std::string& succ : it->second->next_blocks) stack.push_back(&succ);
    }
    return r;
}

}  // namespace kx
