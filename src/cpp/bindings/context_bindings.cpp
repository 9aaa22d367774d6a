// Conversions between the compilation context's records and the host.
#include "bindings/context_bindings.hpp"

#include "host/compile_convert.hpp"
#include "host/type_convert.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"

namespace kx::bind::context_bindings {

// Turns Python objects into the context's C++ values and back, and finds the instruction records
// that Python code names. The from-Python helpers that expect a fixed shape check it first and
// raise a Python error on a mismatch. For lookups, call_record tries find_record, which answers
// null on no match, then falls back to record_arg, which passes non-dict arguments to
// instruction_at. These lookups hand back references or pointers into the context's own
// containers, not copies. A null handle and None both count as absent.
bool is_absent(nb::handle o) { return !o.is_valid() || o.is_none(); }

nb::object opt_int(const std::optional<std::int64_t>& v) { return v ? nb::object(nb::int_(*v)) : nb::none(); }

// A record held by the variable wins over one built from type_info, so the host gets back the
// object it supplied.
nb::object variable_to_py(const Variable* v) {
    if (!v) return nb::none();
    if (v->record.is_valid()) return nb::make_tuple(v->temp_index, v->record);
    return nb::make_tuple(v->temp_index, host::type_info_to_py(v->type_info));
}

nb::object temp_record(TempTypes& t, std::int64_t temp) {
    if (nb::object rec = host::to_object(t.record(temp)); rec.is_valid()) return rec;
    nb::object rec = host::type_info_to_py(t.at(temp));
    // Without this, the next read of the same temp would go through the conversion again instead
    // of returning this object.
    t.keep_record(temp, rec);
    return rec;
}

// Follows order(), which a Python dict preserves. Reading is not passive: each temp that has no
// record yet gets one stored in t.
nb::dict temp_records(TempTypes& t) {
    nb::dict d;
    for (std::int64_t temp : t.order()) d[nb::int_(temp)] = temp_record(t, temp);
    return d;
}

std::vector<std::pair<std::string, std::int64_t>> params_from_py(nb::handle mapping) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    if (is_absent(mapping)) return out;
    // PyMapping_Check alone also accepts lists and strings, since they support subscripting;
    // asking for items turns those away.
    if (!PyMapping_Check(mapping.ptr()) || !PyObject_HasAttrString(mapping.ptr(), "items"))
        host::raise_type_error(kx::diag_text<kx::Diag::param_name_to_temp_not_a_mapping>(host::py_repr(mapping)));
    nb::object items = mapping.attr("items")();
    for (nb::handle item : items) {
        nb::tuple kv = nb::borrow<nb::tuple>(item);
        out.emplace_back(host::py_str(kv[0]), host::to_int64(kv[1], "parameter temp"));
    }
    return out;
}

std::vector<TypeInfo> types_or_empty(nb::handle record, const char* key) {
    // A str passes PyMapping_Check, so it is excluded by type. A signature that is not a mapping
    // yields no types rather than an error.
    if (is_absent(record) || !PyMapping_Check(record.ptr()) || PyUnicode_Check(record.ptr())) return {};
    nb::object v = host::get_optional(record, key);
    if (!v.is_valid() || v.is_none()) return {};
    return host::type_list_from_py(v);
}

std::vector<std::string> strings_from_py(nb::handle seq) {
    std::vector<std::string> out;
    if (is_absent(seq)) return out;
    for (nb::handle s : seq) out.push_back(host::py_str(s));
    return out;
}

// Each pointer is dereferenced unchecked, so the span must hold no nulls.
nb::list instruction_ptrs_to_py(std::span<Instruction* const> recs) {
    nb::list out;
    for (const Instruction* r : recs) out.append(host::instruction_to_py(*r));
    return out;
}

// Keeps absent apart from empty: None gives nullopt, while an empty list gives a present but empty
// vector.
std::optional<std::vector<std::string>> opt_strings(nb::handle h) {
    if (is_absent(h)) return std::nullopt;
    return strings_from_py(h);
}

nb::object obj_or_none(host::ObjectHandle o) { return o.is_valid() ? nb::borrow(o) : nb::none(); }

