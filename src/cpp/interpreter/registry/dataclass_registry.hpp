// DataclassRegistry: the table of the user's dataclasses. Classes get dense
// indices (the new classes of one add_dataclasses call in ascending order of
// __name__); per class it keeps the canonical name (__name__), qualified names,
// field names, field types (with `compare`), Final flags, validated defaults,
// the const and separate-world marks, the user-written special methods, and the
// cached constness, ordering and equality analyses.
//
// C++ callers: lookups by name accept the canonical name, and where stated a
// qualified name too. Per-index accessors take an index below class_count().
// Registration can call back into Python (annotation evaluation, InterpreterImpl
// classes), so keep indices, never references, across such calls.
#pragma once

#include "interpreter/intake/default_validator.hpp"
#include "interpreter/registry/generated_texts.hpp"
#include "interpreter/registry/name_map.hpp"
#include "interpreter/type_model/types.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kx {

namespace nb = nanobind;

class EnumRegistry;

// Ordering facts of an orderable class: category "int" or "float" and the
// number of leading fields compared.
struct OrderInfo {
    std::string category;
    std::int64_t count = 0;
};

// The user-written __eq__ / __hash__ in the class's own namespace (generated
// ones, compiled from "<string>", do not count); a null object when none.
nb::object user_defined_eq(nb::handle cls);
nb::object user_defined_hash(nb::handle cls);

class DataclassRegistry;

// Types one field annotation (an evaluated annotation object) for the class
// registry, registering the enums and classes it meets. Annotation reading sits
// above the registry, so whoever creates a registry hands it this callback.
using FieldAnnotationTyper = TypeInfo (*)(nb::handle annotation, EnumRegistry* enum_registry,
                                          DataclassRegistry* dataclass_registry);

class DataclassRegistry {
public:
    explicit DataclassRegistry(FieldAnnotationTyper type_field_annotation);
    DataclassRegistry(const DataclassRegistry&) = delete;
    DataclassRegistry& operator=(const DataclassRegistry&) = delete;

    // ---- registration ---------------------------------------------------------
    // Registers the roots and every dataclass their fields reach. Each new class
    // is entered in the tables only after it has passed every rule; a refusal
    // leaves the registry as it was before that class (earlier classes of the
    // batch stay registered). TypeError from discovery, ValueError for a rule.
    void add_dataclasses(const std::vector<nb::object>& root_classes,
                         const std::optional<std::vector<std::string>>& qualified_names = std::nullopt);
    // Registers the implementation class named by an InterpreterImpl marker. While
    // a class's fields are being typed, the registration waits until that class
    // is entered, so that no table is half-filled.
    void add_implementation_class(nb::handle impl);

    // Extra names for evaluating annotations; a real dict the driver may fill.
    nb::dict type_bindings() const { return type_bindings_; }
    void set_type_bindings(nb::dict d) { type_bindings_ = std::move(d); }

    EnumRegistry& enum_registry() const { return *enum_registry_; }
    nb::handle enum_registry_object() const { return enum_registry_obj_; }

    // The texts of the functions generated for the program's classes (its
    // generated equality and hash functions), part of the registry's savepoint.
    GeneratedTexts& generated_texts() { return generated_texts_; }
    const GeneratedTexts& generated_texts() const { return generated_texts_; }

    // ---- lookups (canonical or qualified name) ---------------------------------
    // Class index for a canonical name, else for the first class (registration
    // order) holding the name among its qualified names.
    std::optional<std::size_t> find_class(std::string_view class_name) const;
    // The class object found by find_class; a null object when none.
    nb::object resolve_name_to_type(std::string_view class_name) const;
    bool has_class(std::string_view class_name) const { return find_class(class_name).has_value(); }
    // ValueError "Unknown class '<name>'" when not registered.
    std::size_t get_class_index(std::string_view class_name) const;
    std::string get_qualified_name(std::string_view class_name) const;
    // ValueError also "Field '<f>' not found in class '<c>'".
    std::size_t get_field_index(std::string_view class_name, std::string_view field_name) const;
    // Brings const propagation up to date first (may raise its refusals).
    TypeInfo get_field_type(std::string_view class_name, std::string_view field_name);
    DefaultValue get_field_default(std::string_view class_name, std::string_view field_name) const;

