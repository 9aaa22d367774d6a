#include "interpreter/diagnostics/error_helpers.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/class_access.hpp"
#include "host/function_text.hpp"
#include "host/safe_repr.hpp"
#include "host/source_file.hpp"
#include "host/source_lookup.hpp"
#include "host/interned_names.hpp"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <vector>

namespace kx {

namespace {

// Host `rstrip()` of one source line (trailing whitespace and line break removed,
// indentation kept), as text.
std::string stripped_line(nb::handle source_lines, Py_ssize_t index) {
    nb::object line = nb::steal(PySequence_GetItem(source_lines.ptr(), index));
    if (!line.is_valid()) throw nb::python_error();
    return host::py_str(line.attr(KX_NAME("rstrip"))());
}

bool is_placed(const ErrorPlace& place) {
    return place.func_name.has_value() && place.node.is_valid() && !place.node.is_none() &&
           host::truthy(place.node);
}

}  // namespace

std::string format_error_with_context(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                      std::string_view message, const ShownFile& filename) {
    nb::object lineno;
    if (source_lines.is_valid() && !source_lines.is_none() && host::truthy(source_lines) && node.is_valid() &&
        nb::hasattr(node, KX_NAME("lineno"))) {
        nb::object v = nb::handle(node).attr(KX_NAME("lineno"));
        if (!v.is_none()) lineno = v;
    }

    std::string text = "In function '";
    text += func_name;
    text += "'";
    if (lineno.is_valid()) {
        if (const std::optional<std::string>& shown = filename.text(); shown && !shown->empty())
            text += " (" + *shown + ")";
        text += ", line " + host::py_str(lineno);
    }
    text += ": ";
    text += message;
    if (!lineno.is_valid() || !PyLong_Check(lineno.ptr())) return text;

    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(lineno.ptr(), &overflow);
    if (overflow != 0) return text;
    Py_ssize_t count = PySequence_Size(source_lines.ptr());
    if (count < 0) throw nb::python_error();
    long long i = n - 1;
    if (i < 0 || i >= count) return text;

    auto add = [&](long long number, const std::string& line) {
        if (line.empty()) return;
        text += "\n  Line " + std::to_string(number) + ": " + line;
    };
    if (i > 0) add(1, stripped_line(source_lines, 0));
    add(n, stripped_line(source_lines, static_cast<Py_ssize_t>(i)));
    if (i + 1 < count) add(n + 1, stripped_line(source_lines, static_cast<Py_ssize_t>(i + 1)));
    return text;
}

void raise_compile_error(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                         std::string_view message, const ShownFile& filename) {
    host::raise_value_error(format_error_with_context(func_name, source_lines, node, message, filename));
}

std::string placed_error_text(const ErrorPlace& place, std::string_view message) {
    if (!is_placed(place)) return std::string(message);
    return format_error_with_context(*place.func_name, place.source_lines, place.node, message, place.filename);
}

void raise_placed_error(const ErrorPlace& place, std::string_view message) {
    host::raise_value_error(placed_error_text(place, message));
}

void attach_location_note(ObjectHandle exc, std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                          const ShownFile& filename) {
    if (host::py_str(exc).starts_with(kLocatedPrefix)) return;
    nb::object notes = host::optional_attr(nb::handle(exc), KX_NAME("__notes__"));
    if (notes.is_valid() && !notes.is_none())
        for (nb::handle note : notes)
            if (host::py_str(note).starts_with(kLocatedPrefix)) return;
    std::string note = format_error_with_context(func_name, source_lines, node, kLocationNoteMessage,
                                                 filename);
    nb::handle(exc).attr(KX_NAME("add_note"))(note);
}

namespace {

struct DefinitionPlace {
    std::string filename;  // as a message shows it; empty for text that has no real file
    long long line = 0;    // 1-based, in the file's own numbering
    std::string text;      // the line, trailing whitespace removed
};

bool begins_placed(nb::handle text) {
    if (!PyUnicode_Check(text.ptr())) return false;
    std::string s = host::py_str(text);
    return s.starts_with(kLocatedPrefix) || s.starts_with(kClassLocatedPrefix);
}

bool is_placed_already(nb::handle exc) {
    if (begins_placed(nb::str(exc))) return true;
    nb::object notes = host::optional_attr(exc, KX_NAME("__notes__"));
    if (!notes.is_valid() || !PyList_Check(notes.ptr())) return false;
    for (nb::handle note : notes)
        if (begins_placed(note)) return true;
    return false;
}

// The line at or after `first` (1-based) that opens the definition with
// `keyword`, past the decorator lines above it; `first` itself when the lines
// from there are anything else (a lambda's line, a decorator spread over
// several lines). The line is shown as a message shows text: a lone surrogate
// (in a text a loader or the line cache holds) as its escape.
DefinitionPlace place_in_lines(nb::handle lines, std::string filename, long long first, std::string_view keyword) {
    DefinitionPlace place{std::move(filename), first, std::string()};
    const long long count = static_cast<long long>(nb::len(lines));
    if (first < 1 || first > count) return place;
    const long long last = std::min(count, first + 50);
    for (long long k = first; k <= last; ++k) {
        std::string line = host::message_text(lines[static_cast<std::size_t>(k - 1)].attr(KX_NAME("rstrip"))());
        std::string_view code(line);
        code.remove_prefix(std::min(code.find_first_not_of(" \t"), code.size()));
        if (code.starts_with("async ")) code.remove_prefix(6);
        if (code.starts_with(keyword) && code.size() > keyword.size() &&
            (code[keyword.size()] == ' ' || code[keyword.size()] == '\t')) {
            place.line = k;
            place.text = std::move(line);
            return place;
        }
        if (k == first) place.text = line;
        if (!code.empty() && !code.starts_with("@") && !code.starts_with("#")) break;
    }
    return place;
}

std::optional<DefinitionPlace> definition_place(nb::handle obj, bool& is_class) {
    nb::handle target = obj;
    // A wrapper kept with functools.wraps (an lru_cache object too) is placed
    // at the function it keeps, whose text is the one compiled.
    nb::object unwrapped = PyType_Check(obj.ptr()) ? nb::object() : host::function_read_for(obj);
    if (unwrapped.is_valid()) target = unwrapped;
    if (PyMethod_Check(target.ptr())) target = PyMethod_GET_FUNCTION(target.ptr());
    is_class = PyType_Check(target.ptr());
    // The host's file name: the line cache knows the file by it (a lone
    // surrogate included, which is how a byte that is no UTF-8 in a path is
    // held); the note shows its message text.
    nb::object filename;
    long long first = 0;
    if (PyFunction_Check(target.ptr())) {
        auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(target.ptr()));
        filename = nb::borrow(code->co_filename);
        first = code->co_firstlineno;
    } else if (is_class) {
        nb::object found = host::find_source(target);
        first = nb::cast<long long>(found[1]) + 1;
        filename = host::file_of(target);
        // A module's __file__ set to something else than a str is looked up by its str().
        if (!PyUnicode_Check(filename.ptr())) filename = nb::str(filename);
    } else {
        return std::nullopt;
    }
    // A file whose text the line cache cannot read (an encoding that fails
    // while decoding) still gives the place, without the line's text; so does
    // a function whose own text is nowhere, for which the line cache would
    // give a module's text (a lazy entry it holds under the function's file
    // name).
    nb::object lines = nb::list();
    try {
        if (!host::names_no_file(filename) && !host::own_text_missing(target))
            lines = host::line_cache_lines(filename);
    } catch (nb::python_error& e) {
        // What the line cache lets out for a text it cannot decode (a
        // loader's text), as Python's own does.
        if (!host::is_exactly(e, {PyExc_UnicodeError, PyExc_UnicodeDecodeError, PyExc_SyntaxError})) throw;
        lines = nb::list();
    }
    DefinitionPlace place = place_in_lines(lines, host::message_text(filename), first, is_class ? "class" : "def");
    if (place.filename.starts_with("<")) place.filename.clear();
    return place;
}

}  // namespace

