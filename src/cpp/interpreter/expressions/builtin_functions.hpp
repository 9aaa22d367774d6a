// The table of built-in functions that Morvel code may call and that the
// compiler lowers itself: Python built-ins, math/heapq/time functions, numpy's
// array creators, generator creator and reductions, the modelling package's
// utilities and the DiscreteDist factories.
//
// Recognition is by object identity, never by the name a callee is written
// under: resolve the callee to its object first (calls.hpp,
// try_resolve_name_to_object), then ask detect_builtin.
//
//   if (auto obj = try_resolve_name_to_object("np.zeros", ctx))
//       if (auto bi = detect_builtin(*obj))   // {"numpy.zeros", NUMPY_ARRAY_CREATOR}
//           ... bi->qualified_name, bi->type ...
//
// The table imports numpy and the modelling package, so it is built on its
// first use (not when the extension loads) and is read-only afterwards.
#pragma once

#include "host/host.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Categories of built-ins, in declaration order, with the host enum's values.
#define KX_BUILTIN_TYPES(X)                                                                             \
    X(CAST, "cast")                                                                                     \
    X(MATH_UNARY_F_F, "math_f_f") X(MATH_UNARY_F_I, "math_f_i") X(MATH_UNARY_F_B, "math_f_b")           \
    X(ABS_POLYMORPHIC, "abs_poly") X(ROUND_POLYMORPHIC, "round_poly") X(MIN_POLYMORPHIC, "min_poly")    \
    X(MAX_POLYMORPHIC, "max_poly") X(SUM_LIST, "sum_list") X(ANY_ALL_LIST, "any_all_list")              \
    X(LEN_OPERATOR, "len_op") X(SORTED_LIST, "sorted_list") X(HEAPIFY, "heapify")                       \
    X(HEAP_PUSH, "heap_push") X(HEAP_POP, "heap_pop") X(NUMPY_ARRAY_CREATOR, "numpy_array_creator")     \
    X(NDARRAY_REDUCTION, "ndarray_reduction") X(NUMPY_GENERATOR_CREATOR, "numpy_generator_creator")     \
    X(KXNATIVE_GENERATOR_CREATOR, "kxnative_generator_creator") X(RESEED, "reseed")                     \
    X(SYNC_WORLDS, "sync_worlds") X(CLONE, "clone") X(CLONE_INTO, "clone_into")                         \
    X(COMBINE_SEEDS, "combine_seeds") X(SLEEP, "sleep") X(MONOTONIC, "monotonic") X(EQ_GUARD, "eq_guard") \
    X(IMPLEMENTS, "implements") X(HASH_MIX, "hash_mix") X(DEEP_HASH, "deep_hash")                       \
    X(DIST_FACTORY, "dist_factory") X(IGNORE, "ignore")

enum class BuiltinType : std::uint8_t {
#define KX_BUILTIN_TYPE_ENUM(name, value) name,
    KX_BUILTIN_TYPES(KX_BUILTIN_TYPE_ENUM)
#undef KX_BUILTIN_TYPE_ENUM
};
inline constexpr std::size_t kBuiltinTypeCount = static_cast<std::size_t>(BuiltinType::IGNORE) + 1;

const char* builtin_type_name(BuiltinType t);   // "CAST"
const char* builtin_type_value(BuiltinType t);  // "cast"

// What the table says of a recognised object.
struct BuiltinInfo {
    std::string qualified_name;  // "math.sqrt", "dist.poisson", "print", ...
    BuiltinType type;
};

// The row of `obj` (by identity), or a DiscreteDist factory/sampler class
// method bound to DiscreteDist itself; nullopt otherwise. Builds the table on
// first use (an import failure propagates). Errors other than a missing
// attribute raised by `obj` while its __self__/__name__ are read propagate.
std::optional<BuiltinInfo> detect_builtin(nb::handle obj);

// The names under which `module` offers recognised built-ins, sorted: each
// public attribute of the module that is a row's object ("sqrt" of math), and
// each dotted path of the module's own rows ("random.default_rng" of numpy).
// Builds the table on first use.
std::vector<std::string> builtin_names_of_module(nb::handle module);

// "KX!" + qualified name: the backend name a CALL_BI of a built-in function carries.
std::string get_call_bi_name(std::string_view qualified_name);

// The host enum member of a category, and back (nullopt for anything that is
// not a member of the host enum).
nb::object builtin_type_to_py(BuiltinType t);
std::optional<BuiltinType> builtin_type_from_py(nb::handle member);

// Makes the host enum class of the categories, BuiltinType; called once as
// the extension loads, so that no request makes it.
void make_builtin_type_class_at_load();

// The host's view of the table, built on first call: a dict with the
// module attributes the table module publishes (BuiltinType,
// BUILTIN_FUNCTIONS, DIST_FACTORY_NAMES, _DIST_KERNEL_NAME, the imported
// modules and the private aliases of the modelling objects).
nb::dict builtin_table_namespace();

}  // namespace kx
