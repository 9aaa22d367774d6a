// The label hook a host may hand to a built-in compiler (`apply_labels_callback`).
#pragma once

#include "host/host.hpp"

namespace kx {
class ControlFlowContext;
}

namespace kx::bind {

// Shows the host's label hook, when one is given (a true value), the record
// that a built-in compiler called from the host added last: its own CALL_BI,
// the LEN of `len`, or the MV_TMP of `round` and `numpy.asarray`. The record is already in the
// block when the hook sees it; records emitted for the arguments are not
// shown. The hook's result is ignored.
void apply_label_hook(nb::handle apply_labels_callback, kx::ControlFlowContext& ctx);

}  // namespace kx::bind