void attach_definition_note(ObjectHandle exc, ObjectHandle obj, std::string_view display_name) {
    // Only the front end's own errors are placed: an exception of the model's
    // code or of a signal's handler leaves as it is, whatever its class.
    if (!host::is_own(nb::handle(exc.ptr()))) return;
    // The note only adds to an error on its way out: a failure to read the
    // place leaves the error as it is.
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    try {
        if (!is_placed_already(exc)) {
            bool is_class = false;
            if (auto place = definition_place(obj, is_class)) {
                std::string note = is_class ? "In class '" : "In function '";
                note += display_name;
                note += "'";
                if (!place->filename.empty()) note += " (" + place->filename + ")";
                note += ", line " + std::to_string(place->line) + ": ";
                note += is_class ? "the class is defined here" : "the function is defined here";
                if (!place->text.empty()) note += "\n  Line " + std::to_string(place->line) + ": " + place->text;
                nb::handle(exc).attr(KX_NAME("add_note"))(note);
            }
        }
    } catch (nb::python_error& e) {
        // The host's source lookup finds no text for a class: the error goes
        // without the note. Anything else goes on.
        if (!host::is_no_text_answer(e)) {
            // The error being noted is this one's context: it is not lost.
            if (exc.ptr() != e.value().ptr()) PyException_SetContext(e.value().ptr(), Py_NewRef(exc.ptr()));
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(trace);
            throw;
        }
    } catch (const nb::cast_error&) {
    }
    PyErr_Restore(type, value, trace);
}

