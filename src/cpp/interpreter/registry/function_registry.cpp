/*
 * Keeps function data in parallel tables in which one number, given at registration, selects a
 * function's name, signature, syntax tree, instructions and return flag. Full names and base names
 * are found through indexes over names_ and bases_. Host objects for signatures, instructions and
 * temp types, and function bodies too, may stay pending until first read; counters let readers
 * skip the search when nothing waits. mark opens a savepoint, undo_to cuts the tables back to it
 * and replays trail_ backwards, and release keeps the changes. Savepoints nest and must be closed
 * innermost first.
 */
#include "interpreter/registry/function_registry.hpp"
#include "interpreter/intake/ast_extraction.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "interpreter/diagnostics/error_helpers.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"

#include "host/type_convert.hpp"
#include "interpreter/type_model/type_mangling.hpp"

#include <algorithm>

namespace kx {

namespace {

using host::str_of;

}  // namespace

// Reads the host's signature record into the native form, the reverse of signature_to_py. The
// has_default flag is kept apart from the value, so a default of None differs from no default.
FunctionSignature signature_from_py(nb::handle signature) {
    FunctionSignature s;
    s.inputs = host::type_list_from_py(host::get_item(signature, KX_NAME("inputs")));
    s.outputs = host::type_list_from_py(host::get_item(signature, KX_NAME("outputs")));
    for (nb::handle d : host::get_item(signature, KX_NAME("validated_defaults")))
        s.validated_defaults.push_back(DefaultValue{host::truthy(d.attr(KX_NAME("has_default"))), d.attr(KX_NAME("value"))});
    return s;
}

// Makes a fresh dict on each call, so a caller that stores it, such as register_template or
// materialize_signature_at, shares it with no other record.
nb::dict signature_to_py(const FunctionSignature& signature) {
    nb::dict d;
    d[KX_NAME("inputs")] = host::type_list_to_py(signature.inputs);
    d[KX_NAME("outputs")] = host::type_list_to_py(signature.outputs);
    nb::list defaults;
    for (const DefaultValue& p : signature.validated_defaults) defaults.append(nb::cast(p));
    d[KX_NAME("validated_defaults")] = defaults;
    return d;
}

FunctionRegistry::FunctionRegistry() = default;

// Gives the function the next free index and appends one entry to each per-function table, so that
// index i means the same function in all of them. A name already present changes nothing: the
// first registration stands, whatever the new arguments are.
void FunctionRegistry::add_function(std::string_view func_name, nb::handle func_obj, nb::handle func_ast,
                                    nb::handle source_lines, nb::handle filename, nb::handle signature,
                                    nb::handle param_names) {
    if (name_index_.find(func_name, names_)) return;
    const auto index = static_cast<std::int64_t>(names_.size());
    const std::string_view base = base_of(func_name);
    // Looked up before anything is appended; the result decides further down whether the function
    // joins a known base or opens a new one.
    const std::optional<std::int64_t> base_at = base_index_.find(base, bases_);
    // Host-visible state first: any failure below leaves the C++ maps untouched.
    function_asts_.append(func_ast);
    function_source_code_.append(source_lines);
    function_filenames_.append(filename);
    function_objects_.append(func_obj);
    function_param_names_.append(param_names);
    function_signatures_.append(signature);
    // The two dicts exist only after name_to_index_py or base_to_variants_py was first called.
    // Until then there is nothing to keep in step, as that first call builds them from the C++
    // tables.
    if (name_to_index_py_.is_valid() || base_to_variants_py_.is_valid()) {
        nb::str py_name = str_of(func_name);
        if (name_to_index_py_.is_valid()) nb::borrow<nb::dict>(name_to_index_py_)[py_name] = index;
        if (base_to_variants_py_.is_valid()) {
            nb::dict by_base = nb::borrow<nb::dict>(base_to_variants_py_);
            nb::str py_base = str_of(base);
            // A null result means either an absent key or a raised error, and only PyErr_Occurred
            // tells them apart. The reference is borrowed, so the list is wrapped with borrow
            // below.
            PyObject* variants = PyDict_GetItemWithError(by_base.ptr(), py_base.ptr());
            if (!variants && PyErr_Occurred()) throw nb::python_error();
            if (variants) {
                nb::borrow<nb::list>(variants).append(py_name);
            } else {
                nb::list fresh;
                fresh.append(py_name);
                by_base[py_base] = fresh;
            }
        }
    }
    // Placeholders until store_compiled runs: they keep these lists as long as the others, and a
    // function not yet compiled reads as one that guarantees its return.
    function_instructions_.append(nb::none());
    function_temp_types_.append(nb::none());
    function_guarantees_return_.append(nb::bool_(true));

    // The string goes into names_ before the index insert, which is given only the position and
    // the table. The same order holds for bases_ and base_index_ below.
    names_.emplace_back(func_name);
    name_index_.insert(index, names_);
    if (base_at) {
        base_variants_[static_cast<std::size_t>(*base_at)].push_back(index);
    } else {
        bases_.emplace_back(base);
        base_index_.insert(static_cast<std::int64_t>(bases_.size() - 1), bases_);
        base_variants_.push_back({index});
    }
    // A null cache entry means that signature_at still has to convert the host record; the
    // overload that takes a native signature fills the entry right after this call.
    signature_cache_.emplace_back();
    deferred_.emplace_back();
    signature_pending_.push_back(false);
    deferred_bodies_.emplace_back();
}

// Built on the first call and handed out as the same dict afterwards. add_function and
// forget_function edit it in place, so whoever holds the dict sees later registrations and undos.
nb::dict FunctionRegistry::name_to_index_py() const {
    if (!name_to_index_py_.is_valid()) {
        nb::dict d;
        for (std::size_t i = 0; i < names_.size(); ++i) d[str_of(names_[i])] = static_cast<std::int64_t>(i);
        name_to_index_py_ = std::move(d);
    }
    return nb::borrow<nb::dict>(name_to_index_py_);
}

// Follows the scheme of name_to_index_py. The variants of a base stand in registration order,
// which forget_function relies on when it takes off the last one.
nb::dict FunctionRegistry::base_to_variants_py() const {
    if (!base_to_variants_py_.is_valid()) {
        nb::dict d;
        for (std::size_t b = 0; b < bases_.size(); ++b) {
            nb::list variants;
            for (const std::int64_t i : base_variants_[b]) variants.append(str_of(names_[static_cast<std::size_t>(i)]));
            d[str_of(bases_[b])] = variants;
        }
        base_to_variants_py_ = std::move(d);
    }
    return nb::borrow<nb::dict>(base_to_variants_py_);
}

void FunctionRegistry::add_function(std::string_view func_name, nb::handle func_obj, nb::handle func_ast,
                                    nb::handle source_lines, nb::handle filename,
                                    const FunctionSignature& signature,
                                    const std::vector<std::string>& param_names) {
    // Checked here as well as in the call below: if that call returned early, the back() writes
    // would overwrite the signature of an unrelated function, the last one registered.
    if (name_index_.find(func_name, names_)) return;
    nb::list names;
    for (const auto& p : param_names) names.append(str_of(p));
    // The host's record of the signature is made when the host first reads it.
    add_function(func_name, func_obj, func_ast, source_lines, filename, nb::none(), names);
    // C++ readers can use the native signature at once, while the None in the host list stays
    // until materialize_signature_at replaces it.
    signature_cache_.back() = std::make_shared<const FunctionSignature>(signature);
    signature_pending_.back() = true;
    ++signature_pending_count_;
}

// Registers one function per combination of union members and reports each mangled name with
// whether it was registered before. Inputs (A|B, C|D) give four variants in the order AC, AD, BC,
// BD; a signature without unions, or without parameters, gives exactly one. The variants share the
// function object, syntax tree and source.
std::vector<std::pair<std::string, bool>> FunctionRegistry::add_variants(
    std::string_view base_name, nb::handle func_obj, nb::handle func_ast, nb::handle source_lines,
    nb::handle filename, const FunctionSignature& signature, const std::vector<std::string>& param_names,
    std::shared_ptr<host::DeferredBody> deferred_body) {
    std::vector<std::vector<TypeInfo>> choices;
    bool has_union = false;
    for (const TypeInfo& t : signature.inputs) {
        if (t.runtime == Runtime::Union) {
            has_union = true;
            // An absent member list counts as a union without members, for which the function
            // returns before any variant is registered; the template is stored by then.
            choices.push_back(t.union_members ? *t.union_members : std::vector<TypeInfo>{});
        } else {
            choices.push_back({t});
        }
    }
    // Only a signature with a union becomes a template: it keeps the declared form, which the
    // single variants no longer show.
    if (has_union) register_template(base_name, signature);
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& c : choices)
        if (c.empty()) return out;  // a union of no members: no combination at all
    // at[i] is the member now chosen for parameter i, so the vector works like an odometer with
    // one digit per parameter.
    std::vector<std::size_t> at(choices.size(), 0);
    // A full copy, so outputs and defaults carry over unchanged while each round replaces just the
    // inputs.
    FunctionSignature variant = signature;
    while (true) {
        for (std::size_t i = 0; i < choices.size(); ++i) variant.inputs[i] = choices[i][at[i]];
        std::string name = mangle(base_name, variant.inputs);
        // resolve_name also answers a base name that has one variant, so a hit counts as
        // registered only when it returns this very name.
        const auto existing = resolve_name(name);
        const bool registered = existing && *existing == name;
        if (!registered) {
            const std::size_t before = names_.size();
            add_function(name, func_obj, func_ast, source_lines, filename, variant, param_names);
            // The body is attached only if the call really added an entry, since back() would
            // otherwise be another function's slot.
            if (deferred_body && !deferred_body->is_read() && names_.size() > before) {
                deferred_bodies_.back() = deferred_body;
                // deferred_body_from_ has to stay at or below the lowest waiting index. With
                // nothing waiting it jumps to the new function; otherwise it only moves down.
                if (deferred_body_count_++ == 0 || names_.size() - 1 < deferred_body_from_)
                    deferred_body_from_ = names_.size() - 1;
            }
        }
        out.emplace_back(std::move(name), registered);
        // The next combination: the last parameter's members vary fastest.
        std::size_t i = choices.size();
        while (i > 0 && ++at[i - 1] == choices[i - 1].size()) at[--i] = 0;
        // With two members each, {0,1} wraps the last digit and carries to {1,0}, leaving i at 1.
        // From {1,1} both digits wrap, i reaches 0 and the combinations are used up. Without
        // parameters i starts at 0, so the single round ends here.
        if (i == 0) break;
    }
    return out;
}

