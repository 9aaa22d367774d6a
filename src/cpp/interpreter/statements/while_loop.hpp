// `while` loops (with their `else` clause), `break` and `continue`.
//
// A loop pushes a LoopContext (break target, continue target) on the context's
// loop stack for the time of its test and body; `break` and `continue` jump to
// the targets of the innermost entry, whatever kind of loop pushed it.
#pragma once

#include "host/host.hpp"

#include <cstddef>
#include <string>

namespace kx {

class ControlFlowContext;

// Blocks "while<n>" (test), "while<n>_body", ["else<m>"], "after_while<n>";
// leaves the after block current and open.
void compile_while_loop(nb::handle while_node, ControlFlowContext& ctx);

// One JUMP {target_label_index, jump_type "break"/"continue"} to the innermost
// loop's after label / continue label; leaves no open block.
void compile_break(nb::handle break_node, ControlFlowContext& ctx);
void compile_continue(nb::handle continue_node, ControlFlowContext& ctx);

// A field of a syntax node; a node without it (a hand-made tree) is refused
// with TypeError "ast.<Kind> node has no field '<name>'".
nb::object node_field(nb::handle node, nb::handle field);

// len() of a list field of a syntax node (`orelse`, `keywords`, `elts`).
std::size_t field_length(nb::handle node, nb::handle field);

// Pops the loop entry it was given on every way out unless released earlier.
class LoopStackEntry {
public:
    LoopStackEntry(ControlFlowContext& ctx, std::string after_label, std::string continue_label);
    ~LoopStackEntry();
    LoopStackEntry(const LoopStackEntry&) = delete;
    LoopStackEntry& operator=(const LoopStackEntry&) = delete;
    void pop();  // removes the entry now (once)

private:
    ControlFlowContext& ctx_;
    std::size_t depth_;
    bool popped_ = false;
};

// A block scope pushed for the time of one body and popped on every way out
// (popping retires the variables first assigned in it).
class BlockScope {
public:
    BlockScope(ControlFlowContext& ctx, const char* kind, nb::handle node);
    ~BlockScope();
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;

private:
    ControlFlowContext& ctx_;
    std::size_t depth_;
};

}  // namespace kx
