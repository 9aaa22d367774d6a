/*
 * Turns the instruction records of a program into readable text, for one instruction, for a
 * function's listing and for a full report, and also builds the metadata record that the report is
 * made from. One instruction becomes a Line, whose text comes from a table of fixed templates,
 * else from a table of functions that look things up in the program's registries, else from a
 * generic form. The listing and the report walk the blocks in order with one running instruction
 * number and pass along the function's stored temp types, which supply the annotations. Python
 * objects are read through small wrappers that turn a failed call into nb::python_error, so the
 * caller must hold the GIL.
 */
#include "interpreter/driver/function_formatters.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/type_convert.hpp"
#include "interpreter/type_model/type_utils.hpp"
#include "interpreter/type_model/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kx {

namespace {

// ---- host access ---------------------------------------------------------------------

// The host's str() and repr() of a value.
std::string text_of(nb::handle obj) { return host::py_str(obj); }
std::string repr_of(nb::handle obj) { return host::py_repr(obj); }

// A null handle counts as None, so a key that is missing and a key that holds None take the same
// branch in the callers.
bool is_none(nb::handle obj) { return !obj.is_valid() || obj.is_none(); }

// Present and not None.
bool given(nb::handle obj) { return !is_none(obj); }

// Present and true (None and a null handle count as false).
bool true_value(nb::handle obj) { return given(obj) && host::truthy(obj); }

// Only an AttributeError is taken as "no such attribute"; whatever else a property raises goes on
// to the caller.
nb::object attr_or_null(nb::handle obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value) return nb::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    // The error indicator has to be empty before a normal return: later calls, such as the
    // PyErr_Occurred test in small_int, would otherwise take this old error for their own.
    PyErr_Clear();
    return nb::object();
}

