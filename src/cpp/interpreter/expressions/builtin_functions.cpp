// The built-in function table: rows keyed by the identity of the object each
// names, built once on first use from the modules that define the objects;
// its enum of categories is made as the extension loads.
#include "interpreter/expressions/builtin_functions.hpp"
#include "host/first_use.hpp"
#include "host/interned_names.hpp"

#include "host/class_access.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

#include <array>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kx {

namespace {

constexpr const char* kTypeNames[] = {
#define KX_BUILTIN_TYPE_NAME(name, value) #name,
    KX_BUILTIN_TYPES(KX_BUILTIN_TYPE_NAME)
#undef KX_BUILTIN_TYPE_NAME
};
constexpr const char* kTypeValues[] = {
#define KX_BUILTIN_TYPE_VALUE(name, value) value,
    KX_BUILTIN_TYPES(KX_BUILTIN_TYPE_VALUE)
#undef KX_BUILTIN_TYPE_VALUE
};
static_assert(std::size(kTypeNames) == kBuiltinTypeCount && std::size(kTypeValues) == kBuiltinTypeCount);

// One row: the object reached from `module` by the dotted `path`.
struct RowSpec {
    const char* module;
    const char* path;
    const char* qualified_name;
    BuiltinType type;
};

using BT = BuiltinType;
constexpr RowSpec kBuiltinRows[] = {
    {"builtins", "int", "int", BT::CAST},
    {"builtins", "float", "float", BT::CAST},
    {"builtins", "bool", "bool", BT::CAST},
    {"builtins", "abs", "abs", BT::ABS_POLYMORPHIC},
    {"builtins", "round", "round", BT::ROUND_POLYMORPHIC},
    {"builtins", "min", "min", BT::MIN_POLYMORPHIC},
    {"builtins", "max", "max", BT::MAX_POLYMORPHIC},
    {"builtins", "sum", "sum", BT::SUM_LIST},
    {"builtins", "any", "any", BT::ANY_ALL_LIST},
    {"builtins", "all", "all", BT::ANY_ALL_LIST},
    {"builtins", "len", "len", BT::LEN_OPERATOR},
    {"builtins", "sorted", "sorted", BT::SORTED_LIST},
    {"heapq", "heapify", "heapq.heapify", BT::HEAPIFY},
    {"heapq", "heappush", "heapq.heappush", BT::HEAP_PUSH},
    {"heapq", "heappop", "heapq.heappop", BT::HEAP_POP},
    {"math", "sqrt", "math.sqrt", BT::MATH_UNARY_F_F},
    {"math", "exp", "math.exp", BT::MATH_UNARY_F_F},
    {"math", "log", "math.log", BT::MATH_UNARY_F_F},
    {"math", "log10", "math.log10", BT::MATH_UNARY_F_F},
    {"math", "sin", "math.sin", BT::MATH_UNARY_F_F},
    {"math", "cos", "math.cos", BT::MATH_UNARY_F_F},
    {"math", "tan", "math.tan", BT::MATH_UNARY_F_F},
    {"math", "floor", "math.floor", BT::MATH_UNARY_F_I},
    {"math", "ceil", "math.ceil", BT::MATH_UNARY_F_I},
    {"math", "isfinite", "math.isfinite", BT::MATH_UNARY_F_B},
    {"math", "isnan", "math.isnan", BT::MATH_UNARY_F_B},
    {"kestrix.modelling.world", "sync_worlds", "sync_worlds", BT::SYNC_WORLDS},
    {"kestrix.modelling.clone", "clone", "clone", BT::CLONE},
    {"kestrix.modelling.clone", "clone_into", "clone_into", BT::CLONE_INTO},
    {"kestrix.modelling.combine_seeds", "combine_seeds", "combine_seeds", BT::COMBINE_SEEDS},
    {"kestrix.modelling.conformance", "implements", "implements", BT::IMPLEMENTS},
    {"kestrix.modelling.deep_hash", "hash_mix", "kestrix.hash_mix", BT::HASH_MIX},
    {"kestrix.modelling.deep_hash", "hash_mix_float", "kestrix.hash_mix_float", BT::HASH_MIX},
    {"kestrix.modelling.deep_hash", "deep_hash", "deep_hash", BT::DEEP_HASH},
    {"kestrix.modelling.generator", "default_rng", "kestrix.default_rng", BT::KXNATIVE_GENERATOR_CREATOR},
    {"kestrix.modelling.generator", "reseed", "kestrix.reseed", BT::RESEED},
    {"kestrix.modelling.discrete_dist", "DiscreteDist.least_variance_for_moment_fit",
     "dist.least_variance_for_moment_fit", BT::DIST_FACTORY},
    {"time", "sleep", "time.sleep", BT::SLEEP},
    {"kestrix.modelling.clock", "monotonic", "kestrix.monotonic", BT::MONOTONIC},
    {"kestrix.interpreter.eq_guard", "eq_guard_enter", "kestrix.eq_guard_enter", BT::EQ_GUARD},
    {"kestrix.interpreter.eq_guard", "eq_guard_leave", "kestrix.eq_guard_leave", BT::EQ_GUARD},
    {"builtins", "print", "print", BT::IGNORE},
    {"numpy", "zeros", "numpy.zeros", BT::NUMPY_ARRAY_CREATOR},
    {"numpy", "ones", "numpy.ones", BT::NUMPY_ARRAY_CREATOR},
    {"numpy", "full", "numpy.full", BT::NUMPY_ARRAY_CREATOR},
    {"numpy", "array", "numpy.array", BT::NUMPY_ARRAY_CREATOR},
    {"numpy", "asarray", "numpy.asarray", BT::NUMPY_ARRAY_CREATOR},
    {"numpy", "zeros_like", "numpy.zeros_like", BT::NUMPY_ARRAY_CREATOR},
    {"numpy", "ones_like", "numpy.ones_like", BT::NUMPY_ARRAY_CREATOR},
    {"numpy", "full_like", "numpy.full_like", BT::NUMPY_ARRAY_CREATOR},
    {"numpy", "random.default_rng", "numpy.random.default_rng", BT::NUMPY_GENERATOR_CREATOR},
    {"numpy", "sum", "numpy.sum", BT::NDARRAY_REDUCTION},
    {"numpy", "mean", "numpy.mean", BT::NDARRAY_REDUCTION},
    {"numpy", "count_nonzero", "numpy.count_nonzero", BT::NDARRAY_REDUCTION},
    {"numpy", "min", "numpy.min", BT::NDARRAY_REDUCTION},
    {"numpy", "max", "numpy.max", BT::NDARRAY_REDUCTION},
    {"numpy", "amin", "numpy.amin", BT::NDARRAY_REDUCTION},
    {"numpy", "amax", "numpy.amax", BT::NDARRAY_REDUCTION},
    {"numpy", "any", "numpy.any", BT::NDARRAY_REDUCTION},
    {"numpy", "all", "numpy.all", BT::NDARRAY_REDUCTION},
};

// The modelling objects (and the two guard stubs) the table module also holds
// under private aliases, imported in this order.
struct AliasSpec {
    const char* alias;
    const char* module;
    const char* name;
};
constexpr AliasSpec kAliases[] = {
    {"_sync_worlds", "kestrix.modelling.world", "sync_worlds"},
    {"_clone", "kestrix.modelling.clone", "clone"},
    {"_clone_into", "kestrix.modelling.clone", "clone_into"},
    {"_combine_seeds", "kestrix.modelling.combine_seeds", "combine_seeds"},
    {"_implements", "kestrix.modelling.conformance", "implements"},
    {"_deep_hash", "kestrix.modelling.deep_hash", "deep_hash"},
    {"_hash_mix", "kestrix.modelling.deep_hash", "hash_mix"},
    {"_hash_mix_float", "kestrix.modelling.deep_hash", "hash_mix_float"},
    {"_monotonic", "kestrix.modelling.clock", "monotonic"},
    {"_eq_guard_enter", "kestrix.interpreter.eq_guard", "eq_guard_enter"},
    {"_eq_guard_leave", "kestrix.interpreter.eq_guard", "eq_guard_leave"},
    {"_DiscreteDist", "kestrix.modelling.discrete_dist", "DiscreteDist"},
    {"_kxnative_default_rng", "kestrix.modelling.generator", "default_rng"},
    {"_reseed", "kestrix.modelling.generator", "reseed"},
};

// DiscreteDist factories and samplers recognised by their owner and name.
constexpr const char* kDistFactoryNames[] = {
    "constant", "custom", "poisson", "geometric", "geometric_from_prob", "binomial", "negative_binomial",
    "adan_eenige_resing", "poisson_sample", "geometric_sample", "geometric_from_prob_sample", "binomial_sample",
    "negative_binomial_sample", "adan_eenige_resing_sample",
};
// Factory name -> backend kernel name, where the two differ.
constexpr std::pair<const char*, const char*> kDistKernelNames[] = {
    {"adan_eenige_resing", "from_moments"},
    {"adan_eenige_resing_sample", "from_moments_sample"},
};

struct Entry {
    nb::object key;  // keeps the identity valid while the table exists
    BuiltinInfo info;
    // Where the row that named the object first finds it: its module, with
    // the dotted path's leading parts ("numpy.random" for random.default_rng).
    std::string home;
};

std::string home_of(const RowSpec& row) {
    const std::string_view path(row.path);
    const std::size_t dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string(row.module)
                                         : std::string(row.module) + "." + std::string(path.substr(0, dot));
}

struct BuiltinTable {
    std::vector<Entry> entries;                              // first-insertion order
    std::unordered_map<PyObject*, std::size_t> by_identity;  // -> entries index
    nb::object discrete_dist;
    nb::dict host_namespace;
};

// The categories as the host's enum class BuiltinType, and its members in
// the order of the categories.
struct BuiltinTypeClass {
    nb::object cls;
    std::array<nb::object, kBuiltinTypeCount> members;
};

// The names are the table's own, which live as long as the process.
nb::object import(const char* name) { return nb::borrow(host::module(name)); }

nb::object fetch_path(nb::handle root, std::string_view path) {
    nb::object current = nb::borrow(root);
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t dot = path.find('.', start);
        const std::string part(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        current = current.attr(part.c_str());
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return current;
}

BuiltinTypeClass* make_builtin_type_class() {
    auto made = std::make_unique<BuiltinTypeClass>();
    nb::list members;
    for (std::size_t i = 0; i < kBuiltinTypeCount; ++i) members.append(nb::make_tuple(kTypeNames[i], kTypeValues[i]));
    using namespace nb::literals;
    made->cls = import("enum").attr("Enum")("BuiltinType", members,
                                            "module"_a = "kestrix.interpreter.expressions.builtin_functions",
                                            "qualname"_a = "BuiltinType");
    for (std::size_t i = 0; i < kBuiltinTypeCount; ++i) made->members[i] = made->cls.attr(kTypeNames[i]);
    return made.release();
}

// Made as the extension loads (make_builtin_type_class_at_load), never inside
// a request: from Python 3.12 the host's enum makes a new copy of any
// exception raised while it makes a class, and a signal handler's exception
// (a time limit) raised there would reach the request's caller as that copy.
// Kept for the life of the process, as the table is.
constinit host::BuiltOnce<BuiltinTypeClass> g_builtin_type_class{"enum of built-in categories"};

const BuiltinTypeClass& builtin_type_class() { return *g_builtin_type_class.get(make_builtin_type_class); }

// Nothing is guarded: an import or attribute that fails aborts the build with
// that error, and no partial table remains (the table is only kept when whole).
BuiltinTable* build_builtin_table() {
    auto table = std::make_unique<BuiltinTable>();
    nb::dict ns;
    for (const char* name : {"builtins", "heapq", "math", "time"}) ns[name] = import(name);
    ns["Enum"] = import("enum").attr("Enum");
    ns["numpy"] = import("numpy");
    for (const AliasSpec& a : kAliases) ns[a.alias] = import(a.module).attr(a.name);
    table->discrete_dist = ns["_DiscreteDist"];
    const BuiltinTypeClass& categories = builtin_type_class();
    ns["BuiltinType"] = categories.cls;

    for (const RowSpec& row : kBuiltinRows) {
        nb::object key = fetch_path(import(row.module), row.path);
        BuiltinInfo info{row.qualified_name, row.type};
        auto [it, inserted] = table->by_identity.try_emplace(key.ptr(), table->entries.size());
        if (inserted)
            table->entries.push_back(Entry{std::move(key), std::move(info), home_of(row)});
        else
            table->entries[it->second].info = std::move(info);  // one object, two rows: the later pair
    }
    nb::dict functions;
    for (const Entry& e : table->entries) {
        functions[nb::int_(reinterpret_cast<std::uintptr_t>(e.key.ptr()))] =
            nb::make_tuple(e.info.qualified_name, categories.members[static_cast<std::size_t>(e.info.type)]);
    }
    ns["BUILTIN_FUNCTIONS"] = functions;
    nb::list factory_names;
    for (const char* n : kDistFactoryNames) factory_names.append(n);
    ns["DIST_FACTORY_NAMES"] = nb::frozenset(factory_names);
    nb::dict kernels;
    for (const auto& [factory, kernel] : kDistKernelNames) kernels[factory] = kernel;
    ns["_DIST_KERNEL_NAME"] = kernels;
    table->host_namespace = ns;
    return table.release();
}

// Built once and kept for the life of the process (its host objects are never
// released, so nothing runs at interpreter shutdown). Threads that ask while
// another builds it wait for that build.
constinit host::BuiltOnce<BuiltinTable> g_builtin_table{"built-in function table"};

const BuiltinTable& table() { return *g_builtin_table.get(build_builtin_table); }

const char* kernel_name(const std::string& factory) {
    for (const auto& [name, kernel] : kDistKernelNames)
        if (factory == name) return kernel;
    return nullptr;
}

bool is_dist_factory_name(nb::handle name) {
    if (!name.is_valid() || !PyUnicode_Check(name.ptr())) return false;
    const std::string text = host::py_str(name);
    for (const char* n : kDistFactoryNames)
        if (text == n) return true;
    return false;
}

}  // namespace

const char* builtin_type_name(BuiltinType t) { return kTypeNames[static_cast<std::size_t>(t)]; }
const char* builtin_type_value(BuiltinType t) { return kTypeValues[static_cast<std::size_t>(t)]; }

std::optional<BuiltinInfo> detect_builtin(nb::handle obj) {
    const BuiltinTable& t = table();
    if (auto it = t.by_identity.find(obj.ptr()); it != t.by_identity.end()) return t.entries[it->second].info;
    nb::object owner = host::optional_attr(obj, KX_NAME("__self__"));
    if (!owner.is_valid() || !owner.is(t.discrete_dist)) return std::nullopt;
    if (!is_dist_factory_name(host::optional_attr(obj, KX_NAME("__name__")))) return std::nullopt;
    // Read again: the name the kernel is formed from is the one read now.
    nb::object name = host::optional_attr(obj, KX_NAME("__name__"));
    if (!is_dist_factory_name(name)) return std::nullopt;
    const std::string factory = host::py_str(name);
    const char* kernel = kernel_name(factory);
    return BuiltinInfo{"dist." + (kernel != nullptr ? std::string(kernel) : factory), BuiltinType::DIST_FACTORY};
}

std::vector<std::string> builtin_names_of_module(nb::handle module) {
    const BuiltinTable& t = table();
    const std::string module_name = host::str_attr(module, KX_NAME("__name__"));
    // An object of the table counts where its row's module is this module or
    // one of its submodules: a module that merely imports math.sqrt offers no
    // built-in of its own.
    auto offered_here = [&](std::string_view home) {
        return home == module_name ||
               (home.starts_with(module_name) && home.size() > module_name.size() && home[module_name.size()] == '.');
    };
    std::set<std::string> names;
    nb::object ns = host::optional_attr(module, KX_NAME("__dict__"));
    if (!module_name.empty() && ns.is_valid() && PyDict_Check(ns.ptr())) {
        for (auto [key, value] : nb::borrow<nb::dict>(ns)) {
            const auto it = t.by_identity.find(value.ptr());
            if (!PyUnicode_Check(key.ptr()) || it == t.by_identity.end()) continue;
            if (!offered_here(t.entries[it->second].home)) continue;
            std::string name = host::py_str(key);
            if (!name.starts_with("_")) names.insert(std::move(name));
        }
    }
    for (const RowSpec& row : kBuiltinRows) {
        if (module_name != row.module || std::string_view(row.path).find('.') == std::string_view::npos) continue;
        try {
            if (t.by_identity.count(fetch_path(module, row.path).ptr())) names.insert(row.path);
        } catch (nb::python_error& e) {
            if (!host::is_exactly(e, {PyExc_AttributeError})) throw;
        }
    }
    return {names.begin(), names.end()};
}

std::string get_call_bi_name(std::string_view qualified_name) { return "KX!" + std::string(qualified_name); }

nb::object builtin_type_to_py(BuiltinType type) {
    return builtin_type_class().members[static_cast<std::size_t>(type)];
}

std::optional<BuiltinType> builtin_type_from_py(nb::handle member) {
    const BuiltinTypeClass& categories = builtin_type_class();
    for (std::size_t i = 0; i < kBuiltinTypeCount; ++i)
        if (categories.members[i].is(member)) return static_cast<BuiltinType>(i);
    return std::nullopt;
}

void make_builtin_type_class_at_load() { (void)builtin_type_class(); }

nb::dict builtin_table_namespace() { return table().host_namespace; }

}  // namespace kx
