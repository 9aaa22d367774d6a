/*
 * Looks a name up through lookup_in_function_module and labels the object by its number kind, with
 * nullopt for a miss or any other object.
 */
#include "interpreter/expressions/constant_resolution.hpp"

#include "interpreter/context/control_flow_context.hpp"
#include "interpreter/expressions/constants_resolver.hpp"

namespace kx {

std::optional<std::pair<nb::object, std::string>> try_resolve_constant(const std::string& name,
                                                                       const ControlFlowContext& ctx) {
    nb::object obj = lookup_in_function_module(name, ctx);
    if (obj.is_none()) return std::nullopt;
    // Instance tests: subclasses count (an IntEnum member is an Int here).
    if (PyBool_Check(obj.ptr())) return std::make_pair(obj, std::string("Bool"));
    // Bool has to be tested before this: Python's bool is a subclass of int, so True would come
    // back as Int.
    if (PyLong_Check(obj.ptr())) return std::make_pair(obj, std::string("Int"));
    if (PyFloat_Check(obj.ptr())) return std::make_pair(obj, std::string("Float"));
    return std::nullopt;
}

}  // namespace kx
