/*
 * Passes the newest record of the current block to the host's callback, after a series of early
 * exits that turn missing input into a silent no-op.
 */
#include "bindings/label_hook.hpp"

#include "host/compile_convert.hpp"
#include "interpreter/context/control_flow_context.hpp"

namespace kx::bind {

void apply_label_hook(nb::handle apply_labels_callback, kx::ControlFlowContext& ctx) {
    if (!apply_labels_callback.is_valid() || apply_labels_callback.is_none() ||
        !kx::host::truthy(apply_labels_callback))
        return;
    kx::BasicBlock* block = ctx.current_block;
    if (block == nullptr || block->instructions.empty()) return;
    const kx::Opcode op = block->instructions.back().op();
    if (op != kx::Opcode::CALL_BI && op != kx::Opcode::MV_TMP && op != kx::Opcode::LEN) return;
    // The emptiness check above keeps the index below from going negative.
    nb::object records = kx::host::block_instructions_to_py(*block);
    apply_labels_callback(records[nb::len(records) - 1]);
}

}  // namespace kx::bind