// Under an open savepoint the earlier state goes onto trail_ before either table is written, so
// that undo_change can put it back. A template already stored for the base is replaced.
void FunctionRegistry::register_template(std::string_view base_name, nb::handle signature) {
    if (!savepoint_floors_.empty()) {
        Change change(Change::Kind::Template);
        change.base = std::string(base_name);
        if (auto it = templates_.find(base_name); it != templates_.end()) change.template_ = it->second;
        nb::str key = str_of(base_name);
        // The dict entry is saved apart from the C++ one. If the key was absent, template_record
        // stays invalid, which tells undo_change to delete the key instead of restoring it.
        PyObject* record = PyDict_GetItemWithError(base_templates_py_.ptr(), key.ptr());
        if (!record && PyErr_Occurred()) throw nb::python_error();
        if (record) change.template_record = nb::borrow(record);
        trail_.push_back(std::move(change));
    }
    base_templates_py_[str_of(base_name)] = signature;
    // The null value marks the native form as not yet read, and also discards the one of a
    // template replaced here.
    templates_[std::string(base_name)] = Template{nb::borrow(signature), nullptr};
}

void FunctionRegistry::register_template(std::string_view base_name, const FunctionSignature& signature) {
    register_template(base_name, signature_to_py(signature));
    // The native form is at hand, so it fills the null just written and template_of need not parse
    // the record.
    templates_[std::string(base_name)].value = std::make_shared<const FunctionSignature>(signature);
}

