// The program-wide table of functions: dense indices (the func_index of CALL),
// a registered-name map, base-name resolution, overload templates and the
// compiled results. Host-visible fields are the registry's own list and dict
// objects; the compile chain reads signatures as C++ values.
#pragma once

#include "host/function_reader.hpp"
#include "host/host.hpp"
#include "interpreter/intake/default_validator.hpp"
#include "interpreter/registry/name_map.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// A function's signature: one input per parameter (a method's receiver first),
// the returned types, and one validated default per parameter.
struct FunctionSignature {
    std::vector<TypeInfo> inputs;
    std::vector<TypeInfo> outputs;
    std::vector<DefaultValue> validated_defaults;
};

// Boundary form {"inputs", "outputs", "validated_defaults"}, defaults as the
// host's DefaultValue records.
FunctionSignature signature_from_py(nb::handle signature);
nb::dict signature_to_py(const FunctionSignature& signature);

// The items stored per function, in the order of the registry's getters.
enum class FunctionItem : std::uint8_t {
    Signature,
    Instructions,
    GuaranteesReturn,
    Ast,
    TempTypes,
    SourceCode,
    Filename,
    Object,
    ParamNames,
};

// A compiled result the core keeps in its own form until the host reads it:
// the host object is made on the first read and kept from then on.
class DeferredHostValue {
public:
    virtual ~DeferredHostValue() = default;
    virtual nb::object to_py() const = 0;
    // Sizes the C++ value to what it holds, once nothing is added to it any more.
    virtual void compact() const {}
};

class FunctionRegistry {
public:
    FunctionRegistry();

    // Registration; a name registered already is left as it is.
    void add_function(std::string_view func_name, nb::handle func_obj, nb::handle func_ast,
                      nb::handle source_lines, nb::handle filename, nb::handle signature,
                      nb::handle param_names);
    void add_function(std::string_view func_name, nb::handle func_obj, nb::handle func_ast,
                      nb::handle source_lines, nb::handle filename, const FunctionSignature& signature,
                      const std::vector<std::string>& param_names);

    // Registers a plain function under one name per combination of the members
    // of its union-typed parameters (the base name mangled with the variant's
    // parameter types), in the order of the combinations, the last parameter's
    // members varying fastest; a signature with a union parameter also becomes
    // the base name's template. Returns each variant's name and whether it was
    // registered already (then it is left as it was). A definition whose
    // statements are still to be read is read when its tree is first asked for.
    std::vector<std::pair<std::string, bool>> add_variants(std::string_view base_name, nb::handle func_obj,
                                                           nb::handle func_ast, nb::handle source_lines,
                                                           nb::handle filename, const FunctionSignature& signature,
                                                           const std::vector<std::string>& param_names,
                                                           std::shared_ptr<host::DeferredBody> deferred_body = nullptr);

    // The union-bearing signature of an overloaded base name (replaces an earlier one).
    void register_template(std::string_view base_name, nb::handle signature);
    void register_template(std::string_view base_name, const FunctionSignature& signature);

    // Resolution: a registered name resolves to itself; otherwise a base name
    // resolves while exactly one variant of it is registered.
    std::optional<std::int64_t> function_index(std::string_view func_name) const;
    std::optional<std::string> resolve_name(std::string_view func_name) const;
    bool has_function(std::string_view func_name) const { return function_index(func_name).has_value(); }
    std::vector<std::string> variants_of(std::string_view base_name) const;

    std::int64_t size() const { return static_cast<std::int64_t>(names_.size()); }
    const std::string& name_at(std::int64_t index) const;

    // Signatures as C++ values (converted from the stored record on first use and
    // kept); null when the name does not resolve or the base has no template.
    std::shared_ptr<const FunctionSignature> signature(std::string_view func_name) const;
    std::shared_ptr<const FunctionSignature> signature_at(std::int64_t index) const;
    // The C++ value of the signature at `index` when it has been read already, else null.
    std::shared_ptr<const FunctionSignature> read_signature_at(std::int64_t index) const;
    std::shared_ptr<const FunctionSignature> template_of(std::string_view base_name) const;
    std::vector<std::string> param_names_at(std::int64_t index) const;
    bool guarantees_return_at(std::int64_t index) const;

    // Stored host objects: the object itself, or None when the name does not resolve.
    nb::object get(FunctionItem item, std::string_view func_name) const;
    nb::object item_at(FunctionItem item, std::int64_t index) const;
    nb::object get_template(std::string_view base_name) const;

    // Stores a compiled result. Temp types are a TempTypeSequence (stored as
    // it is) or a mapping from temp number to TempInfo with keys 0..n-1; they
    // are checked before anything is stored.
    void set_instructions(std::string_view func_name, nb::handle instructions, nb::handle temp_types);
    void set_instructions(std::string_view func_name, nb::handle instructions,
                          const std::vector<TempInfo>& temp_types);
    // Stores a result compiled by the core: the host's block structure and
    // temp types are made from it when first read (temps 0..n-1 are checked
    // by the caller, as set_instructions checks a host mapping).
    void set_compiled(std::string_view func_name, std::shared_ptr<const DeferredHostValue> instructions,
                      std::shared_ptr<const DeferredHostValue> temp_types, bool guarantees_return);
    // Sizes the compiled functions stored since the last call to what they
    // hold. A request calls it once its functions are compiled: done while
    // functions compile, the moves and frees it makes would leave the
    // allocator's free memory scattered under the compiles that follow.
    void compact_compiled();
    // Reads the statements of every definition still waiting for them. A
    // request calls it before it returns, so that a text that no longer
    // reads is refused by the request that registered it.
    void read_deferred_bodies() const;
    // The refusal of set_instructions for a name that does not resolve.
    static std::string unregistered_message(std::string_view func_name);