    // ---- lookups (canonical name only) ----------------------------------------
    std::optional<std::size_t> canonical_index(std::string_view class_name) const;
    // ValueError "Class '<name>' is not registered".
    std::vector<std::pair<std::string, TypeInfo>> class_fields(std::string_view class_name) const;
    bool is_world_class(std::string_view class_name) const;

    // ---- lookups by class object (identity) ------------------------------------
    std::optional<std::size_t> index_of(nb::handle cls) const;
    bool has_class_by_type(nb::handle cls) const { return index_of(cls).has_value(); }
    std::size_t get_class_index_by_type(nb::handle cls) const;
    std::string get_canonical_name(nb::handle cls) const;

    // ---- object types ------------------------------------------------------------
    TypeInfo make_object_type(nb::handle cls, std::int64_t list_level = 0, bool can_be_none = false) const;
    static TypeInfo make_special_object_type(std::string_view instance_type, std::int64_t list_level = 0,
                                             bool can_be_none = false);
    TypeInfo infer_storage_type(nb::handle py_type);

    // ---- per-index access (index < class_count()) ------------------------------
    std::size_t class_count() const { return classes_.size(); }
    nb::handle class_at(std::size_t i) const { return classes_.at(i).cls; }
    const std::string& canonical_name_at(std::size_t i) const { return classes_.at(i).canonical_name; }
    const std::vector<std::string>& qualified_names_at(std::size_t i) const {
        return classes_.at(i).qualified_names;
    }
    const std::vector<std::string>& field_names_at(std::size_t i) const { return classes_.at(i).field_names; }
    // Field types as stored (const marks applied only once the const analysis ran;
    // call ensure_constness_finalized() first when that matters).
    const std::vector<TypeInfo>& field_types_at(std::size_t i) const { return classes_.at(i).field_types; }
    const std::vector<bool>& field_finals_at(std::size_t i) const { return classes_.at(i).field_finals; }
    std::optional<std::size_t> field_index_at(std::size_t i, std::string_view field_name) const;
    // The stored DefaultValue object (a Python DefaultValue instance).
    nb::handle field_default_object_at(std::size_t i, std::size_t field) const {
        return classes_.at(i).defaults.at(field);
    }
    const std::vector<nb::object>& field_default_objects_at(std::size_t i) const { return classes_.at(i).defaults; }
    bool is_const_index(std::size_t i) const { return const_indices_.count(i) != 0; }
    bool is_world_index(std::size_t i) const { return world_indices_.count(i) != 0; }
    const std::set<std::size_t>& const_class_indices() const { return const_indices_; }
    const std::set<std::size_t>& world_class_indices() const { return world_indices_; }
    bool has_validated_defaults() const { return has_validated_defaults_; }

    bool user_eq_at(std::size_t i) const { return classes_.at(i).user_eq; }
    bool user_hash_at(std::size_t i) const { return classes_.at(i).user_hash; }
    // The user-written dunders of class `i` among __len__, __getitem__, __setitem__, in check order.
    const std::vector<std::string>& user_dunders_at(std::size_t i) const { return classes_.at(i).user_dunders; }

    // The last equality and ordering analyses, by class index, for the classes they
    // covered (the first eq_results().size() or order_results().size() classes).
    struct EqResult {
        bool eligible = true;
        std::optional<std::string> reason;
        bool reaches_cycle = false;
    };
    struct OrderResult {
        std::optional<OrderInfo> info;
        std::optional<std::string> reason;
    };
    const std::vector<EqResult>& eq_results() const { return eq_results_; }
    const std::vector<OrderResult>& order_results() const { return order_results_; }

    // ---- user-written special methods ------------------------------------------
    bool has_user_eq(std::string_view class_name) const;
    bool has_user_hash(std::string_view class_name) const;
    // `dunder` one of "__len__", "__getitem__", "__setitem__".
    bool has_user_dunder(std::string_view class_name, std::string_view dunder) const;