// Tries the last exact hit, then the full name, then the base name. A base name answers only while
// it has exactly one variant; with two it is ambiguous and gives nullopt, so it can stop resolving
// after a further registration.
std::optional<std::int64_t> FunctionRegistry::function_index(std::string_view func_name) const {
    // last_found_ is only a hint: the name at that index is compared again, so another query falls
    // through. It must go back to -1 wherever names_ shrinks, or this read could pass the end.
    if (last_found_ >= 0 && names_[static_cast<std::size_t>(last_found_)] == func_name) return last_found_;
    if (auto found = name_index_.find(func_name, names_)) {
        last_found_ = *found;
        return found;
    }
    if (auto base = base_index_.find(func_name, bases_)) {
        const auto& variants = base_variants_[static_cast<std::size_t>(*base)];
        // Not remembered in last_found_, because the name stored at that index differs from the
        // one asked for.
        if (variants.size() == 1) return variants.front();
    }
    return std::nullopt;
}

std::optional<std::string> FunctionRegistry::resolve_name(std::string_view func_name) const {
    auto index = function_index(func_name);
    if (!index) return std::nullopt;
    return names_[static_cast<std::size_t>(*index)];
}

std::vector<std::string> FunctionRegistry::variants_of(std::string_view base_name) const {
    auto base = base_index_.find(base_name, bases_);
    if (!base) return {};
    std::vector<std::string> out;
    for (const std::int64_t i : base_variants_[static_cast<std::size_t>(*base)])
        out.push_back(names_[static_cast<std::size_t>(i)]);
    return out;
}

const std::string& FunctionRegistry::name_at(std::int64_t index) const {
    return names_.at(static_cast<std::size_t>(index));
}

// Converts the host record once and keeps the result, so later edits to that record are not seen
// here. The shared pointer lets a caller keep the signature even after an undo dropped the entry.
// An index outside the table throws std::out_of_range.
std::shared_ptr<const FunctionSignature> FunctionRegistry::signature_at(std::int64_t index) const {
    auto& cached = signature_cache_.at(static_cast<std::size_t>(index));
    if (!cached) {
        nb::object record = item_at(FunctionItem::Signature, index);
        cached = std::make_shared<const FunctionSignature>(signature_from_py(record));
    }
    return cached;
}

// Returns what is cached and converts nothing, so it gives null for a signature from a host record
// that signature_at has not read yet.
std::shared_ptr<const FunctionSignature> FunctionRegistry::read_signature_at(std::int64_t index) const {
    return signature_cache_.at(static_cast<std::size_t>(index));
}