namespace {

// Whether the host's module table holds the module that `callee` names as its
// own (its __module__) as the namespace `func` was defined in: then the
// module's name tells it apart from others. Only a str names a module there.
bool module_table_holds(nb::handle callee, nb::handle func) {
    nb::object globals = host::optional_attr(func, KX_NAME("__globals__"));
    if (!globals.is_valid()) return true;
    nb::object module = host::optional_attr(callee, KX_NAME("__module__"));
    if (!module.is_valid() || !PyUnicode_Check(module.ptr())) return false;
    // Looked up as the str it holds: a subclass's own hashing runs no code here.
    nb::object key = nb::steal(PyUnicode_FromObject(module.ptr()));
    if (!key.is_valid()) throw nb::python_error();
    nb::object held = host::module_attr("sys", "modules").attr(KX_NAME("get"))(key, nb::none());
    return !held.is_none() && host::optional_attr(held, KX_NAME("__dict__")).is(globals);
}

}  // namespace

std::string function_definition_place(ObjectHandle func_handle) {
    nb::handle callee(func_handle.ptr());
    nb::object kept = host::function_read_for(callee);
    nb::handle func = kept.is_valid() ? nb::handle(kept) : callee;
    nb::object code = host::optional_attr(func, KX_NAME("__code__"));
    const std::string module = host::module_name(callee);
    // A name in angle brackets ("<string>") names no file: the module's name says more.
    std::string file = code.is_valid() ? host::message_text(code.attr(KX_NAME("co_filename"))) : std::string();
    const bool by_file = !file.empty() && !file.starts_with("<") && !module_table_holds(callee, func);
    std::string place = diag_text<Diag::definition_module>(by_file ? file : module);
    nb::object line = code.is_valid() ? host::optional_attr(code, KX_NAME("co_firstlineno")) : nb::object();
    if (line.is_valid() && !line.is_none()) place += diag_text<Diag::definition_line>(host::py_str(line));
    return place;
}

std::string fileless_function_place(ObjectHandle func_handle) {
    nb::handle callee(func_handle.ptr());
    if (!callee.is_valid() || callee.is_none()) return std::string();
    nb::object kept = host::function_read_for(callee);
    nb::object code = host::optional_attr(kept.is_valid() ? nb::handle(kept) : callee, KX_NAME("__code__"));
    if (!code.is_valid()) return std::string();
    nb::object file = host::optional_attr(code, KX_NAME("co_filename"));
    if (!file.is_valid() || !PyUnicode_Check(file.ptr()) || !host::message_text(file).starts_with("<"))
        return std::string();
    nb::object module = host::optional_attr(callee, KX_NAME("__module__"));
    return module.is_valid() && !module.is_none() ? host::module_name(callee) : std::string();
}

