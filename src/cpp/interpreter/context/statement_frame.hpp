// The statement the statement compiler is compiling, for as long as it
// compiles, and the frame of the statement it is nested in (the loop or `if`
// whose body or `else` holds it). A note that moves code out of an expression
// reads from it where the expression stands.
#pragma once

#include "host/object_ref.hpp"

namespace kx {

class ControlFlowContext;

// Made on the stack by compile_statement: the context's frame is this one
// until it is destroyed, then the enclosing one again.
class StatementFrame {
public:
    StatementFrame(ControlFlowContext& ctx, ObjectHandle stmt);
    ~StatementFrame();
    StatementFrame(const StatementFrame&) = delete;
    StatementFrame& operator=(const StatementFrame&) = delete;

    ObjectHandle stmt() const { return stmt_; }
    // Null for a statement of the function's own body.
    const StatementFrame* enclosing() const { return enclosing_; }

private:
    ControlFlowContext& ctx_;
    ObjectHandle stmt_;
    const StatementFrame* enclosing_;
};

}  // namespace kx
