#include "interpreter/diagnostics/docs_urls.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"

#include <nanobind/stl/string.h>

namespace kx {

void add_docs_note(nb::handle exc, std::string_view url) {
    std::string note = "Morvel compilation failed. For the language rules and supported constructs, see ";
    note += url;
    const nb::str text(note.data(), note.size());
    nb::object notes = host::optional_attr(exc, KX_NAME("__notes__"));
    if (notes.is_valid()) {
        // Notes that are no list take no note (the host's add_note refuses them).
        if (!PyList_Check(notes.ptr())) return;
        for (nb::handle existing : notes)
            if (PyUnicode_Check(existing.ptr()) && PyUnicode_Compare(existing.ptr(), text.ptr()) == 0) return;
    }
    exc.attr(KX_NAME("add_note"))(text);
}

}  // namespace kx