std::shared_ptr<const FunctionSignature> FunctionRegistry::signature(std::string_view func_name) const {
    auto index = function_index(func_name);
    if (!index) return nullptr;
    return signature_at(*index);
}

std::shared_ptr<const FunctionSignature> FunctionRegistry::template_of(std::string_view base_name) const {
    auto it = templates_.find(base_name);
    if (it == templates_.end()) return nullptr;
    // A template registered from a host record is converted on its first request and then kept in
    // its entry; a null return is thus left to mean that the base has no template.
    if (!it->second.value)
        it->second.value = std::make_shared<const FunctionSignature>(signature_from_py(it->second.record));
    return it->second.value;
}

std::vector<std::string> FunctionRegistry::param_names_at(std::int64_t index) const {
    std::vector<std::string> out;
    for (nb::handle n : item_at(FunctionItem::ParamNames, index)) out.push_back(host::py_str(n));
    return out;
}

bool FunctionRegistry::guarantees_return_at(std::int64_t index) const {
    return host::truthy(item_at(FunctionItem::GuaranteesReturn, index));
}

// Turns one function's waiting instructions and temp types into host objects and puts them into
// the lists. deferred_count_ counts functions, not values, so it drops by one even when both parts
// were waiting.
void FunctionRegistry::materialize_at(std::size_t index) const {
    if (index >= deferred_.size()) return;
    Deferred& d = deferred_[index];
    if (!d.instructions && !d.temp_types) return;
    // Taken out first: a failure leaves nothing half made behind.
    Deferred taken = std::move(d);
    d = Deferred{};
    --deferred_count_;
    if (taken.instructions) {
        nb::object value = taken.instructions->to_py();
        // PyList_SetItem takes over the reference even when it fails, hence release().
        if (PyList_SetItem(function_instructions_.ptr(), static_cast<Py_ssize_t>(index), value.release().ptr()) < 0)
            throw nb::python_error();
    }
    if (taken.temp_types) {
        nb::object value = taken.temp_types->to_py();
        if (PyList_SetItem(function_temp_types_.ptr(), static_cast<Py_ssize_t>(index), value.release().ptr()) < 0)
            throw nb::python_error();
    }
}

void FunctionRegistry::materialize_signature_at(std::size_t index) const {
    if (index >= signature_pending_.size() || !signature_pending_[index]) return;
    nb::dict record = signature_to_py(*signature_cache_[index]);
    if (PyList_SetItem(function_signatures_.ptr(), static_cast<Py_ssize_t>(index), record.release().ptr()) < 0)
        throw nb::python_error();
    // Cleared only once the record is in the list, so a failed conversion leaves the signature
    // pending for the next read.
    signature_pending_[index] = false;
    --signature_pending_count_;
}

void FunctionRegistry::materialize_signatures() const {
    // The counter ends the walk as soon as the last pending signature is made; materialize_all
    // uses deferred_count_ in the same way.
    for (std::size_t i = 0; signature_pending_count_ > 0 && i < signature_pending_.size(); ++i)
        materialize_signature_at(i);
}

void FunctionRegistry::materialize_all() const {
    for (std::size_t i = 0; deferred_count_ > 0 && i < deferred_.size(); ++i) materialize_at(i);
}

void FunctionRegistry::read_deferred_body_at(std::size_t index) const {
    if (index >= deferred_bodies_.size() || !deferred_bodies_[index]) return;
    // Read before it is dropped: a failure leaves it to be read again.
    try {
        read_deferred_body(*deferred_bodies_[index]);
    } catch (nb::python_error& e) {
        // Refused as the intake refuses a text it reads at once: the note
        // finds the function's `def`, wherever the block was first asked for.
        if (e.matches(PyExc_ValueError)) {
            nb::handle func = PyList_GET_ITEM(function_objects_.ptr(), static_cast<Py_ssize_t>(index));
            attach_definition_note(e.value(), func, host::name_text(func));
        }
        throw;
    }
    deferred_bodies_[index].reset();
    --deferred_body_count_;
}

void FunctionRegistry::read_deferred_bodies() const {
    // Definitions waiting for their statements lie at deferred_body_from_ or
    // later (those of the running request), so the walk starts there.
    for (std::size_t i = deferred_body_from_; deferred_body_count_ > 0 && i < deferred_bodies_.size(); ++i) {
        // Moved forward before the read: the entries below i are done, and if this read throws,
        // the next walk starts again at i.
        deferred_body_from_ = i;
        read_deferred_body_at(i);
    }
}

