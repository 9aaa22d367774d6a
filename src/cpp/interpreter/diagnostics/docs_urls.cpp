#include "interpreter/diagnostics/docs_urls.hpp"
#include "host/class_access.hpp"
#include "host/interned_names.hpp"

#include <nanobind/stl/string.h>

namespace kx {

void add_docs_note(nb::handle exc, std::string_view url) {
    std::string note = "Morvel compilation failed. For the language rules and supported constructs, see ";
    note += url;
    nb::object notes = host::optional_attr(exc, KX_NAME("__notes__"));
    if (notes.is_valid() && !notes.is_none())
        for (nb::handle existing : notes)
            if (PyUnicode_Check(existing.ptr()) && host::py_str(existing) == note) return;
    exc.attr(KX_NAME("add_note"))(note);
}

}  // namespace kx
