#include "interpreter/statements/assert_helpers.hpp"
#include "interpreter/diagnostics/diagnostics.hpp"
#include "host/interned_names.hpp"

#include "host/ast_view.hpp"
#include "interpreter/context/control_flow_context.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kx {

namespace {


bool is_str_constant(nb::handle node) {
    return ast::kind(node) == ast::Kind::Constant && PyUnicode_Check(ast::field(node, KX_NAME("value")).ptr());
}

// The value of a string constant as a plain str, its characters untouched.
nb::str str_value(nb::handle constant) {
    nb::object value = ast::field(constant, KX_NAME("value"));
    if (PyUnicode_CheckExact(value.ptr())) return nb::borrow<nb::str>(value);
    PyObject* plain = PyUnicode_FromObject(value.ptr());
    if (plain == nullptr) throw nb::python_error();
    return nb::steal<nb::str>(plain);
}

// bytes[start:stop] with Python's slice rules (negative from the end, clamped).
std::string_view byte_slice(std::string_view bytes, std::optional<std::int64_t> start,
                            std::optional<std::int64_t> stop) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    auto clamp = [size](std::int64_t i) {
        if (i < 0) i += size;
        return i < 0 ? std::int64_t{0} : (i > size ? size : i);
    };
    const std::int64_t from = start ? clamp(*start) : 0;
    const std::int64_t to = stop ? clamp(*stop) : size;
    if (to <= from) return {};
    return bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// Checked UTF-8 text of a byte range; nullopt when it cuts a character.
std::optional<std::string> utf8_text(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (!text) {
        PyErr_Clear();
        return std::nullopt;
    }
    Py_DECREF(text);
    return std::string(bytes);
}

// The source lines seen as one text joined with "\n": line `i` as UTF-8 bytes
// with the line end that text gives it (every line but the last).
class SourceText {
public:
    explicit SourceText(nb::handle lines) : lines_(lines), count_(static_cast<std::int64_t>(nb::len(lines))) {}

    bool empty() const { return count_ == 0; }

    std::optional<std::string> line(std::int64_t i) const {
        if (i < 0 || i >= count_) return std::nullopt;
        nb::object item = lines_[nb::int_(i)];
        Py_ssize_t size = 0;
        const char* data = PyUnicode_Check(item.ptr()) ? PyUnicode_AsUTF8AndSize(item.ptr(), &size) : nullptr;
        if (!data) {
            PyErr_Clear();
            return std::nullopt;
        }
        std::string bytes(data, static_cast<std::size_t>(size));
        if (i + 1 < count_) bytes += '\n';
        return bytes;
    }

    // The exact source text of `node`, cut out by its recorded start and end
    // (columns count UTF-8 bytes), as ast.get_source_segment does on the joined
    // text; only the lines the node spans are read.
    std::optional<std::string> segment(nb::handle node) const {
        const auto first = ast::lineno(node), last = ast::end_lineno(node);
        const auto start = ast::col_offset(node), stop = ast::end_col_offset(node);
        if (!first || !last || !start || !stop || *last < *first) return std::nullopt;
        const auto first_line = line(*first - 1);
        if (!first_line) return std::nullopt;
        if (*first == *last) return utf8_text(byte_slice(*first_line, *start, *stop));
        auto text = utf8_text(byte_slice(*first_line, *start, std::nullopt));
        for (std::int64_t i = *first; text && i < *last - 1; ++i) {
            const auto middle = line(i);
            const auto piece = middle ? utf8_text(*middle) : std::nullopt;
            if (!piece) return std::nullopt;
            *text += *piece;
        }
        const auto last_line = line(*last - 1);
        const auto tail = last_line ? utf8_text(byte_slice(*last_line, std::nullopt, *stop)) : std::nullopt;
        if (!text || !tail) return std::nullopt;
        return *text + *tail;
    }

private:
    nb::handle lines_;
    std::int64_t count_;
};

// The expression's exact source text, else its canonical rendering by the
// host's ast.unparse (whatever that raises goes on: it is Python code, where
// a signal handler may run); empty when neither gives any text.
std::string placeholder_text(nb::handle expr, const SourceText& source) {
    if (!source.empty()) {
        if (auto text = source.segment(expr); text && !text->empty()) return *text;
    }
    return ast::unparse(expr);
}

// A placeholder without a conversion (!r, !s, !a) and without a format
// part after a colon.
bool is_bare(nb::handle placeholder) {
    const auto conversion = ast::int_attr(placeholder, KX_NAME("conversion"));
    return conversion && *conversion == -1 && ast::field(placeholder, KX_NAME("format_spec")).is_none();
}

}  // namespace

nb::str format_fstring_literal(nb::handle node, ControlFlowContext& ctx, nb::handle error_node) {
    const SourceText source(ctx.source_lines);
    nb::list pieces;
    for (nb::handle piece : ast::field(node, KX_NAME("values"))) {
        if (is_str_constant(piece)) {
            pieces.append(str_value(piece));
        } else if (ast::kind(piece) == ast::Kind::FormattedValue) {
            if (!is_bare(piece))
                raise_diag<Diag::assert_fstring_conversion>({ctx, error_node});
            std::string expr = placeholder_text(ast::field(piece, KX_NAME("value")), source);
            if (expr.empty()) raise_diag<Diag::assert_fstring_placeholder_text>({ctx, error_node});
            const std::string text = "{" + expr + "}";
            pieces.append(nb::str(text.data(), text.size()));
        } else {
            raise_diag<Diag::assert_message_not_literal>({ctx, error_node});
        }
    }
    PyObject* text = PyUnicode_Join(nb::str("").ptr(), pieces.ptr());
    if (text == nullptr) throw nb::python_error();
    return nb::steal<nb::str>(text);
}

nb::str extract_assert_message(nb::handle assert_node, ControlFlowContext& ctx) {
    nb::object msg = ast::field(assert_node, KX_NAME("msg"));
    if (msg.is_none()) raise_diag<Diag::assert_message_missing>({ctx, assert_node});
    if (is_str_constant(msg)) return str_value(msg);
    if (ast::kind(msg) == ast::Kind::JoinedStr) return format_fstring_literal(msg, ctx, assert_node);
    raise_diag<Diag::assert_message_not_literal>({ctx, assert_node});
}

}  // namespace kx