// Hands out a whole host list, so whatever waits for that kind of item is first produced for all
// functions; item_at does this for a single index.
const nb::list& FunctionRegistry::list_field(FunctionItem item) const {
    if (item == FunctionItem::Ast) read_deferred_bodies();
    if (deferred_count_ > 0 && (item == FunctionItem::Instructions || item == FunctionItem::TempTypes))
        materialize_all();
    if (signature_pending_count_ > 0 && item == FunctionItem::Signature) materialize_signatures();
    return stored_list(item);
}

// Gives the list as it stands, where pending values still show as None. list_field and item_at do
// the pending work before they call it.
const nb::list& FunctionRegistry::stored_list(FunctionItem item) const {
    switch (item) {
        case FunctionItem::Signature: return function_signatures_;
        case FunctionItem::Instructions: return function_instructions_;
        case FunctionItem::GuaranteesReturn: return function_guarantees_return_;
        case FunctionItem::Ast: return function_asts_;
        case FunctionItem::TempTypes: return function_temp_types_;
        case FunctionItem::SourceCode: return function_source_code_;
        case FunctionItem::Filename: return function_filenames_;
        case FunctionItem::Object: return function_objects_;
        case FunctionItem::ParamNames: return function_param_names_;
    }
    return function_signatures_;
}

// Produces only the asked function's pending value, then reads the slot. A negative index skips
// that work and ends in the IndexError below; it does not count from the end as in Python.
nb::object FunctionRegistry::item_at(FunctionItem item, std::int64_t index) const {
    if (deferred_count_ > 0 && (item == FunctionItem::Instructions || item == FunctionItem::TempTypes) &&
        index >= 0)
        materialize_at(static_cast<std::size_t>(index));
    if (signature_pending_count_ > 0 && item == FunctionItem::Signature && index >= 0)
        materialize_signature_at(static_cast<std::size_t>(index));
    if (deferred_body_count_ > 0 && item == FunctionItem::Ast && index >= 0)
        read_deferred_body_at(static_cast<std::size_t>(index));
    const nb::list& list = stored_list(item);
    if (index < 0 || index >= static_cast<std::int64_t>(nb::len(list)))
        host::raise(PyExc_IndexError, diag_text<Diag::function_index_out_of_range>());
    return list[static_cast<std::size_t>(index)];
}

// An unknown or ambiguous name gives None, whereas a bad index passed to item_at raises.
nb::object FunctionRegistry::get(FunctionItem item, std::string_view func_name) const {
    auto index = function_index(func_name);
    if (!index) return nb::none();
    return item_at(item, *index);
}

nb::object FunctionRegistry::get_template(std::string_view base_name) const {
    auto it = templates_.find(base_name);
    if (it == templates_.end()) return nb::none();
    return it->second.record;
}

// The common end of set_instructions and set_compiled: saves the old state if a savepoint needs
// it, drops values still waiting and fills the three list slots. The index has to come from
// function_index, as it is not checked here.
void FunctionRegistry::store_compiled(std::int64_t index, nb::handle instructions, nb::handle sequence) {
    // Stays true when the instructions are no dict or carry no guarantees_return entry.
    bool guarantees = true;
    if (PyDict_Check(instructions.ptr())) {
        nb::object entry = host::get_optional(instructions, KX_NAME("guarantees_return"));
        if (entry.is_valid()) guarantees = host::truthy(entry);
    }
    auto i = static_cast<std::size_t>(index);
    // A function registered since the savepoint is forgotten whole: only
    // earlier ones need what they held.
    if (!savepoint_floors_.empty() && i < savepoint_floors_.back()) {
        // With a floor of 5, compiling function 3 again saves its old slots, while function 5 or
        // later would be cut off by undo_to anyway. Only the innermost floor is compared.
        Change change(Change::Kind::Compiled);
        change.index = i;
        // Read straight from the slot without materializing: a None slot together with the copied
        // Deferred is enough to restore a waiting state.
        change.instructions = nb::borrow(PyList_GET_ITEM(function_instructions_.ptr(), index));
        change.temp_types = nb::borrow(PyList_GET_ITEM(function_temp_types_.ptr(), index));
        change.guarantees_return = nb::borrow(PyList_GET_ITEM(function_guarantees_return_.ptr(), index));
        change.deferred = deferred_[i];
        trail_.push_back(std::move(change));
    }
    // Values still waiting belong to the earlier compilation; left here, a later read would write
    // them over the new ones.
    if (deferred_[i].instructions || deferred_[i].temp_types) {
        deferred_[i] = Deferred{};
        --deferred_count_;
    }
    function_instructions_[i] = instructions;
    function_temp_types_[i] = sequence;
    function_guarantees_return_[i] = nb::bool_(guarantees);
}

std::string FunctionRegistry::unregistered_message(std::string_view func_name) {
    return diag_text<Diag::instructions_for_unregistered_function>(func_name);
}

