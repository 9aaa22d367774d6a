// Generated equality: `==`/`!=` between objects of one user dataclass (and
// between flat or nested lists of them) become calls of Morvel functions that
// this module writes as source text, executes into a synthetic module of the
// program's class registry and hands to the driver's `register_function`, so
// that they are registered and compiled like user code.
//
// The pieces shared with generated hashing live here too: the classification
// of a type (operand kind, nested-list spec), the classes a chain reaches, the
// name checks, the synthetic modules and the materialise-then-register run.
#pragma once

#include "host/host.hpp"
#include "interpreter/registry/class_questions.hpp"
#include "interpreter/registry/generated_texts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

class ControlFlowContext;
struct TypeInfo;

// ---- name prefixes of the generated equality functions --------------------------------------
inline constexpr const char* kEqPrefix = "_kx_eq__";
inline constexpr const char* kEqBodyPrefix = "_kx_eq_body__";
inline constexpr const char* kListEqPrefix = "_kx_eq_list__";
inline constexpr const char* kListEqOptPrefix = "_kx_eq_list_opt__";

// Whether a registered (or base) function name is that of a generated equality or hash function.
inline bool is_generated_function_name(std::string_view name) {
    return name.rfind("_kx_eq", 0) == 0 || name.rfind("_kx_hash", 0) == 0;
}

// ---- what generated code reads of a type record ---------------------------------------------
// A type record read with the defaults of generated code: absent keys give the
// empty runtime and instance type, level 0, not noneable, compared.
struct TypeShape {
    std::string runtime;
    std::string instance_type;
    std::int64_t list_level = 0;
    bool can_be_none = false;
    bool compare = true;
};
TypeShape shape_from_record(nb::handle type_info);
// An integer argument (a level, a temp) from the host; a ValueError naming `what` otherwise.
std::int64_t int_argument(nb::handle v, const char* what);
TypeShape shape_from_type(const TypeInfo& type);

enum class EqOperandKind : std::uint8_t { None, Obj, ObjList };
struct OperandClass {
    EqOperandKind kind = EqOperandKind::None;
    std::string class_name;  // empty without a kind
    bool none_flag = false;  // the value (or each list element) may be None
};
OperandClass operand_kind(const TypeShape& t);

// A list of level 2 or more of Int, Bool, Float or one user class.
struct NestedListSpec {
    std::string elem_name;                  // "int", "bool", "float" or the class name
    std::int64_t level = 0;
    bool elem_nullable = false;
    std::optional<std::string> elem_class;  // the class name for object elements
    bool operator==(const NestedListSpec&) const = default;
};
std::optional<NestedListSpec> nested_list_spec(const TypeShape& t);

// ---- what generated code asks of the class registry (through ClassQuestions) -----------------
// The fields of a class as generated code reads them: (field name, shape) in
// declaration order; ValueError "Class '<C>' is not registered" otherwise.
std::vector<std::pair<std::string, TypeShape>> field_shapes(const ClassQuestions& registry, const std::string& cls);
// A dataclass declared eq=False without a user __eq__: `==` is identity in CPython.
bool compares_by_identity(const ClassQuestions& registry, const std::string& cls);
// The questions of a registry handed over by the host: the core's own registry
// directly, any other object through its methods.
ClassQuestions questions_of(nb::handle registry);

// Every class the equality or hash function of `root` reaches through compared
// fields, `root` first, in the order the chains give them their functions. With
// `skip_identity`, classes that compare by identity (other than the root) are
// neither listed nor walked: equality never looks into them.
std::vector<std::string> reachable_classes(const std::string& root, const ClassQuestions& registry,
                                           bool skip_identity = false);

// Names that enter generated text must be identifiers and not keywords; a
// ValueError naming the class (or the field) and the rule otherwise.
void check_class_name(const std::string& cls);
void check_field_name(const std::string& cls, const std::string& field);
// The level of a list helper: `lowest` or more, and no deeper than any annotation
// can nest; a ValueError otherwise.
void check_helper_level(std::int64_t level, std::int64_t lowest);
// The element name of a nested-list helper: "int", "bool", "float" or a class name.
void check_element_name(const std::string& elem_name);

// ---- names and texts of the equality functions -----------------------------------------------
std::string eq_list_base_name(const std::string& cls, bool elem_nullable);
std::string eq_nested_list_base_name(const std::string& elem_name, std::int64_t level, bool elem_nullable);
std::string build_class_eq_source(const std::string& cname, const ClassQuestions& registry,
                                  const std::optional<std::string>& def_name = std::nullopt);
std::string build_eq_user_delegator_source(const std::string& cname, bool guarded);
std::string build_eq_guard_wrapper_source(const std::string& cname);
std::string build_list_eq_source(const std::string& cname, bool elem_nullable);
std::string build_nested_list_eq_source(const std::string& elem_name, std::int64_t level, bool elem_nullable);