// For attributes that must exist: a missing one leaves as the host's AttributeError. Use
// attr_or_null where absence is a normal answer.
nb::object attr(nb::handle obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

// Works on mappings and sequences alike, with Python's own indexing rules: on a list, -1 is the
// last element. Callers for which a negative index means "nothing" test the sign before they come
// here.
nb::object item(nb::handle container, nb::handle key) {
    PyObject* value = PyObject_GetItem(container.ptr(), key.ptr());
    if (!value) throw nb::python_error();
    return nb::steal(value);
}

Py_ssize_t length(nb::handle obj) {
    // A negative length is how the host reports a failure (no length, or a __len__ that raised),
    // so it must not reach the range checks that compare against this result.
    Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

// Python's `a < b`.
bool less_than(nb::handle a, nb::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    // The result has three values: 1, 0 and -1 for a comparison that raised. Without this test a
    // failure would pass for true.
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// Python's `a == b` as a container tests it: one and the same object counts as equal without its
// __eq__ being asked.
bool equal(nb::handle a, nb::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// An integer operand (int or bool) as int64; nullopt for anything else or a
// value beyond 64 bits.
std::optional<std::int64_t> small_int(nb::handle obj) {
    if (!given(obj) || !PyLong_Check(obj.ptr())) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
    // -1 is both a valid value and the error sign, so the error indicator decides. A value out of
    // range sets no exception, only `overflow`, which is why it has a test of its own: 2**63 gives
    // nullopt here, 2**63 - 1 is returned.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// A shallow copy as a plain dict: the caller may add or replace keys without touching the stored
// record, but nested values are still shared with it.
nb::object copy_record(nb::handle record) {
    if (PyDict_Check(record.ptr())) {
        PyObject* copy = PyDict_Copy(record.ptr());
        if (!copy) throw nb::python_error();
        return nb::steal(copy);
    }
    // A mapping that is no dict is read through its own keys and items; the result is a plain dict
    // here too.
    nb::dict copy;
    if (PyDict_Update(copy.ptr(), record.ptr()) < 0) throw nb::python_error();
    return copy;
}

// ---- type records --------------------------------------------------------------------

std::int64_t level_of(nb::handle type_dict) {
    // A record without `list_level` is a scalar: level 0. Levels from 1 up are lists.
    nb::object level = host::get_optional(type_dict, KX_NAME("list_level"));
    return level.is_valid() ? host::to_int64(level, "list_level") : 0;
}

std::string runtime_of(nb::handle type_dict) { return text_of(host::get_item(type_dict, KX_NAME("eo_runtime_type"))); }

// The scalar predicates read the category only when the record is a scalar,
// and then as a required key.
bool is_scalar_of(nb::handle type_dict, std::string_view runtime) {
    return level_of(type_dict) == 0 && runtime_of(type_dict) == runtime;
}

// Gives an empty string when the record names no class, so callers need no separate test for a
// missing key.
std::string instance_type_of(nb::handle type_dict) {
    nb::object name = host::get_optional(type_dict, KX_NAME("instance_type"));
    return name.is_valid() ? text_of(name) : std::string();
}

// The display form of a type record as the host holds it; a category the
// core has no name for still shows as its own text.
std::string display_form(nb::handle type_dict) {
    host::HostTypeRecord record = host::type_record_from_py(type_dict);
    // The conversion tells of a missing category by a flag; it is raised here as the KeyError that
    // a direct read of the key would give.
    if (!record.has_runtime) host::raise_key_error(nb::str("eo_runtime_type"));
    return format_type_info_as(record.runtime_text, record.type);
}

// ---- operands -------------------------------------------------------------------------

// The value under `key`, or the text "?" when the record has no such key.
nb::object operand(nb::handle instr, const char* key) {
    // The "?" lets an instruction that lacks an operand still be shown, as in "temp[?]", instead
    // of ending the whole listing with an error.
    nb::object value = host::get_optional(instr, key);
    return value.is_valid() ? value : nb::object(nb::str("?"));
}

std::string operand_text(nb::handle instr, const char* key) { return text_of(operand(instr, key)); }

std::string temp_ref_text(nb::handle temp) { return "temp[" + text_of(temp) + "]"; }

// "temp[a], temp[b]" for a list key; a missing key or None gives "".
std::string temp_list_text(nb::handle instr, const char* key) {
    nb::object temps = host::get_optional(instr, key);
    std::string out;
    // Tested before the loop because iterating None would raise a TypeError.
    if (is_none(temps)) return out;
    bool first = true;
    for (nb::handle t : temps) {
        if (!first) out += ", ";
        out += temp_ref_text(t);
        first = false;
    }
    return out;
}

// The TempInfo of `temp` when the temp types hold it; a null object otherwise.
// A plain list is read as a sequence indexed by temp number, like the
// registry's TempTypeSequence; every other container answers `in` itself.
nb::object known_temp_type(nb::handle temp, nb::handle temp_types) {
    // An empty container is dismissed together with None, since it can hold no temp.
    if (is_none(temp_types) || !host::truthy(temp_types)) return nb::object();
    bool holds = false;
    // For a plain list Python's `in` would compare the temp number with the stored type records,
    // so the position is tested instead. With 4 entries, temp 3 is found, while temp 4 and temp -1
    // give null. Only an exact int is an index: True does not stand for temp 1.
    if (PyList_CheckExact(temp_types.ptr())) {
        auto n = PyLong_CheckExact(temp.ptr()) ? small_int(temp) : std::nullopt;
        holds = n && *n >= 0 && *n < length(temp_types);
    } else {
        // The container decides for itself what it holds; a dict, for example, looks among its
        // keys.
        int r = PySequence_Contains(temp_types.ptr(), temp.ptr());
        if (r < 0) throw nb::python_error();
        holds = r != 0;
    }
    return holds ? item(temp_types, temp) : nb::object();
}

// ---- the line ------------------------------------------------------------------------

struct Line {
    // The three handles are borrowed. A Line lives only within one format_instruction call, whose
    // arguments keep the objects alive, and must not be kept longer.
    nb::handle instr;
    nb::handle temp_types;
    nb::handle prog;
    // The opcode's text. Functions that serve two opcodes read it to tell which one they are
    // showing.
    std::string op;
    std::vector<std::string> parts;  // parts[0] is the head

    // A missing destination ("?") is never a temp, whatever the temp types hold.
    std::string ann_of(const char* key) const {
        // Begins with a space so that it can be added straight onto the finished text; a temp of
        // unknown type adds nothing. A record with storage class "ssa" and display form T gives "
        // (SSA: T)".
        nb::object temp = known(key);
        return temp.is_valid() ? " (" + format_type_with_storage(temp) + ")" : std::string();
    }
    nb::object known(const char* key) const {
        nb::object temp = host::get_optional(instr, key);
        return temp.is_valid() ? known_temp_type(temp, temp_types) : nb::object();
    }
};

// Both attributes are required, so the callers test that there is a program before they ask for
// its pool.
nb::object string_pool(nb::handle prog) { return attr(attr(prog, "_constant_registry"), "string_constants"); }

// Forms that are the instruction's operands put into a fixed text: "{key}" is
// the operand text of `key`, "{*key}" the temp list of `key`; with `annotate`
// the destination's annotation follows.
struct TextForm {
    // Points at a string literal, which lives as long as the program does.
    const char* text;
    // False for the forms that change an existing list or array: they have no `temp` destination
    // to annotate.
    bool annotate;
};

// Copies the text up to the next brace, puts the operand in, and goes on after the closing brace.
// For NEW_LIST with temp 5 and arg_temps [1, 2], "=> temp[{temp}] = [{*arg_temps}]" becomes "=>
// temp[5] = [temp[1], temp[2]]".
std::string expand(const Line& line, std::string_view form) {
    std::string out;
    std::size_t pos = 0;
    while (pos < form.size()) {
        std::size_t open = form.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(form.substr(pos));
            break;
        }
        out.append(form.substr(pos, open - pos));
        // Every "{" in a form must have its "}". Without one, `close` is npos, `close + 1` wraps
        // to 0 and the loop starts again from the beginning. For the same reason a form cannot
        // show a literal opening brace.
        std::size_t close = form.find('}', open);
        std::string key(form.substr(open + 1, close - open - 1));
        if (!key.empty() && key[0] == '*')
            out += temp_list_text(line.instr, key.c_str() + 1);
        else
            out += operand_text(line.instr, key.c_str());
        pos = close + 1;
    }
    return out;
}

// Built on the first call and shared from then on. The keys are views of literals, so a lookup by
// the opcode's text makes no copy. format_instruction asks this table before lookup_forms, so an
// opcode entered in both would use the form here. An annotated form must have its destination
// under the key `temp`.
const std::unordered_map<std::string_view, TextForm>& text_forms() {
    static const std::unordered_map<std::string_view, TextForm> forms = {
        {"LOAD_NONE_REF", {"=> temp[{temp}] = None", true}},
        {"LOAD_EMPTY_LIST", {"=> temp[{temp}] = []", true}},
        {"MOVE", {"=> temp[{temp}] = temp[{src_temp}]", true}},
        {"MV_TMP", {"=> temp[{temp}] = temp[{src_temp}]", true}},
        {"ADD", {"=> temp[{temp}] = temp[{left_temp}] + temp[{right_temp}]", true}},
        {"SUB", {"=> temp[{temp}] = temp[{left_temp}] - temp[{right_temp}]", true}},
        {"MULT", {"=> temp[{temp}] = temp[{left_temp}] * temp[{right_temp}]", true}},
        {"DIV", {"=> temp[{temp}] = temp[{left_temp}] / temp[{right_temp}]", true}},
        {"FLOOR_DIV", {"=> temp[{temp}] = temp[{left_temp}] // temp[{right_temp}]", true}},
        {"MOD", {"=> temp[{temp}] = temp[{left_temp}] % temp[{right_temp}]", true}},
        {"POW", {"=> temp[{temp}] = temp[{left_temp}] ** temp[{right_temp}]", true}},
        {"EQ", {"=> temp[{temp}] = temp[{left_temp}] == temp[{right_temp}]", true}},
        {"NE", {"=> temp[{temp}] = temp[{left_temp}] != temp[{right_temp}]", true}},
        {"LT", {"=> temp[{temp}] = temp[{left_temp}] < temp[{right_temp}]", true}},
        {"LE", {"=> temp[{temp}] = temp[{left_temp}] <= temp[{right_temp}]", true}},
        {"GT", {"=> temp[{temp}] = temp[{left_temp}] > temp[{right_temp}]", true}},
        {"GE", {"=> temp[{temp}] = temp[{left_temp}] >= temp[{right_temp}]", true}},
        {"IS", {"=> temp[{temp}] = temp[{left_temp}] is temp[{right_temp}]", true}},
        {"ISNOT", {"=> temp[{temp}] = temp[{left_temp}] is not temp[{right_temp}]", true}},
        {"NOT", {"=> temp[{temp}] = not temp[{src_temp}]", true}},
        {"LEN", {"=> temp[{temp}] = len(temp[{src_temp}])", true}},
        {"NEW_LIST", {"=> temp[{temp}] = [{*arg_temps}]", true}},
        {"LIST_APPEND", {"=> temp[{list_temp}].append(temp[{value_temp}])", false}},
        {"LIST_RESERVE", {"=> temp[{list_temp}].reserve(temp[{capacity_temp}])", false}},
        {"LIST_GET", {"=> temp[{temp}] = temp[{list_temp}][temp[{index_temp}]]", true}},
        {"LIST_GET_S", {"=> temp[{temp}] = temp[{list_temp}][temp[{index_temp}]] (safe)", true}},
        {"LIST_SET", {"=> temp[{list_temp}][temp[{index_temp}]] = temp[{value_temp}]", false}},
        {"ARRAY_GET", {"=> temp[{temp}] = temp[{array_temp}][{*index_temps}]", true}},
        {"ARRAY_SET", {"=> temp[{array_temp}][{*index_temps}] = temp[{value_temp}]", false}},
        {"LIST_COPY", {"=> temp[{temp}] = temp[{src_temp}][:]", true}},
        {"LIST_CLEAR", {"=> temp[{list_temp}].clear()", false}},
        {"LIST_EXTEND", {"=> temp[{list_temp}].extend(temp[{other_temp}])", false}},
        {"LIST_CONCAT", {"=> temp[{temp}] = temp[{left_temp}] + temp[{right_temp}]", true}},
        {"LIST_REPEAT", {"=> temp[{temp}] = temp[{list_temp}] * temp[{count_temp}]", true}},
        {"LIST_REPEAT_INPLACE", {"=> temp[{list_temp}] *= temp[{count_temp}]", false}},
        {"LIST_POP", {"=> temp[{temp}] = temp[{list_temp}].pop()", true}},
        {"LIST_CONTAINS", {"=> temp[{temp}] = temp[{value_temp}] in temp[{list_temp}]", true}},
        {"LIST_NOT_CONTAINS", {"=> temp[{temp}] = temp[{value_temp}] not in temp[{list_temp}]", true}},
    };
    return forms;
}

// ---- forms that look things up -------------------------------------------------------

void form_load_const(Line& line) {
    // Stays "?" when the index, the program or the destination's type is missing. The type is
    // needed because it selects the pool; an index alone does not say which one is meant.
    std::string value = "?";
    nb::object const_index = host::get_optional(line.instr, KX_NAME("const_index"));
    nb::object dest_type = line.known("temp");
    if (const_index.is_valid() && given(line.prog) && dest_type.is_valid()) {
        nb::object registry = attr(line.prog, "_constant_registry");
        // Only a scalar Float reads the float pool; every other known type reads the int pool.
        nb::object pool = is_scalar_of(dest_type, "Float") ? attr(registry, "float_constants")
                                                            : attr(registry, "int_constants");
        // A negative index names no constant (the pool would count it from its end).
        auto position = small_int(const_index);
        // Index -1 leaves the "?". An index that small_int cannot express still goes to the pool,
        // and so does one past the end; whatever the pool raises for them goes on to the caller.
        if (!position || *position >= 0) value = text_of(item(pool, const_index));
    }
    line.parts.push_back("=> temp[" + operand_text(line.instr, "temp") + "] = " + value + line.ann_of("temp"));
}

// The field's name, and for a store its declared type, through the class registry.
struct FieldLookup {
    // Keeps the "?" through every early return of look_up_field, so a failed lookup still gives a
    // line that can be shown.
    std::string name = "?";
    // Null when the type was not asked for or when the registry refused the field.
    nb::object type;
};

// Goes from the object temp's type to its class name, from there to the class index, and from that
// to the class's list of field names, which `field_index` indexes. A missing index, program or
// temp type ends the search early with the name "?".
FieldLookup look_up_field(const Line& line, bool want_type) {
    FieldLookup found;
    nb::object field_index = host::get_optional(line.instr, KX_NAME("field_index"));
    if (!field_index.is_valid() || !given(line.prog)) return found;
    nb::object obj_type = line.known("obj_temp");
    // Only a single object has fields; a list of objects has level 1 or more and is turned away
    // here, before the class registry is asked about it.
    if (!obj_type.is_valid() || !is_scalar_of(obj_type, "Object")) return found;
    nb::object class_name = nb::str(instance_type_of(obj_type).c_str());
    nb::object registry = attr(line.prog, "_dataclass_registry");
    nb::object class_index = attr(registry, "get_class_index")(class_name);
    nb::object names = item(attr(registry, "_class_field_names"), class_index);
    auto position = small_int(field_index);
    // Both ends are checked: with 3 names, index 3 would raise, and -1 would quietly name the last
    // field.
    if (!position || *position < 0 || *position >= length(names)) return found;
    nb::object name = item(names, field_index);
    found.name = text_of(name);
    // Only a store asks for the declared type. The line of a load annotates its destination temp
    // instead.
    if (want_type) {
        try {
            found.type = attr(registry, "get_field_type")(class_name, name);
        } catch (nb::python_error& e) {
            // The registry's refusal of the field (a ValueError, of a subclass
            // too): the line shows no type. A handler's exception that the
            // front end passed through, and any other error, goes on.
            if (!host::is_instance_of(e, PyExc_ValueError)) throw;
        }
    }
    return found;
}

void form_load_field(Line& line) {
    FieldLookup field = look_up_field(line, false);
    line.parts.push_back("=> temp[" + operand_text(line.instr, "temp") + "] = temp[" +
                         operand_text(line.instr, "obj_temp") + "]." + field.name + line.ann_of("temp"));
}

// In a store `temp` is the value being written, not a destination, so the annotation is the
// field's declared type and carries no storage class.
void form_store_field(Line& line) {
    FieldLookup field = look_up_field(line, true);
    std::string field_ann = field.type.is_valid() ? " (" + format_type(field.type) + ")" : std::string();
    line.parts.push_back("=> temp[" + operand_text(line.instr, "obj_temp") + "]." + field.name + " = temp[" +
                         operand_text(line.instr, "temp") + "]" + field_ann);
}

void form_return(Line& line) {
    std::string temps = temp_list_text(line.instr, "temps");
    // A missing, None or empty `temps` all give an empty text, and so the bare return.
    line.parts.push_back(temps.empty() ? "=> return" : "=> return " + temps);
}

// The label index, resolved through the string pool, comes first. Without a program to resolve it,
// or without an index, the instruction's own `target` text is used, and "?" is left when that is
// missing too.
std::string jump_target(const Line& line) {
    nb::object label_index = host::get_optional(line.instr, KX_NAME("target_label_index"));
    if (label_index.is_valid() && true_value(line.prog)) return text_of(item(string_pool(line.prog), label_index));
    nb::object target = host::get_optional(line.instr, KX_NAME("target"));
    return target.is_valid() ? text_of(target) : std::string("?");
}

// Relies on parts[0] being in place already: format_instruction adds the head before it calls any
// form.
void form_jump(Line& line) {
    std::string target = jump_target(line);
    nb::object jump_type = host::get_optional(line.instr, KX_NAME("jump_type"));
    if (true_value(jump_type)) {
        // A break or continue shows its kind where the opcode stands.
        nb::object head = nb::str(line.parts[0].c_str());
        // Upper-cased by the host's str rules. With jump type "break", the head "  [7] JUMP"
        // becomes "  [7] BREAK".
        nb::object kind = attr(nb::str(nb::handle(jump_type)), "upper")();
        line.parts[0] = text_of(attr(head, "replace")(nb::str("JUMP"), kind));
    }
    line.parts.push_back("=> " + target);
}

void form_conditional_jump(Line& line) {
    // The table sends only the two conditional opcodes here, so anything but JUMP_IF_FALSE is
    // JUMP_IF_TRUE. A line's text then reads "=> if false temp[3] -> L1".
    const char* word = line.op == "JUMP_IF_FALSE" ? "if false" : "if true";
    line.parts.push_back(std::string("=> ") + word + " temp[" + operand_text(line.instr, "temp") + "] -> " +
                         jump_target(line));
}

// The message of a trap or assertion, as a string literal.
std::string pooled_message(const Line& line, const char* fallback) {
    // The repr adds quotes and escapes line breaks, so a message of several lines still takes one
    // line of the listing. Without an index or a program the fallback is shown in the same way:
    // 'Assertion failed', quotes included.
    nb::object msg_index = host::get_optional(line.instr, KX_NAME("error_msg_index"));
    if (msg_index.is_valid() && given(line.prog)) return repr_of(item(string_pool(line.prog), msg_index));
    return repr_of(nb::str(fallback));
}

void form_trap(Line& line) { line.parts.push_back("=> TRAP: " + pooled_message(line, "Unreachable code executed")); }

void form_assert(Line& line) {
    line.parts.push_back("=> ASSERT temp[" + operand_text(line.instr, "condition_temp") + "] , " +
                         pooled_message(line, "Assertion failed"));
}

// The order of the tests matters: lists are settled first, with their full display form, so that a
// list of Float is not shown as a plain float cast. For Enum and Object the category does not say
// which class is meant, so the class name from the record is shown.
std::string cast_name(nb::handle dest_type) {
    std::string runtime = runtime_of(dest_type);
    std::int64_t level = level_of(dest_type);
    if (level >= 1) return format_type(dest_type);
    if (level == 0 && runtime == "Float") return "float";
    if (runtime == "Bool") return "bool";
    if (level == 0 && (runtime == "Enum" || runtime == "Object")) return instance_type_of(dest_type);
    if (level == 0 && runtime == "Int") return "int";
    // A category without a cast form is refused with a diagnostic rather than shown under a wrong
    // name. The call leaves by an exception, which is why no return follows it.
    raise_diag<Diag::cast_not_formattable>({}, format_type(dest_type));
}

void form_cast(Line& line) {
    nb::object dest_type = line.known("temp");
    // A destination without a known type gives "unknown" and never reaches cast_name, which needs
    // a type record.
    std::string cast = dest_type.is_valid() ? cast_name(dest_type) : std::string("unknown");
    line.parts.push_back("=> temp[" + operand_text(line.instr, "temp") + "] = " + cast + "(temp[" +
                         operand_text(line.instr, "src_temp") + "])" + line.ann_of("temp"));
}

// The registry maps names to indices, so finding the name for an index means going through its
// entries until one matches. The cost grows with the number of functions for each CALL shown.
std::string call_callee(const Line& line) {
    nb::object func_index = host::get_optional(line.instr, KX_NAME("func_index"));
    if (!func_index.is_valid() || !true_value(line.prog)) return "?";
    nb::object name_to_index = attr(attr(line.prog, "_function_registry"), "_function_name_to_index");
    for (nb::handle entry : attr(name_to_index, "items")()) {
        // Compared with Python's ==, so the index need not be the same object as the one stored.
        if (equal(item(entry, nb::int_(1)), func_index)) return text_of(item(entry, nb::int_(0)));
    }
    return "?";
}

// Unlike call_callee, this one takes two failures as an unknown name: an IndexError for an index
// the registry does not hold, and an AttributeError when the registry or its method is missing.
std::string builtin_callee(const Line& line) {
    nb::object name_index = host::get_optional(line.instr, KX_NAME("builtin_method_name_index"));
    if (is_none(name_index) || is_none(line.prog)) return "?";
    PyObject* registry = PyObject_GetAttrString(line.prog.ptr(), "_constant_registry");
    // Without a registry `name` is null as well, and the AttributeError still set from the first
    // read is handled below with the errors of the call itself.
    PyObject* name = registry ? PyObject_CallMethod(registry, "get_string", "O", name_index.ptr()) : nullptr;
    // Released here on every path; the name has a reference of its own and does not depend on the
    // registry's. The X form allows for a registry that was never obtained.
    Py_XDECREF(registry);
    if (name) return text_of(nb::steal(name));
    if (PyErr_ExceptionMatches(PyExc_IndexError) || PyErr_ExceptionMatches(PyExc_AttributeError)) {
        // Cleared because the "?" is a normal answer; an error left set would surface in some
        // later, unrelated call.
        PyErr_Clear();
        return "?";
    }
    throw nb::python_error();
}

// Serves CALL and CALL_BI, which differ only in how the callee's name is found.
void form_call(Line& line) {
    std::string callee = line.op == "CALL" ? call_callee(line) : builtin_callee(line);
    std::string call = callee + "(" + temp_list_text(line.instr, "arg_temps") + ")";
    nb::object results = host::get_optional(line.instr, KX_NAME("result_temps"));
    // The results are gathered first, each with its own reference, because whether there are any
    // decides the shape of the line and a general iterable cannot be asked that without reading
    // it.
    std::vector<nb::object> result_temps;
    if (given(results))
        for (nb::handle t : results) result_temps.push_back(nb::borrow(t));
    if (result_temps.empty()) {
        line.parts.push_back("=> " + call);
        return;
    }
    std::string targets;
    std::string types;
    for (const nb::object& t : result_temps) {
        if (!targets.empty()) targets += ", ";
        targets += temp_ref_text(t);
        nb::object known = known_temp_type(t, line.temp_types);
        // Temps without a known type are left out, so there can be fewer types than targets:
        // results 4 and 5, with only 5 known as T, give "=> temp[4], temp[5] = f() (T)".
        if (known.is_valid()) types += (types.empty() ? "" : ", ") + format_type_with_storage(known);
    }
    if (!types.empty()) types = " (" + types + ")";
    line.parts.push_back("=> " + targets + " = " + call + types);
}

void form_new(Line& line) {
    std::string class_name = "?";
    nb::object name_index = host::get_optional(line.instr, KX_NAME("class_name_index"));
    if (name_index.is_valid() && true_value(line.prog)) {
        auto position = small_int(name_index);
        nb::object pool = string_pool(line.prog);
        // An index outside the pool leaves the class name at "?", so the rest of the line is still
        // shown.
        if (position && *position >= 0 && *position < length(pool)) class_name = text_of(item(pool, name_index));
    }
    const char* word = line.op == "NEW_UNINIT" ? "new_uninit" : "new";
    line.parts.push_back("=> temp[" + operand_text(line.instr, "temp") + "] = " + word + " " + class_name + "(" +
                         temp_list_text(line.instr, "arg_temps") + ")" + line.ann_of("temp"));
}

using FormFn = void (*)(Line&);

// Holds the opcodes whose text needs more than their own operands or depends on a choice. The
// functions take the Line by mutable reference because they add their own part, and form_jump also
// rewrites the head.
const std::unordered_map<std::string_view, FormFn>& lookup_forms() {
    static const std::unordered_map<std::string_view, FormFn> forms = {
        {"LOAD_CONST", form_load_const},
        {"LOAD_FIELD", form_load_field},
        {"STORE_FIELD", form_store_field},
        {"RETURN", form_return},
        {"JUMP", form_jump},
        {"JUMP_IF_FALSE", form_conditional_jump},
        {"JUMP_IF_TRUE", form_conditional_jump},
        {"TRAP", form_trap},
        {"ASSERT", form_assert},
        {"CAST", form_cast},
        {"CALL", form_call},
        {"CALL_BI", form_call},
        {"NEW", form_new},
        {"NEW_UNINIT", form_new},
    };
    return forms;
}

// Opcodes without a form of their own show the few operand keys they have, in
// this order: the key, the text in front of the value, the text after it, and
// whether the value is shown as the host's repr.
struct GenericPart {
    const char* key;
    const char* before;
    const char* after;
    // The repr keeps a text apart from a number: the value "1" shows as value='1', the value 1 as
    // value=1.
    bool as_repr;
};
constexpr GenericPart kGenericParts[] = {
    {"value", "value=", "", true},   {"obj_temp", "obj_temp=", "", false},   {"field_name", "field='", "'", false},
    {"temp", "temp=", "", false},    {"left_temp", "left_temp=", "", false}, {"right_temp", "right_temp=", "", false},
};

// A record with opcode FOO, field_name "x" and temp 2 at index 0 ends up as "  [0] FOO field='x'
// temp=2". Keys outside the table are not shown, and with none of them present only the head
// remains.
void form_generic(Line& line) {
    for (const GenericPart& part : kGenericParts) {
        nb::object v = host::get_optional(line.instr, part.key);
        if (v.is_valid()) line.parts.push_back(part.before + (part.as_repr ? repr_of(v) : text_of(v)) + part.after);
    }
}

// Shared by format_instruction and the short listing, so both refuse a record without an opcode
// with the same diagnostic.
[[noreturn]] void raise_missing_op(nb::handle instr) {
    raise_diag<Diag::instruction_missing_op>({}, repr_of(instr));
}

// ---- registry reads ---------------------------------------------------------------------

nb::object function_registry(nb::handle prog) { return attr(prog, "_function_registry"); }

nb::object registry_call(nb::handle registry, const char* method, nb::handle func_name) {
    return attr(registry, method)(func_name);
}

// The stored temp types, or None when nothing is stored (an empty sequence
// holds no temp, so None answers every lookup the same way).
nb::object stored_temp_types(nb::handle registry, nb::handle func_name) {
    nb::object temp_types = registry_call(registry, "get_temp_types", func_name);
    return true_value(temp_types) ? temp_types : nb::none();
}

// A missing structure and a structure without `blocks` both give None, so one test of the result
// covers both.
nb::object blocks_of(nb::handle block_structure) {
    if (is_none(block_structure)) return nb::none();
    nb::object blocks = host::get_optional(block_structure, KX_NAME("blocks"));
    return blocks.is_valid() ? blocks : nb::none();
}

// Returned as the result text, not raised: asking for an unknown function gives a readable answer
// from both the listing and the report.
std::string not_found(nb::handle func_name) { return "Function '" + text_of(func_name) + "' not found in registry"; }

// The line break goes between lines only. The listings end each block with an empty entry, so
// their text ends with one line break: "a" and "" give "a\n".
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string block_header(nb::handle block) { return "Block '" + text_of(attr(block, "label")) + "':"; }

bool is_keyed_record(nb::handle obj) {
    // The common case is answered first, without looking up the abstract class or running an
    // instance check.
    if (PyDict_Check(obj.ptr())) return true;
    int r = PyObject_IsInstance(obj.ptr(), host::module_attr("collections.abc", "Mapping").ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// The listing helpers as the host module holds them when a listing or report
// starts. A name still bound to this extension's own function runs as C++; a
// name that the host has rebound in the module (a wrapper, a test double) is
// called through the host, so the listings always use the module's current
// helpers. Resolved once per listing or report, never per instruction.
class Helpers {
public:
    static Helpers current() {
        Helpers h;
        // Looks only among the modules already loaded and imports nothing. A null result without
        // an error set means the module is absent, which is told apart from a failed lookup just
        // below.
        PyObject* module = PyImport_GetModule(nb::str("kestrix.interpreter.function_formatters").ptr());
        if (!module) {
            if (PyErr_Occurred()) throw nb::python_error();
            return h;  // the host module is not loaded, so nothing is rebound
        }
        nb::object host_module = nb::steal(module);
        nb::object own = attr(host::module("kestrix.interpreter._native"), "function_formatters");
        h.format_instruction_ = rebound(host_module, own, "_format_instruction");
        h.format_type_with_storage_ = rebound(host_module, own, "_format_type_with_storage");
        h.format_type_ = rebound(host_module, own, "_format_type");
        h.get_function_metadata_ = rebound(host_module, own, "_get_function_metadata");
        return h;
    }

    // `temp_types` None stands for the empty sequence; a host helper gets a real one.
    std::string instruction(nb::handle instr, std::int64_t flat, nb::handle temp_types, nb::handle prog) const {
        // The C++ function accepts None for the temp types, so the empty sequence is created only
        // for a host helper. The label argument is None on both paths.
        if (!format_instruction_.is_valid())
            return format_instruction(instr, nb::int_(flat), temp_types, nb::none(), prog);
        nb::object types = is_none(temp_types) ? nb::object(host::module_attr("kestrix.interpreter.function_registry",
                                                                              "TempTypeSequence")())
                                               : nb::borrow(temp_types);
        // A host helper may return something other than a str; its text is what enters the
        // listing.
        return text_of(format_instruction_(instr, nb::int_(flat), types, nb::none(), prog));
    }
    std::string type_with_storage(nb::handle type) const {
        return format_type_with_storage_.is_valid() ? text_of(format_type_with_storage_(type))
                                                    : format_type_with_storage(type);
    }
    std::string type(nb::handle type) const {
        return format_type_.is_valid() ? text_of(format_type_(type)) : format_type(type);
    }
    // Either path may answer None for a function that is not found, which format_function_metadata
    // tests for.
    nb::object metadata(nb::handle prog, nb::handle func_name) const {
        return get_function_metadata_.is_valid() ? get_function_metadata_(prog, func_name)
                                                 : get_function_metadata(prog, func_name);
    }

private:
    // The module's binding of `name` when it is not the extension's own function; null otherwise.
    static nb::object rebound(nb::handle host_module, nb::handle own, const char* name) {
        nb::object bound = attr_or_null(host_module, name);
        // Compared by identity, so even a wrapper that behaves the same counts as rebound. A name
        // removed from the module counts as not rebound, and the C++ function is used.
        if (!bound.is_valid() || bound.is(attr(own, name))) return nb::object();
        return bound;
    }

    // In these four a null object means "use the C++ function", so a default-made Helpers never
    // calls a rebound one.
    nb::object format_instruction_;
    nb::object format_type_with_storage_;
    nb::object format_type_;
    nb::object get_function_metadata_;
};

}  // namespace

// ---- type texts ----------------------------------------------------------------------------

std::string format_type(nb::handle type_dict) { return display_form(type_dict); }

// Puts the storage class in front of the display form: "ssa" in whatever case gives "SSA: T", and
// another name is capitalized, so "HEAP" gives "Heap: T". Without a storage class, or with an
// empty one, the display form stands alone.
std::string format_type_with_storage(nb::handle type_dict) {
    std::string display = format_type(type_dict);
    nb::object storage = host::get_optional(type_dict, KX_NAME("storage_class"));
    if (is_none(storage)) return display;
    nb::object storage_text = nb::str(storage);
    Py_ssize_t size = length(storage_text);
    if (size == 0) return display;
    std::string label;
    if (text_of(attr(storage_text, "lower")()) == "ssa") {
        label = "SSA";
    } else {
        // Cut by the host in characters, not in UTF-8 bytes, so a first letter outside ASCII stays
        // whole. `size` counts characters too.
        nb::object first = nb::steal(PySequence_GetSlice(storage_text.ptr(), 0, 1));
        nb::object rest = nb::steal(PySequence_GetSlice(storage_text.ptr(), 1, size));
        if (!first.is_valid() || !rest.is_valid()) throw nb::python_error();
        label = text_of(attr(first, "upper")()) + text_of(attr(rest, "lower")());
    }
    return label + ": " + display;
}

// The same annotation as Line::ann_of, for a caller that has the temp itself instead of an
// instruction and a key.
std::string temp_annotation(nb::handle temp, nb::handle temp_types) {
    nb::object known = known_temp_type(temp, temp_types);
    return known.is_valid() ? " (" + format_type_with_storage(known) + ")" : std::string();
}

// ---- one instruction ------------------------------------------------------------------------

std::string format_instruction(nb::handle instr, nb::handle index, nb::handle temp_types,
                               [[maybe_unused]] nb::handle label_to_index, nb::handle prog) {
    nb::object op = host::get_optional(instr, KX_NAME("op"));
    // Checked first, since every later step needs the opcode.
    if (!op.is_valid()) raise_missing_op(instr);
    Line line{instr, temp_types, prog, text_of(op), {}};

    std::string labels;
    nb::object label_list = host::get_optional(instr, KX_NAME("label"));
    // An instruction may carry several labels; with two of them the head reads "  [3] L1, L2:
    // MOVE".
    if (given(label_list) && host::truthy(label_list)) {
        for (nb::handle label : label_list) {
            if (!labels.empty()) labels += ", ";
            labels += text_of(label);
        }
        labels += ": ";
    }
    // Must be the first part: form_jump edits parts[0], and the forms add their text after it.
    line.parts.push_back("  [" + text_of(index) + "] " + labels + line.op);

    // Only a real text matches an opcode; anything else takes the generic form.
    if (!PyUnicode_Check(op.ptr())) {
        form_generic(line);
    } else if (auto f = text_forms().find(line.op); f != text_forms().end()) {
        // The annotation is joined to the same part because it brings its own leading space.
        line.parts.push_back(expand(line, f->second.text) + (f->second.annotate ? line.ann_of("temp") : ""));
    } else if (auto g = lookup_forms().find(line.op); g != lookup_forms().end()) {
        g->second(line);
    } else {
        form_generic(line);
    }

    std::string out;
    for (std::size_t i = 0; i < line.parts.size(); ++i) {
        if (i) out += ' ';
        out += line.parts[i];
    }
    return out;
}

// ---- listing -------------------------------------------------------------------------------------

std::string format_function_instructions(nb::handle prog, nb::handle func_name, bool include_details) {
    nb::object registry = function_registry(prog);
    if (!host::truthy(registry_call(registry, "has_function", func_name))) return not_found(func_name);
    nb::object block_structure = registry_call(registry, "get_instructions", func_name);
    // A function can be registered without any stored instructions; it gets the same answer as an
    // unknown one.
    if (is_none(block_structure)) return not_found(func_name);
    nb::object blocks = blocks_of(block_structure);
    if (!true_value(blocks)) return "Function '" + text_of(func_name) + "' has no blocks";
    nb::object temp_types = stored_temp_types(registry, func_name);
    // The short listing calls no helper, so it does without the host module lookups and keeps the
    // empty set.
    const Helpers helpers = include_details ? Helpers::current() : Helpers();

    std::vector<std::string> lines{"Instructions for function '" + text_of(func_name) + "':", ""};
    // Runs on from block to block: after a first block with 2 instructions, the second block
    // starts at [2].
    std::int64_t flat = 0;
    for (nb::handle block : blocks) {
        lines.push_back(block_header(block));
        for (nb::handle instr : attr(block, "instructions")) {
            if (include_details) {
                lines.push_back(helpers.instruction(instr, flat, temp_types, prog));
            } else {
                nb::object op = host::get_optional(instr, KX_NAME("op"));
                if (!op.is_valid()) raise_missing_op(instr);
                lines.push_back("  [" + std::to_string(flat) + "] " + text_of(op));
            }
            ++flat;
        }
        lines.emplace_back();
    }
    return joined_lines(lines);
}

// ---- metadata record ----------------------------------------------------------------------------

nb::object get_function_metadata(nb::handle prog, nb::handle func_name) {
    nb::object registry = function_registry(prog);
    if (!host::truthy(registry_call(registry, "has_function", func_name))) return nb::none();
    nb::object signature = registry_call(registry, "get_signature", func_name);
    nb::object param_names = registry_call(registry, "get_param_names", func_name);
    nb::object block_structure = registry_call(registry, "get_instructions", func_name);
    nb::object temp_types = stored_temp_types(registry, func_name);
    // Without a signature or parameter names there is no record, and the report then says that the
    // function was not found.
    if (is_none(signature) || is_none(param_names)) return nb::none();

    nb::object defaults = host::get_optional(signature, KX_NAME("validated_defaults"));
    // An empty list lets the length test below answer "no default" for each parameter.
    if (!defaults.is_valid()) defaults = nb::list();

    nb::list parameters;
    std::vector<nb::object> names;
    for (nb::handle n : param_names) names.push_back(nb::borrow(n));
    nb::object inputs;
    // Read only when there are parameters, so a signature without any needs no `inputs` key. The
    // loop below runs only with names, and so only when `inputs` is set.
    if (!names.empty()) inputs = host::get_item(signature, KX_NAME("inputs"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A parameter's place in the list is also its temp number: the first parameter is temp 0.
        nb::int_ position(static_cast<std::int64_t>(i));
        nb::object type = known_temp_type(position, temp_types);
        // The type stored for the temp comes first; the declared input type is used only when the
        // stored one is missing or empty.
        if (!type.is_valid() || !host::truthy(type)) {
            type = nb::object();
            if (static_cast<Py_ssize_t>(i) < length(inputs)) {
                nb::object declared = item(inputs, position);
                if (true_value(declared)) type = declared;
            }
        }
        // A parameter with no type from either source gets no entry, but still counts in
        // `num_params`: with 3 names and one untyped there are 2 entries and a count of 3.
        if (!type.is_valid()) continue;

        nb::object has_default = nb::bool_(false);
        nb::object default_value = nb::none();
        // The defaults may be fewer than the parameters; those past the end have none.
        if (static_cast<Py_ssize_t>(i) < length(defaults)) {
            nb::object dv = item(defaults, position);
            nb::handle default_value_cls = host::module_attr("kestrix.interpreter.default_validator", "DefaultValue");
            int r = PyObject_IsInstance(dv.ptr(), default_value_cls.ptr());
            if (r < 0) throw nb::python_error();
            // Only an instance of DefaultValue can carry a default. Any other entry leaves the
            // parameter without one.
            if (r) {
                has_default = attr(dv, "has_default");
                if (host::truthy(has_default)) default_value = attr(dv, "value");
            }
        }
        nb::dict entry;
        entry[KX_NAME("name")] = names[i];
        entry[KX_NAME("temp_register")] = position;
        // Copied so that a caller who adds keys to the entry leaves the function's stored type as
        // it was.
        entry[KX_NAME("type")] = copy_record(type);
        entry[KX_NAME("has_default")] = has_default;
        entry[KX_NAME("default")] = default_value;
        parameters.append(entry);
    }

    // The highest temp the function names, under whatever key it stands: `temp`,
    // a key ending "_temp", or a list under `temps` or a key ending "_temps"
    // (the result temps of a call among them).
    nb::object highest = nb::int_(static_cast<std::int64_t>(names.size()) - 1);
    // Takes over a larger temp number; values that are no int are passed over, and so are bools,
    // which Python counts as ints. The start value covers the parameters: with 2 of them it is 1,
    // and an instruction with temp 5 and arg_temps [1, 7] raises it to 7. The comparison is the
    // host's, so a number of any size is handled.
    auto consider = [&](nb::handle v) {
        if (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr()) && less_than(highest, v)) highest = nb::borrow(v);
    };
    bool has_structure = true_value(block_structure);
    if (has_structure) {
        nb::object blocks = blocks_of(block_structure);
        if (given(blocks)) {
            for (nb::handle block : blocks) {
                for (nb::handle instr : attr(block, "instructions")) {
                    // A record that is no mapping has no keys to search, so it is passed over
                    // rather than refused.
                    if (!is_keyed_record(instr)) continue;
                    nb::object items = PyDict_Check(instr.ptr()) ? nb::object(nb::borrow<nb::dict>(instr).items())
                                                                 : instr.attr("items")();
                    for (nb::handle pair : items) {
                        nb::object key = pair[0];
                        // Only text keys can match the names below; the others are skipped before
                        // being read as text.
                        if (!PyUnicode_Check(key.ptr())) continue;
                        const std::string k = host::py_str(key);
                        auto ends_with = [&](std::string_view tail) {
                            return k.size() >= tail.size() && k.compare(k.size() - tail.size(), tail.size(), tail) == 0;
                        };
                        nb::object value = pair[1];
                        // The plain `temp` needs its own test because it lacks the underscore that
                        // the ending asks for.
                        if (k == "temp" || ends_with("_temp")) {
                            consider(value);
                        } else if (k == "temps" || ends_with("_temps")) {
                            // Limited to lists and tuples, so that a text or some other iterable
                            // under such a key is not walked element by element.
                            if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()))
                                for (nb::handle t : value) consider(t);
                        }
                    }
                }
            }
        }
    }

    nb::list returns;
    // `outputs` is required here. The types go into a new list, so changing that list leaves the
    // signature's own alone, though the type records in it are shared.
    for (nb::handle t : host::get_item(signature, KX_NAME("outputs"))) returns.append(t);

    nb::dict record;
    record[KX_NAME("name")] = func_name;
    record[KX_NAME("parameters")] = parameters;
    record[KX_NAME("returns")] = returns;
    // A shallow copy: the top-level keys are separate, while the blocks are the stored ones. An
    // empty structure is recorded as None.
    record[KX_NAME("block_structure")] = has_structure ? copy_record(block_structure) : nb::none();
    record[KX_NAME("num_params")] = nb::int_(static_cast<std::int64_t>(names.size()));
    // Holds the highest temp number, not a count: 3 for temps 0 to 3, and -1 for a function with
    // neither parameters nor temps.
    record[KX_NAME("num_temps")] = highest;
    return record;
}

// ---- metadata report ------------------------------------------------------------------------------

std::string format_function_metadata(nb::handle prog, nb::handle func_name) {
    // Resolved before the record is made, because making the record is itself one of the helpers
    // that the host may have rebound.
    const Helpers helpers = Helpers::current();
    nb::object record = helpers.metadata(prog, func_name);
    if (record.is_none()) return not_found(func_name);

    std::vector<std::string> lines{"Function: " + text_of(host::get_item(record, KX_NAME("name"))), "",
                                   "Parameters (in temp registers):"};
    nb::object parameters = host::get_item(record, KX_NAME("parameters"));
    for (nb::handle p : parameters) {
        std::string line = "  [" + text_of(host::get_item(p, KX_NAME("temp_register"))) + "] " +
                           text_of(host::get_item(p, KX_NAME("name"))) + ": " +
                           helpers.type_with_storage(host::get_item(p, KX_NAME("type")));
        // Shown as the repr, so a text default keeps its quotes: " = 'a'". The default is read
        // only when the flag is true, because a default of None and no default at all are stored
        // alike.
        if (host::truthy(host::get_item(p, KX_NAME("has_default")))) line += " = " + repr_of(host::get_item(p, KX_NAME("default")));
        lines.push_back(line);
    }
    if (length(parameters) == 0) lines.emplace_back("  (none)");

    lines.emplace_back("");
    lines.emplace_back("Returns:");
    std::string returns;
    for (nb::handle t : host::get_item(record, KX_NAME("returns"))) returns += (returns.empty() ? "" : ", ") + helpers.type(t);
    lines.push_back(returns.empty() ? std::string("  None") : "  " + returns);

    lines.emplace_back("");
    lines.emplace_back("Instructions:");
    nb::object block_structure = host::get_item(record, KX_NAME("block_structure"));
    if (block_structure.is_none()) {
        lines.emplace_back("  (none)");
        return joined_lines(lines);
    }
    // Read from the registry again because the record does not carry the temp types.
    nb::object temp_types = stored_temp_types(function_registry(prog), func_name);
    nb::object blocks = blocks_of(block_structure);
    // Counted as in format_function_instructions, so the same instruction has the same number in
    // both texts.
    std::int64_t flat = 0;
    if (given(blocks)) {
        for (nb::handle block : blocks) {
            // A block without the attribute is shown as dead, the same as one where it is false.
            nb::object live = attr_or_null(block, "is_live");
            lines.push_back(block_header(block) + (true_value(live) ? " (live)" : " (dead)"));
            for (nb::handle instr : attr(block, "instructions"))
                lines.push_back(helpers.instruction(instr, flat++, temp_types, prog));
            nb::object next_blocks = attr_or_null(block, "next_blocks");
            // Without the attribute the block gets no successor line at all; an empty one still
            // gives "-> []".
            if (next_blocks.is_valid()) {
                std::string targets;
                bool first = true;
                // Kept only for the error text, which names the place of the successor that is no
                // str.
                Py_ssize_t position = 0;
                for (nb::handle label : next_blocks) {
                    // Successors are label texts; anything else is refused as the host's join would.
                    if (!PyUnicode_Check(label.ptr()))
                        host::raise_type_error(diag_text<Diag::label_not_str>(std::to_string(position),
                                                                              Py_TYPE(label.ptr())->tp_name));
                    if (!first) targets += ", ";
                    targets += text_of(label);
                    first = false;
                    ++position;
                }
                lines.push_back("-> [" + targets + "]");
            }
            lines.emplace_back();
        }
    }
    return joined_lines(lines);
}

// ---- block helpers ----------------------------------------------------------------------------------

nb::dict get_label_to_block(nb::handle block_structure) {
    // Maps each label to its block, in block order. When two blocks share a label the later one
    // takes the entry. Without blocks the dict is empty.
    nb::dict out;
    nb::object blocks = blocks_of(block_structure);
    if (given(blocks))
        for (nb::handle block : blocks) out[attr(block, "label")] = block;
    return out;
}

// Gives a flat list of (label, position, instruction) tuples in block order. The position starts
// at 0 again in each block, unlike the running number of the listings: blocks A with 2
// instructions and B with 1 give positions 0, 1 and 0.
nb::list get_all_instructions(nb::handle block_structure) {
    nb::list out;
    nb::object blocks = blocks_of(block_structure);
    if (!given(blocks)) return out;
    for (nb::handle block : blocks) {
        nb::object label = attr(block, "label");
        std::int64_t position = 0;
        for (nb::handle instr : attr(block, "instructions"))
            out.append(nb::make_tuple(label, nb::int_(position++), instr));
    }
    return out;
}

}  // namespace kx