// Takes a TempTypeSequence as it is and turns a mapping into one. The entries are collected before
// store_compiled runs, so a refused mapping leaves the function as it was. Keys {0, 2} have length
// 2, so 0 and 1 are looked up and 1 is reported missing.
void FunctionRegistry::set_instructions(std::string_view func_name, nb::handle instructions,
                                        nb::handle temp_types) {
    auto index = function_index(func_name);
    if (!index) host::raise_value_error(unregistered_message(func_name));
    nb::handle sequence_cls = host::module_attr("kestrix.interpreter.function_registry", "TempTypeSequence");
    int is_sequence = PyObject_IsInstance(temp_types.ptr(), sequence_cls.ptr());
    // PyObject_IsInstance gives -1 on error, which would count as true in the test below.
    if (is_sequence < 0) throw nb::python_error();
    if (is_sequence) {
        store_compiled(*index, instructions, temp_types);
        return;
    }
    // Read as a mapping from temp number to TempInfo; every number 0..n-1 must be present.
    Py_ssize_t n = PyObject_Length(temp_types.ptr());
    if (n < 0) throw nb::python_error();
    if (PyDict_CheckExact(temp_types.ptr())) {
        // The compiler's own hand-back: read the dict directly and make the
        // sequence from the finished list in one call.
        nb::list items = nb::steal<nb::list>(PyList_New(n));
        if (!items.is_valid()) throw nb::python_error();
        for (Py_ssize_t i = 0; i < n; ++i) {
            nb::object key = nb::steal(PyLong_FromSsize_t(i));
            if (!key.is_valid()) throw nb::python_error();
            PyObject* value = PyDict_GetItemWithError(temp_types.ptr(), key.ptr());
            if (!value) {
                if (PyErr_Occurred()) throw nb::python_error();
                raise_diag<Diag::temp_types_missing_entry>({}, func_name, std::to_string(i));
            }
            // PyList_SET_ITEM takes over a reference and PyDict_GetItemWithError only lends one,
            // so the value needs a new reference of its own.
            PyList_SET_ITEM(items.ptr(), i, Py_NewRef(value));
        }
        store_compiled(*index, instructions, sequence_cls(items));
        return;
    }
    // Other mappings, dict subclasses included, are asked through the general protocol, so that
    // their own __contains__ and __getitem__ are respected.
    nb::object sequence = sequence_cls();
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::int_ key(static_cast<std::int64_t>(i));
        int has = PySequence_Contains(temp_types.ptr(), key.ptr());
        if (has < 0) throw nb::python_error();
        if (!has)
            raise_diag<Diag::temp_types_missing_entry>({}, func_name, std::to_string(i));
        sequence.attr(KX_NAME("append"))(temp_types[key]);
    }
    store_compiled(*index, instructions, sequence);
}

// The position in the vector is the temp number, so there can be no gap to check for.
void FunctionRegistry::set_instructions(std::string_view func_name, nb::handle instructions,
                                        const std::vector<TempInfo>& temp_types) {
    auto index = function_index(func_name);
    if (!index) host::raise_value_error(unregistered_message(func_name));
    nb::object sequence = host::module_attr("kestrix.interpreter.function_registry", "TempTypeSequence")();
    for (const TempInfo& t : temp_types) sequence.attr(KX_NAME("append"))(host::type_info_to_py(t));
    store_compiled(*index, instructions, sequence);
}

void FunctionRegistry::set_compiled(std::string_view func_name, std::shared_ptr<const DeferredHostValue> instructions,
                                    std::shared_ptr<const DeferredHostValue> temp_types, bool guarantees_return) {
    auto index = function_index(func_name);
    if (!index) host::raise_value_error(unregistered_message(func_name));
    // Run with None first: it saves the old state for an open savepoint and removes older waiting
    // values from the count, so that the increment below counts this function once. The return
    // flag it sets is overwritten next.
    store_compiled(*index, nb::none(), nb::none());
    auto i = static_cast<std::size_t>(*index);
    function_guarantees_return_[i] = nb::bool_(guarantees_return);
    deferred_[i] = Deferred{std::move(instructions), std::move(temp_types)};
    ++deferred_count_;
    uncompacted_.push_back(i);
}

// Compacts the values set_compiled has stored since the last run. A function materialized in the
// meantime has empty pointers and is passed over.
void FunctionRegistry::compact_compiled() {
    for (std::size_t i : uncompacted_) {
        if (i >= deferred_.size()) continue;
        if (deferred_[i].instructions) deferred_[i].instructions->compact();
        if (deferred_[i].temp_types) deferred_[i].temp_types->compact();
    }
    uncompacted_.clear();
}

std::vector<std::string> FunctionRegistry::list_registered_functions() const {
    std::vector<std::string> out = names_;
    // The host's str ordering is by code point; UTF-8 bytes sort the same way.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<std::string, std::int64_t>> FunctionRegistry::in_order() const {
    std::vector<std::pair<std::string, std::int64_t>> out;
    out.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) out.emplace_back(names_[i], static_cast<std::int64_t>(i));
    return out;
}

