// Calls into library code: a function of the standard library or of an
// installed package is never compiled as model code. A call of one is refused
// where it is written, and a call that resolves to nothing is told what the
// library module it names offers instead.
#pragma once

#include "host/host.hpp"

#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;
struct CallSite;

// Refuse the call `node` when `callee` (the callee as written, "heapq.nsmallest")
// denotes a Python function of library code in another package than the
// function being compiled (a model installed as a package calls its own
// functions); return otherwise. The function's own parameters and body are
// never read.
void refuse_library_function_call(nb::handle node, const std::string& callee, const ControlFlowContext& ctx,
                                  const CallSite& site);

// The notes of a call whose callee resolved to nothing the compiler can call:
// that the callee is a library function, when it denotes one, and the names
// of its library module that do compile, when the module offers built-ins.
std::vector<std::string> unresolved_call_notes(const std::string& callee, const ControlFlowContext& ctx);

}  // namespace kx