// Applies Python's index rules and raises IndexError outside them. With size 3, -1 becomes 2 and
// is accepted, while -4 becomes -1 and 3 stays 3, and both are refused. Size 0 refuses every
// index.
std::size_t pop_index(std::size_t size, std::int64_t i) {
    // The size is made signed so that adding it to a negative index and comparing stay in signed
    // arithmetic.
    const auto n = static_cast<std::int64_t>(size);
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
        const std::string text =
            size ? diag_text<Diag::pop_index_out_of_range>() : diag_text<Diag::pop_from_empty_list>();
        // The Python error must be set before the throw, because nb::python_error picks up the
        // error that is currently pending.
        PyErr_SetString(PyExc_IndexError, text.c_str());
        throw nb::python_error();
    }
    return static_cast<std::size_t>(i);
}

DaMark mark_from_py(nb::handle mark) {
    if (!PySequence_Check(mark.ptr()) || PySequence_Size(mark.ptr()) != 3)
        host::raise_type_error(kx::diag_text<kx::Diag::mark_malformed>(host::py_repr(mark)));
    std::int64_t index = host::to_int64(mark[2], "mark index");
    // Tested while still signed; the cast below would turn -1 into a huge position.
    if (index < 0) host::raise_value_error(kx::diag_text<kx::Diag::mark_index_negative>());
    return {nb::object(mark[0]), host::py_str(mark[1]), static_cast<std::size_t>(index)};
}

ForTargetSnapshot for_snapshot_from_py(nb::handle entry) {
    if (!PySequence_Check(entry.ptr()) || PySequence_Size(entry.ptr()) != 2)
        host::raise_type_error(kx::diag_text<kx::Diag::loop_target_snapshot_malformed>(host::py_repr(entry)));
    ForTargetSnapshot s;
    s.names = strings_from_py(entry[0]);
    nb::object node = entry[1];
    // None is not stored: for_node stays unset, and obj_or_none turns an invalid handle back into
    // None on reads.
    if (!node.is_none()) s.for_node = node;
    return s;
}

// Only the temp is converted. The second item stays a Python object, so the caller can both read a
// type from it and keep the record itself.
std::pair<std::int64_t, nb::object> variable_from_py(nb::handle pair) {
    if (!PySequence_Check(pair.ptr()) || PySequence_Size(pair.ptr()) != 2)
        host::raise_type_error(kx::diag_text<kx::Diag::variable_pair_malformed>(host::py_repr(pair)));
    return {host::to_int64(pair[0], "temp_index"), nb::object(pair[1])};
}


ContextArgs context_args(nb::handle param_name_to_temp, std::int64_t num_params, nb::handle signature,
                         nb::handle dataclass_registry, const std::string& func_name, nb::handle const_registry,
                         nb::handle source_lines, nb::handle filename, nb::handle func_obj,
                         nb::handle function_signatures, nb::handle resolve_symbol, nb::handle register_function) {
    ContextArgs a;
    a.param_name_to_temp = params_from_py(param_name_to_temp);
    a.num_params = num_params;
    // Each borrow takes a reference of its own, so these objects stay alive as long as the
    // returned arguments do.
    a.signature = nb::borrow(signature);
    a.inputs = types_or_empty(signature, "inputs");
    a.outputs = types_or_empty(signature, "outputs");
    a.dataclass_registry = nb::borrow(dataclass_registry);
    a.func_name = func_name;
    a.const_registry = nb::borrow(const_registry);
    a.source_lines = nb::borrow(source_lines);
    a.filename = is_absent(filename) ? std::string() : host::message_text(filename);
    a.func_obj = nb::borrow(func_obj);
    a.function_signatures = nb::borrow(function_signatures);
    a.resolve_symbol = nb::borrow(resolve_symbol);
    a.register_function = nb::borrow(register_function);
    return a;
}

// An instruction of the context named from the host by (block label, index).
Instruction& instruction_at(ControlFlowContext& c, nb::handle where) {
    // PyTuple_GET_SIZE does no type check, so PyTuple_Check has to come first.
    if (!PyTuple_Check(where.ptr()) || PyTuple_GET_SIZE(where.ptr()) != 2)
        host::raise_type_error(kx::diag_text<kx::Diag::instruction_place_malformed>(host::py_repr(where)));
    std::string label = host::py_str(where[0]);
    std::int64_t index = host::to_int64(where[1], "instruction index");
    auto it = c.label_to_block.find(label);
    // The label is tested first because it->second is valid only when found, and the sign before
    // the cast to unsigned. In a block of three instructions, 0 to 2 pass and 3 raises.
    if (it == c.label_to_block.end() || index < 0 || static_cast<std::size_t>(index) >= it->second->instructions.size())
        host::raise_value_error(kx::diag_text<kx::Diag::no_instruction_in_block>(std::to_string(index), label));
    return it->second->instructions[static_cast<std::size_t>(index)];
}

