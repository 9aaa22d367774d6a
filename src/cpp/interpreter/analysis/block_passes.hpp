// The analyses run over a function's blocks once its body is compiled, as
// named passes of one pipeline that the driver runs in order: operand lists,
// fall-through edges, reachability, definite assignment of a hand-written
// initialiser, a return on every path, then the temp validations. Each pass
// reads what the passes before it left in the state.
#pragma once

#include "host/host.hpp"
#include "interpreter/context/control_flow_context.hpp"

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kx {

// What the passes read and leave for the passes after them.
struct BlockPassState {
    ControlFlowContext& ctx;
    BlockStructure& structure;  // the function's blocks; guarantees_return is set by reachability
    nb::handle func_ast;        // anchors the missing-return error of an empty body
    nb::handle body;            // the function's statements
    bool returns_value;         // the signature declares outputs
    bool custom_init;           // a hand-written initialiser, checked for definite assignment
    std::vector<std::string> live_labels{};  // reachable labels in visit order, set by reachability
};

using BlockPass = void (*)(BlockPassState& state);

struct NamedBlockPass {
    const char* name;
    BlockPass run;
};

// The pipeline, in the order the passes run.
std::span<const NamedBlockPass> block_passes();

// Runs every pass of the pipeline in order; the first error stops it.
void run_block_passes(BlockPassState& state);

// Appends fall-through successors (next block's label, "End" after the last).
void compute_fall_through(const std::vector<BlockPtr>& blocks);

struct Reachability {
    bool end_unreachable;
    std::vector<std::string> live_labels;  // visit order
};
Reachability analyze_reachability(const std::vector<BlockPtr>& blocks,
                                  const std::unordered_map<std::string, BasicBlock*>& label_to_block,
                                  const std::string& entry_label = "entry");

// The temp validations (ValueError on findings).
void validate_temp_producers(const ControlFlowContext& ctx);
void validate_single_use_instructions(const ControlFlowContext& ctx);
void validate_fresh_list_literals(const ControlFlowContext& ctx);
void validate_no_placeholder_list_types(const ControlFlowContext& ctx);

}  // namespace kx