    std::vector<std::string> list_registered_functions() const;
    std::vector<std::string> list_base_names() const;
    // (registered name, index) pairs in index order.
    std::vector<std::pair<std::string, std::int64_t>> in_order() const;

    // Documented host-visible fields (the registry's own objects). The two name
    // maps are made on their first read and kept up to date from then on.
    nb::dict base_to_variants_py() const;
    const nb::dict& base_templates_py() const { return base_templates_py_; }
    nb::dict name_to_index_py() const;
    const nb::list& list_field(FunctionItem item) const;

    // A request's savepoint. Functions only grow, so most of the table goes
    // back by truncation; what a request changes of earlier functions (a
    // compiled result, a template) is kept on a trail while a savepoint is
    // open, with the value it replaced.
    struct Savepoint {
        std::size_t functions = 0;
        std::size_t bases = 0;
        std::size_t trail = 0;
    };
    Savepoint mark();
    // Forgets every function registered since `savepoint` and puts back what
    // was replaced, newest first. Runs no host code beyond freeing what it drops.
    void undo_to(const Savepoint& savepoint) noexcept;
    // Keeps what was done since `savepoint`; the trail is dropped with the last open one.
    void release(const Savepoint& savepoint) noexcept;

    // Garbage-collector support: visit / drop every held host object.
    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    // Makes the host record of a signature registered as a C++ value (one
    // function's, or all of them).
    void materialize_signature_at(std::size_t index) const;
    void materialize_signatures() const;
    // Makes the host objects of deferred results (one function's, or all of them).
    void materialize_at(std::size_t index) const;
    void materialize_all() const;
    // One of the documented lists as stored, deferred entries not yet made.
    const nb::list& stored_list(FunctionItem item) const;

    void store_compiled(std::int64_t index, nb::handle instructions, nb::handle sequence);

    std::vector<std::string> names_;
    NameIndex name_index_;
    // Base names in the order of their first registration, each with the
    // indices of its registered variants.
    std::vector<std::string> bases_;
    NameIndex base_index_;
    std::vector<std::vector<std::int64_t>> base_variants_;
    mutable std::vector<std::shared_ptr<const FunctionSignature>> signature_cache_;
    struct Template {
        nb::object record;
        mutable std::shared_ptr<const FunctionSignature> value;
    };
    NameMap<Template> templates_;

    mutable nb::object base_to_variants_py_;  // null until first read
    nb::dict base_templates_py_;
    nb::list function_asts_;
    nb::list function_instructions_;
    nb::list function_param_names_;
    nb::list function_signatures_;
    nb::list function_temp_types_;
    nb::list function_source_code_;
    nb::list function_filenames_;
    nb::list function_objects_;
    mutable nb::object name_to_index_py_;  // null until first read
    nb::list function_guarantees_return_;
    // Per function: compiled results not yet made into host objects (null once made).
    struct Deferred {
        std::shared_ptr<const DeferredHostValue> instructions;
        std::shared_ptr<const DeferredHostValue> temp_types;
    };
    mutable std::vector<Deferred> deferred_;
    std::vector<std::size_t> uncompacted_;  // functions stored since the last compact_compiled
    // Per function: whether its signature record is still to be made from the
    // C++ value in signature_cache_ (None stands in the host's list until then).
    mutable std::vector<bool> signature_pending_;
    mutable std::size_t signature_pending_count_ = 0;
    mutable std::size_t deferred_count_ = 0;
    // Per function: the definition whose statements are still to be read
    // (null once read, or when it came whole); the tree is completed before
    // the host or the compiler is given it. Variants of one function share one.
    mutable std::vector<std::shared_ptr<host::DeferredBody>> deferred_bodies_;
    mutable std::size_t deferred_body_count_ = 0;
    mutable std::size_t deferred_body_from_ = 0;  // no definition before it waits for its statements
    void read_deferred_body_at(std::size_t index) const;
    // What requests changed of earlier entries, while a savepoint is open.
    struct Change {
        enum class Kind : std::uint8_t { Template, Compiled };
        explicit Change(Kind k) : kind(k) {}
        Kind kind;
        std::string base;                  // Template: its base name
        std::optional<Template> template_;  // Template: the one replaced, if any
        nb::object template_record;        // Template: its record in base_templates_py_, if any
        std::size_t index = 0;             // Compiled: the function
        nb::object instructions, temp_types, guarantees_return;  // Compiled: as stored before
        Deferred deferred;                 // Compiled: the deferred result before
    };
    std::vector<Change> trail_;
    std::vector<std::size_t> savepoint_floors_;  // the functions held when each open savepoint was taken
    void close_savepoint() noexcept;
    void undo_change(Change& change, std::size_t functions) noexcept;
    void forget_function(std::size_t index) noexcept;
    // The index of the registered name found last (its name is names_ at that
    // index): the driver and a body's compilation ask about one function
    // several times in a row. Registered names never change their index, so
    // only exact names are remembered.
    mutable std::int64_t last_found_ = -1;
};

}  // namespace kx