    // ---- Final fields and bundles (canonical names) ----------------------------
    bool field_is_final(std::string_view class_name, std::string_view field_name) const;
    bool all_fields_final(std::string_view class_name) const;
    bool class_has_final_fields(std::string_view class_name) const;
    bool is_class_bundle(std::string_view class_name);
    std::optional<std::string> bundle_ineligibility_reason(std::string_view class_name);
    bool class_contains_bundle(std::string_view class_name);
    // Why a field type cannot belong to a bundle; none when it can. The category
    // is text so that a record naming an unknown category gets its phrase.
    static std::optional<std::string> bundle_field_reason(std::string_view runtime, std::string_view instance_type,
                                                          std::int64_t list_level);
    static std::optional<std::string> bundle_field_reason(const TypeInfo& ft) {
        return bundle_field_reason(runtime_name(ft.runtime), ft.instance_type, ft.list_level);
    }

    // ---- inheritance and initialiser facts (any class object) ------------------
    static nb::object dataclass_base(nb::handle klass);  // null object when none
    static std::int64_t base_field_count(nb::handle klass);
    static bool class_has_custom_init(nb::handle klass);
    static bool class_has_post_init(nb::handle klass);

    // ---- constness and world scaffold ------------------------------------------
    bool is_class_const(std::string_view class_name);
    std::int64_t scaffold_count(std::string_view class_name);
    bool field_is_deeply_const(const TypeInfo& ft);
    void ensure_constness_finalized();
    void finalize_constness();
    bool constness_finalized() const { return constness_finalized_; }
    // Clearing a flag makes the next query recompute its analysis.
    void set_constness_finalized(bool v) { constness_finalized_ = v; }

    // ---- ordering ----------------------------------------------------------------
    std::optional<OrderInfo> order_info(std::string_view class_name);
    // The ordering rules of one class: (orderable, category, count, reason).
    std::tuple<bool, std::string, std::int64_t, std::string> analyze_orderable(nb::handle cls,
                                                                               const std::string& cname,
                                                                               std::size_t i) const;
    std::optional<std::string> order_ineligibility_reason(std::string_view class_name);
    void ensure_order_info_finalized();
    void compute_order_info();
    bool order_info_finalized() const { return order_finalized_; }
    void set_order_info_finalized(bool v) { order_finalized_ = v; }

    // ---- equality eligibility and reference cycles -----------------------------
    bool is_eq_eligible(std::string_view class_name);
    std::optional<std::string> eq_ineligibility_reason(std::string_view class_name);
    bool eq_reaches_cycle(std::string_view class_name);
    void ensure_eq_eligibility_finalized();
    void compute_eq_eligibility();
    bool eq_eligibility_finalized() const { return eq_finalized_; }
    void set_eq_eligibility_finalized(bool v) { eq_finalized_ = v; }

    // ---- registration gates (also callable on their own) -----------------------
    void validate_inheritance(nb::handle cls, const std::string& canonical_name) const;
    void validate_user_eq(nb::handle cls, const std::string& canonical_name, nb::handle user_eq) const;
    void validate_user_hash(nb::handle cls, const std::string& canonical_name, nb::handle user_hash) const;
    void validate_user_len(nb::handle cls, const std::string& canonical_name, nb::handle user_len) const;
    void validate_user_getitem(nb::handle cls, const std::string& canonical_name, nb::handle user_getitem) const;
    void validate_user_setitem(nb::handle cls, const std::string& canonical_name, nb::handle user_setitem) const;
    // Resolved hints of a method of `cls` (Annotated stripped).
    nb::dict method_hints(nb::handle cls, nb::handle method) const;

    // A request's savepoint. Classes and enums only grow, so they go back by
    // truncation; what a request changes of earlier classes (a qualified name
    // added, constness spread to them, the analyses made again) is kept on a
    // trail while a savepoint is open, with the value it replaced.
    struct Savepoint {
        std::size_t classes = 0;
        std::size_t enums = 0;
        std::size_t trail = 0;
        std::size_t generated_texts = 0;
        bool has_validated_defaults = false;
        bool constness_finalized = false;
        bool eq_finalized = false;
        bool order_finalized = false;
    };
    Savepoint mark();
    // Forgets every class and enum registered since `savepoint` and puts back
    // what was changed, newest first. Runs no host code beyond freeing what it drops.
    void undo_to(const Savepoint& savepoint) noexcept;
    // Keeps what was done since `savepoint`; the trail is dropped with the last open one.
    void release(const Savepoint& savepoint) noexcept;