ShownFile ShownFile::place_of_function(ObjectHandle func) {
    ShownFile shown;
    shown.state_ = std::make_shared<State>(State{std::nullopt, ObjectRef::borrow(func.ptr())});
    return shown;
}

const std::optional<std::string>& ShownFile::text() const {
    static const std::optional<std::string> none;
    if (!state_) return none;
    if (state_->func && !state_->text) {
        std::string place = fileless_function_place(state_->func);
        state_->text = place.empty() ? std::string("<unknown>") : std::move(place);
    }
    return state_->text;
}

ClassDefinitionPlaces class_definition_places(ObjectHandle first, ObjectHandle second) {
    const nb::handle a(first.ptr()), b(second.ptr());
    ClassDefinitionPlaces places{host::module_name(a), host::module_name(b)};
    if (places.first == places.second) {
        places.first += "." + host::class_qualname(a);
        places.second += "." + host::class_qualname(b);
    }
    return places;
}

std::string type_mismatch_message(const std::optional<std::string>& var_name, std::string_view expected_type,
                                  std::string_view actual_type) {
    constexpr std::string_view kArgumentPrefix = "argument_";
    if (var_name && var_name->starts_with(kArgumentPrefix))
        return diag_text<Diag::type_mismatch_argument>(std::string_view(*var_name).substr(kArgumentPrefix.size()),
                                                       expected_type, actual_type);
    if (var_name && !var_name->empty())
        return diag_text<Diag::type_mismatch_variable>(*var_name, expected_type, actual_type);
    return diag_text<Diag::type_mismatch>(expected_type, actual_type);
}

std::string format_type_mismatch_error(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                       std::optional<std::string> var_name, std::string_view expected_type,
                                       std::string_view actual_type, const ShownFile& filename) {
    return format_error_with_context(func_name, source_lines, node,
                                     type_mismatch_message(var_name, expected_type, actual_type), filename);
}

std::string format_field_type_error(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                    std::string_view field_name, std::string_view expected_type,
                                    std::string_view actual_type, const ShownFile& filename) {
    return format_error_with_context(func_name, source_lines, node,
                                     diag_text<Diag::field_type_mismatch>(field_name, expected_type, actual_type),
                                     filename);
}

std::string format_uninitialized_error(std::string_view func_name, ObjectHandle source_lines, ObjectHandle node,
                                       std::string_view var_name, const ShownFile& filename) {
    return format_error_with_context(func_name, source_lines, node,
                                     diag_text<Diag::variable_used_before_defined>(var_name), filename);
}

std::string format_parameter_redeclaration_error(std::string_view func_name, ObjectHandle source_lines,
                                                 ObjectHandle node, std::string_view param_name,
                                                 const ShownFile& filename) {
    return format_error_with_context(func_name, source_lines, node, diag_text<Diag::parameter_redeclared>(param_name),
                                     filename);
}

std::string make_value_count_error(std::string_view context_name, std::string_view expected_count,
                                   std::string_view received_count, bool received_none, bool expected_one) {
    if (received_none) return diag_text<Diag::statement_only_expression>(context_name);
    if (expected_one) return diag_text<Diag::requires_single_value>(context_name, received_count);
    return diag_text<Diag::requires_value_count>(context_name, expected_count, received_count);
}

std::string make_value_count_error(std::string_view context_name, std::int64_t expected_count,
                                   std::int64_t received_count) {
    return make_value_count_error(context_name, std::to_string(expected_count), std::to_string(received_count),
                                  received_count == 0, expected_count == 1);
}

// A diagnostic is laid out here, where the layout of every error lives.
void DiagSite::raise(const std::string& message) const {
    std::string text = message;
    if (node_) {
        text = format_error_with_context(*func_name_, *source_lines_, *node_, message, *filename_);
    } else if (place_) {
        text = placed_error_text(*place_, message);
    }
    if (notes_) host::raise_value_error_with_notes(text, *notes_);
    host::raise_value_error(text);
}

}  // namespace kx