std::vector<std::string> FunctionRegistry::list_base_names() const {
    return bases_;
}

// Sizes are enough: functions, bases and trail entries are appended, so cutting back to these
// lengths removes the additions, and the trail covers changes to older entries. Each mark is ended
// by one release or undo_to.
FunctionRegistry::Savepoint FunctionRegistry::mark() {
    savepoint_floors_.push_back(names_.size());
    return Savepoint{names_.size(), bases_.size(), trail_.size()};
}

void FunctionRegistry::close_savepoint() noexcept {
    if (!savepoint_floors_.empty()) savepoint_floors_.pop_back();
    // An outer savepoint may still be undone: the trail goes with the last one.
    if (savepoint_floors_.empty()) std::vector<Change>().swap(trail_);
}

// The argument is not consulted: the innermost savepoint is the one closed, so nested ones have to
// end in reverse order.
void FunctionRegistry::release(const Savepoint&) noexcept {
    close_savepoint();
}

// Takes one function out of the name index, the variant lists and the counters, leaving its table
// entries for undo_to to cut. It must be called from the newest index downwards. Python errors are
// cleared, since a noexcept undo cannot report them.
void FunctionRegistry::forget_function(std::size_t index) noexcept {
    // The newest function: the last of its base's variants, and the last entry of every table.
    const std::string& name = names_[index];
    const std::string_view base = base_of(name);
    const std::optional<std::int64_t> base_at = base_index_.find(base, bases_);
    if (base_at) {
        auto& variants = base_variants_[static_cast<std::size_t>(*base_at)];
        if (!variants.empty() && variants.back() == static_cast<std::int64_t>(index)) variants.pop_back();
    }
    PyObject* py_name = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (py_name && name_to_index_py_.is_valid() && PyDict_DelItem(name_to_index_py_.ptr(), py_name) < 0) PyErr_Clear();
    if (py_name && base_to_variants_py_.is_valid()) {
        PyObject* py_base = PyUnicode_FromStringAndSize(base.data(), static_cast<Py_ssize_t>(base.size()));
        PyObject* variants = py_base ? PyDict_GetItemWithError(base_to_variants_py_.ptr(), py_base) : nullptr;
        if (variants && PyList_Check(variants)) {
            // With n = 2 one name remains and the key stays; with n = 1 the list is empty after
            // the cut, so the key goes as well.
            const Py_ssize_t n = PyList_GET_SIZE(variants);
            if (n > 0 && PyList_SetSlice(variants, n - 1, n, nullptr) < 0) PyErr_Clear();
            if (n <= 1 && PyDict_DelItem(base_to_variants_py_.ptr(), py_base) < 0) PyErr_Clear();
        }
        Py_XDECREF(py_base);
    }
    Py_XDECREF(py_name);
    PyErr_Clear();
    // The erase is given names_, which must still hold this name; undo_to therefore shortens
    // names_ only after its loop.
    name_index_.erase(static_cast<std::int64_t>(index), names_);
    // Waiting values that are about to be cut must leave the counters, or readers would go on
    // searching for work that no longer exists.
    if (deferred_[index].instructions || deferred_[index].temp_types) --deferred_count_;
    if (signature_pending_[index]) --signature_pending_count_;
    if (deferred_bodies_[index]) --deferred_body_count_;
}

// Puts one recorded state back. undo_to goes from the newest entry to the oldest, so for a
// function compiled twice the state from before the first time is written last and stands.
void FunctionRegistry::undo_change(Change& change, std::size_t functions) noexcept {
    if (change.kind == Change::Kind::Template) {
        PyObject* key = PyUnicode_FromStringAndSize(change.base.data(), static_cast<Py_ssize_t>(change.base.size()));
        if (key) {
            const int failed = change.template_record.is_valid()
                                   ? PyDict_SetItem(base_templates_py_.ptr(), key, change.template_record.ptr())
                                   : PyDict_DelItem(base_templates_py_.ptr(), key);
            if (failed < 0) PyErr_Clear();
            Py_DECREF(key);
        }
        PyErr_Clear();
        if (change.template_)
            templates_[change.base] = std::move(*change.template_);
        else
            templates_.erase(change.base);
        return;
    }
    const std::size_t i = change.index;
    if (i >= functions) return;  // a function of the request itself: forgotten whole
    const auto at = static_cast<Py_ssize_t>(i);
    // The references move from the trail entry into the list, so the entry is used up afterwards.
    PyList_SetItem(function_instructions_.ptr(), at, change.instructions.release().ptr());
    PyList_SetItem(function_temp_types_.ptr(), at, change.temp_types.release().ptr());
    PyList_SetItem(function_guarantees_return_.ptr(), at, change.guarantees_return.release().ptr());
    // The counter follows the switch between waiting and not waiting: if the undone result waits
    // and the earlier one did not, it drops by one; if both wait, it stays.
    const bool was = deferred_[i].instructions || deferred_[i].temp_types;
    const bool is = change.deferred.instructions || change.deferred.temp_types;
    deferred_[i] = std::move(change.deferred);
    if (was && !is) --deferred_count_;
    if (!was && is) ++deferred_count_;
}

