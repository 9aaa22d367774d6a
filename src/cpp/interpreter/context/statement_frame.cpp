/*
 * Makes a frame the context's current one and restores the enclosing one on destruction, so frames
 * must end in reverse order of creation.
 */
#include "interpreter/context/statement_frame.hpp"

#include "interpreter/context/control_flow_context.hpp"

namespace kx {

StatementFrame::StatementFrame(ControlFlowContext& ctx, ObjectHandle stmt)
    : ctx_(ctx), stmt_(stmt), enclosing_(ctx.statement_frame_) {
    ctx_.statement_frame_ = this;
}

StatementFrame::~StatementFrame() { ctx_.statement_frame_ = enclosing_; }

}  // namespace kx