    // Garbage-collector support: visit / drop every Python object held.
    int traverse(visitproc visit, void* arg) const;
    void clear_references();

    // The stored dict of one field type (the same object on every call).
    nb::object py_field_type(std::size_t i, std::size_t field) const;

private:
    struct ClassEntry {
        nb::object cls;
        std::string canonical_name;
        std::vector<std::string> qualified_names;
        std::vector<std::string> field_names;
        NameMap<std::size_t> field_to_index;
        std::vector<TypeInfo> field_types;
        std::vector<bool> field_finals;
        std::vector<nb::object> defaults;  // Python DefaultValue objects
        bool user_eq = false;
        bool user_hash = false;
        std::vector<std::string> user_dunders;  // in check order
        // Host dicts of the field types, made on first request and dropped when
        // the const analysis replaces a record.
        mutable std::vector<nb::object> field_type_objs;
    };

    // Runs every rule on one new class and builds its entry; nothing is stored
    // in the class tables (enums met while typing fields are registered).
    ClassEntry prepare_class(nb::handle cls, bool& is_const, bool& is_world);
    // ValueError when another class of that __name__ is registered.
    void check_name_is_free(nb::handle cls, const std::string& canonical_name) const;
    void commit_class(ClassEntry entry, std::optional<std::string> qualified_name, bool is_const,
                      bool is_world);
    // Names visible to annotations of `cls`: its module, the classes of the
    // batches under registration, the registered classes, then _type_bindings.
    nb::dict annotation_namespace(nb::handle cls) const;
    // (globals, locals) of a method's hint resolution.
    std::pair<nb::dict, nb::dict> hint_namespaces(nb::handle cls) const;
    std::pair<std::size_t, std::size_t> field_position(std::string_view class_name,
                                                       std::string_view field_name) const;

    nb::dict type_bindings_;
    std::vector<ClassEntry> classes_;
    std::unordered_map<PyObject*, std::size_t> class_to_index_;
    NameMap<std::size_t> name_to_index_;
    std::set<std::size_t> const_indices_;
    std::set<std::size_t> world_indices_;
    bool has_validated_defaults_ = false;

    bool constness_finalized_ = false;
    bool eq_finalized_ = false;
    bool order_finalized_ = false;
    std::vector<EqResult> eq_results_;        // by class index, for the classes analysed
    std::vector<OrderResult> order_results_;  // by class index, for the classes analysed

    // Batches whose registration is under way (innermost last), and the
    // implementation classes waiting for the class being typed.
    std::vector<const std::vector<nb::object>*> batch_stack_;
    std::vector<nb::object>* pending_impls_ = nullptr;

    // What requests changed of earlier classes, while a savepoint is open.
    struct Change {
        enum class Kind : std::uint8_t { QualifiedName, MadeConst, FieldType, EqResults, OrderResults };
        explicit Change(Kind k, std::size_t i = 0) : kind(k), index(i) {}
        Kind kind;
        std::size_t index = 0;  // the class
        std::size_t field = 0;  // FieldType: the field
        TypeInfo field_type;    // FieldType: as it was
        nb::object field_type_obj;
        std::vector<EqResult> eq_results;        // EqResults: as they were
        std::vector<OrderResult> order_results;  // OrderResults: as they were
    };
    std::vector<Change> trail_;
    std::size_t open_savepoints_ = 0;
    void record(Change change) {
        if (open_savepoints_ > 0) trail_.push_back(std::move(change));
    }

    GeneratedTexts generated_texts_;

    nb::object enum_registry_obj_;
    EnumRegistry* enum_registry_ = nullptr;
    FieldAnnotationTyper type_field_annotation_ = nullptr;
};

// The core's class registry behind a host object; TypeError for anything else.
const DataclassRegistry& class_registry_of(nb::handle registry);

}  // namespace kx