// Takes back what was added since mark: newer functions first, then trail entries, then the ends
// of the tables. Both indexes are erased while names_ and bases_ still hold the strings, so the
// resizes follow.
void FunctionRegistry::undo_to(const Savepoint& savepoint) noexcept {
    for (std::size_t i = names_.size(); i-- > savepoint.functions;) forget_function(i);
    for (std::size_t k = trail_.size(); k-- > savepoint.trail;) undo_change(trail_[k], savepoint.functions);
    if (trail_.size() > savepoint.trail)
        trail_.erase(trail_.begin() + static_cast<std::ptrdiff_t>(savepoint.trail), trail_.end());
    // The slice runs to the end of whatever is there, because add_function appends to these lists
    // before names_: a registration that failed halfway can leave them longer than names_.
    const auto size = static_cast<Py_ssize_t>(savepoint.functions);
    for (nb::list* l : {&function_asts_, &function_instructions_, &function_param_names_, &function_signatures_,
                        &function_temp_types_, &function_source_code_, &function_filenames_, &function_objects_,
                        &function_guarantees_return_})
        if (PyList_SetSlice(l->ptr(), size, PY_SSIZE_T_MAX, nullptr) < 0) PyErr_Clear();
    names_.resize(savepoint.functions);
    signature_cache_.resize(savepoint.functions);
    deferred_.resize(savepoint.functions);
    signature_pending_.resize(savepoint.functions);
    deferred_bodies_.resize(savepoint.functions);
    for (std::size_t b = bases_.size(); b-- > savepoint.bases;) base_index_.erase(static_cast<std::int64_t>(b), bases_);
    bases_.resize(savepoint.bases);
    base_variants_.resize(savepoint.bases);
    std::erase_if(uncompacted_, [&](std::size_t i) { return i >= savepoint.functions; });
    // The marker may lie past the new end; pulled back to it, it still does not exceed the index
    // of the next function registered.
    deferred_body_from_ = std::min(deferred_body_from_, savepoint.functions);
    last_found_ = -1;
    close_savepoint();
}

// Reports held Python objects to the collector. The two lazily built dicts may still be null,
// which Py_VISIT skips; it also returns from this method as soon as the visitor gives a nonzero
// value.
int FunctionRegistry::traverse(visitproc visit, void* arg) const {
    for (const nb::handle h :
         {nb::handle(base_to_variants_py_), nb::handle(base_templates_py_), nb::handle(function_asts_), nb::handle(function_instructions_),
          nb::handle(function_param_names_), nb::handle(function_signatures_), nb::handle(function_temp_types_),
          nb::handle(function_source_code_), nb::handle(function_filenames_), nb::handle(function_objects_),
          nb::handle(name_to_index_py_), nb::handle(function_guarantees_return_)})
        Py_VISIT(h.ptr());
    for (const auto& [name, t] : templates_) Py_VISIT(t.record.ptr());
    for (const auto& body : deferred_bodies_)
        if (body) Py_VISIT(body->definition().ptr());
    // An object replaced under an open savepoint may be held by the trail alone, so the collector
    // has to see those references too.
    for (const Change& c : trail_) {
        for (const nb::object* o : {&c.template_record, &c.instructions, &c.temp_types, &c.guarantees_return})
            Py_VISIT(o->ptr());
        if (c.template_) Py_VISIT(c.template_->record.ptr());
    }
    return 0;
}

void FunctionRegistry::clear_references() {
    // Called by the collector on an unreachable registry: drop this object's
    // references (the containers themselves may still be held elsewhere).
    for (nb::list* l : {&function_asts_, &function_instructions_, &function_param_names_, &function_signatures_,
                        &function_temp_types_, &function_source_code_, &function_filenames_, &function_objects_,
                        &function_guarantees_return_})
        *l = nb::list();
    base_templates_py_ = nb::dict();
    // Null, unlike the empty containers above, is the state in which the next request builds the
    // dict anew.
    base_to_variants_py_ = nb::object();
    name_to_index_py_ = nb::object();
    templates_.clear();
    names_.clear();
    name_index_.clear();
    bases_.clear();
    base_index_.clear();
    base_variants_.clear();
    signature_cache_.clear();
    deferred_.clear();
    // The counters go with the tables they describe; one left above zero would send readers
    // looking for entries that are gone.
    deferred_count_ = 0;
    uncompacted_.clear();
    signature_pending_.clear();
    signature_pending_count_ = 0;
    deferred_bodies_.clear();
    deferred_body_count_ = 0;
    deferred_body_from_ = 0;
    trail_.clear();
    last_found_ = -1;
}

}  // namespace kx