// An instruction record from the host: a dict (the record itself, found by
// identity among the context's records, else kept by the context as a record
// of its own) or a (block label, index) pair.
Instruction& record_arg(ControlFlowContext& c, nb::handle instr) {
    // Whatever is not a dict must be a valid pair, or instruction_at raises.
    if (!PyDict_Check(instr.ptr())) return instruction_at(c, instr);
    // Compares object identity, not contents: two equal dicts are two different records.
    for (const BlockPtr& b : c.blocks)
        for (Instruction& rec : b->instructions)
            if (rec.host().get() == instr.ptr()) return rec;
    for (Instruction& rec : c.detached_records)
        if (rec.host().get() == instr.ptr()) return rec;
    // Reached only when no record matched, so a known dict is not added twice. Callers may keep
    // the address of the returned record, as the base-initialiser set does, so it must stay in
    // place while they hold it.
    c.detached_records.push_back(host::instruction_from_py(instr));
    return c.detached_records.back();
}

// The shared handle of one of the context's blocks (blocks are shared with the
// block structure that outlives the context).
BlockPtr block_ptr(const ControlFlowContext& c, const BasicBlock* b) {
    // Returns a copy of the handle the context already holds; a null or unknown block gives an
    // empty handle.
    if (b)
        for (const BlockPtr& p : c.blocks)
            if (p.get() == b) return p;
    return BlockPtr();
}

// One of the context's records named by the host: the record itself (a dict,
// by identity), its id(), or (block label, index). Null when none matches.
Instruction* find_record(ControlFlowContext& c, nb::handle item) {
    // Searches block records first, then detached ones, with the test supplied by the caller: the
    // same object for a dict, or an equal address for an id.
    auto by_object = [&](auto match) -> Instruction* {
        for (const BlockPtr& b : c.blocks)
            for (Instruction& rec : b->instructions)
                if (match(rec.host().get())) return &rec;
        for (Instruction& rec : c.detached_records)
            if (match(rec.host().get())) return &rec;
        return nullptr;
    };
    if (PyDict_Check(item.ptr())) return by_object([&](const void* o) { return o == item.ptr(); });
    if (PyLong_Check(item.ptr())) {
        const auto id = PyLong_AsUnsignedLongLong(item.ptr());
        if (PyErr_Occurred()) {
            // A negative or too large integer sets a Python error. It can name no record, so the
            // error is cleared and null returned; left pending, it would surface in some later
            // call.
            PyErr_Clear();
            return nullptr;
        }
        // The null test keeps id 0 from matching a record that has no host object.
        return by_object([&](const void* o) { return o && reinterpret_cast<std::uintptr_t>(o) == id; });
    }
    if (PyTuple_Check(item.ptr()) && PyTuple_GET_SIZE(item.ptr()) == 2 && PyLong_Check(PyTuple_GET_ITEM(item.ptr(), 1))) {
        auto it = c.label_to_block.find(host::py_str(item[0]));
        int overflow = 0;
        // Reports overflow through the flag instead of raising, so an oversized index ends as null
        // like any other miss.
        long long index = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(item.ptr(), 1), &overflow);
        if (it == c.label_to_block.end() || overflow || index < 0 ||
            static_cast<std::size_t>(index) >= it->second->instructions.size())
            return nullptr;
        return &it->second->instructions[static_cast<std::size_t>(index)];
    }
    return nullptr;
}

// A base-initialiser call named by the host; a dict that is no record of the
// context yet is kept as one of its own.
Instruction& call_record(ControlFlowContext& c, nb::handle item) {
    // Searching first means a record already in the context is reused.
    if (Instruction* rec = find_record(c, item)) return *rec;
    // An integer can only refer to an existing record, so a miss is an error here. An unmatched
    // dict goes on to be stored, and an unmatched pair raises in instruction_at.
    if (PyLong_Check(item.ptr())) host::raise_value_error(diag_text<Diag::no_instruction_with_id>(host::py_repr(item)));
    return record_arg(c, item);
}

}  // namespace kx::bind::context_bindings
