// Calls into library code: a function of the standard library, one
// implemented in C, and one of an installed package that lacks the
// annotations of model code are never compiled as model code. A call of one
// is refused where it is written, and a call that resolves to nothing is told
// what the library module it names offers instead. A function of an installed
// package with every parameter annotated is compiled as the model's own.
#pragma once

#include "host/host.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kx {

class ControlFlowContext;
struct CallSite;

// Refuse the call `node` when `callee` (the callee as written, "heapq.nsmallest")
// denotes a Python function of library code in another package than the
// function being compiled (a model installed as a package calls its own
// functions) that is of the standard library or has a parameter without an
// annotation (or no annotation at all); return otherwise. Only the function's
// annotations and parameter names are read, never its body.
void refuse_library_function_call(nb::handle node, const std::string& callee, const ControlFlowContext& ctx,
                                  const CallSite& site);

// The notes of a call whose callee resolved to nothing the compiler can call:
// that the callee is a library function, when it denotes one, and the names
// of its library module that do compile, when the module offers built-ins.
// Where the callee is a library function because the host cannot read its
// signature, that error is put in `unreadable`, the refusal's cause.
std::vector<std::string> unresolved_call_notes(const std::string& callee, const ControlFlowContext& ctx,
                                               std::optional<nb::python_error>& unreadable);

}  // namespace kx