// ---- synthetic modules -----------------------------------------------------------------------
enum class GeneratedKind : std::uint8_t { Eq, Hash };
// The synthetic module of `registry` for equality or hashing, created on first use.
nb::object generated_module_for(nb::handle registry, GeneratedKind kind);

// A request's savepoint of a program's generated modules: per kind, the number
// of names its namespace held, or -1 when the module was not made yet. Names
// are only added to a namespace while a request runs, so those added since
// are its last ones.
struct GeneratedModulesSavepoint {
    Py_ssize_t names[2] = {-1, -1};  // equality, hashing
};
GeneratedModulesSavepoint mark_generated_modules(nb::handle registry) noexcept;
// Removes what was added since `savepoint`: the names bound into a module, or
// a module made since (from the registry and the host's module table). Runs
// no host code beyond freeing what it drops.
void undo_generated_modules(nb::handle registry, const GeneratedModulesSavepoint& savepoint) noexcept;
// Takes the registry's generated modules out of the host's module table. A
// module is entered there while a request runs, for the readers of the source
// of the functions it holds; left there, it would keep the model's classes,
// and through them the program, alive.
void leave_module_table(nb::handle registry) noexcept;
// Files `source` in the line cache and executes it into `mod`; returns what it bound under `name`.
nb::object materialize(const std::string& source, const std::string& name, nb::handle mod);

// One request for generated functions: binds classes and executes texts into the
// synthetic module, queues what it executed, registers the queue in order, and on
// failure removes again what it bound and did not register.
class GeneratedRun {
public:
    // With `texts`, the text of each function made is kept there (and
    // forgotten again with what the run removes).
    GeneratedRun(nb::object mod, nb::handle function_registry, nb::handle register_function,
                 GeneratedTexts* texts = nullptr);
    GeneratedRun(const GeneratedRun&) = delete;
    GeneratedRun& operator=(const GeneratedRun&) = delete;

    // Binds every class of `order` under its name unless the name is bound already.
    void bind_classes(const std::vector<std::string>& order, const ClassQuestions& registry);
    // Whether a function of that name exists in the module or the function registry.
    bool exists(const std::string& name) const;
    // Executes and queues `source` unless `name` exists already.
    void add(const std::string& name, const std::string& source);
    // Registers everything queued, in queue order.
    void register_pending();
    // Executes, queues and at once registers (list entry points).
    void add_and_register(const std::string& name, const std::string& source);
    // Removes from the module the names this run bound and did not register,
    // and forgets the texts of the functions it did not register.
    void roll_back() noexcept;
    const nb::object& module() const { return mod_; }

private:
    nb::object mod_;
    nb::handle function_registry_;
    nb::handle register_function_;
    std::vector<std::pair<std::string, nb::object>> pending_;
    std::vector<std::string> bound_classes_;
    std::vector<std::string> bound_functions_;  // not yet registered
    GeneratedTexts* texts_;
    bool registered_any_ = false;
};

// The run of one chain for the context: the program's module of `kind`, its
// function registry and its register_function callback (which must be present),
// and the class registry's table of generated texts when it is the core's own.
// `refusal` is the message raised at `node` (laid out with its source context) without one.
GeneratedRun make_generated_run(GeneratedKind kind, ControlFlowContext& ctx, nb::handle node,
                                const std::string& refusal);

// ---- the equality chain ------------------------------------------------------------------------
// Both raise a ValueError met while the chain's functions are made and
// registered (one of a subclass too, a renderer's refusal, the driver's
// registration, the model's code) as a new refusal of the comparison, with the
// caught error as its cause; a handler's exception that the front end passed
// through, and any other exception, goes on as itself.
std::string ensure_eq_functions(const std::string& class_name, ControlFlowContext& ctx, nb::handle node,
                                std::optional<bool> want_list);
std::string ensure_eq_nested_list_fn(const NestedListSpec& nested, ControlFlowContext& ctx, nb::handle node);

// ---- lowering of == and != ----------------------------------------------------------------------
// The list of the comparison's Bool result temp, or nullopt for the generic comparison.
std::optional<std::vector<std::int64_t>> compile_object_equality(nb::handle node, nb::handle op,
                                                                 std::int64_t left_temp, std::int64_t right_temp,
                                                                 const TypeInfo& left_type,
                                                                 const TypeInfo& right_type,
                                                                 ControlFlowContext& ctx);

// A `CALL` of a registered generated function (base name) with `args`; returns its result temps.
std::vector<std::int64_t> emit_generated_call(const std::string& base_name, const std::vector<std::int64_t>& args,
                                              nb::handle node, ControlFlowContext& ctx);

// Whether objects of the registered class `cls` compare by value with `==`
// (a user `__eq__`, or a dataclass whose generated `__eq__` is on).
bool compares_by_value(const std::string& cls, ControlFlowContext& ctx);

}  // namespace kx
