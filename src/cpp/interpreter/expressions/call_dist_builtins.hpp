// Discrete distributions inside compiled code: the DiscreteDist factories
// (`DiscreteDist.poisson(2.0)`, `DiscreteDist.custom(probs)`, ...), the
// one-shot samplers that draw one Int from a generator of either kind
// (`DiscreteDist.poisson_sample(2.0, rng)`), `least_variance_for_moment_fit`,
// and the producer methods `add`, `mix`, `take_maximum_with` and `invert`.
//
// Each call is one CALL_BI "KX!dist.<kernel>" whose backend built-in runs the
// kernel the classmethod runs in CPython. The first factory call of a program
// registers DiscreteDist in the program's class registry, so a model need not
// name the class in a signature for its factories to compile.
#pragma once

#include "host/host.hpp"
#include "interpreter/expressions/node_compiler.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class ControlFlowContext;

// Parameter types of the scalar factories (kernel name -> types), in the
// order constant, poisson, geometric, geometric_from_prob, binomial,
// negative_binomial, from_moments.
struct DistParamsRow {
    std::string_view name;
    std::vector<Runtime> params;
};
const std::vector<DistParamsRow>& dist_scalar_factory_params();
// Parameter types of the samplers before the generator, in the order
// poisson_sample, geometric_sample, geometric_from_prob_sample,
// binomial_sample, negative_binomial_sample, from_moments_sample.
const std::vector<DistParamsRow>& dist_sampler_params();
// add, mix, take_maximum_with, invert with their argument counts.
struct DistProducerRow {
    std::string_view name;
    std::size_t arg_count;
};
const std::vector<DistProducerRow>& dist_producer_methods();

// The DiscreteDist class of the modelling package (imported on each call).
nb::object discrete_dist_class();

// A call routed as DIST_FACTORY; `qualified_name` is "dist." + the kernel name.
std::vector<std::int64_t> compile_dist_factory_call(nb::handle node, const std::string& qualified_name,
                                                    const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The argument temps of a sampler `qualified_name`: one per parameter type of
// `scalar_params`, each compiled and fitted in turn, then the generator.
std::vector<std::int64_t> bind_sampler_arguments(const std::vector<TypeInfo>& scalar_params, nb::handle node,
                                                 const std::string& qualified_name, const CompileExpr& compile_expr,
                                                 ControlFlowContext& ctx);
// The probability array and the offset (a constant 0 when omitted) of
// DiscreteDist.custom.
std::vector<std::int64_t> bind_custom_arguments(nb::handle node, const std::string& qualified_name,
                                                const CompileExpr& compile_expr, ControlFlowContext& ctx);

// A producer method on a receiver of class `instance_type`, already compiled
// into `obj_temp`. nullopt hands the call back to the ordinary method path:
// DiscreteDist is not registered, the receiver is of another class, or a
// receiver that may be None calls take_maximum_with or invert.
std::optional<std::vector<std::int64_t>> try_compile_dist_producer_method_call(nb::handle node,
                                                                               const std::string& instance_type,
                                                                               const std::string& method_name,
                                                                               std::int64_t obj_temp,
                                                                               const CompileExpr& compile_expr,
                                                                               ControlFlowContext& ctx);

}  // namespace kx
