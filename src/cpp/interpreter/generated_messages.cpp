/*
 * Turns a message row and its arguments into finished text, either returned as a string or raised
 * as a ValueError. The row's numeric value indexes a table of templates expanded from the same
 * macro list as the enum, so the two stay in step without being maintained separately. Numbered
 * placeholders are then replaced in one pass over the template. A row outside the table, or a
 * placeholder with no matching argument, is treated as an internal mistake and raises an assertion
 * error instead.
 */
#include "interpreter/generated_messages.hpp"

#include "host/host.hpp"

#include <cstddef>
#include <iterator>
#include <vector>

namespace kx {

namespace {

// Each row adds its text in list order, and GenMsg takes its names from the same list, so entry i
// is the text of enumerator i: class_name_not_identifier is 0 and class_name_keyword is 1. The
// views point at string literals, which live for the whole program.
constexpr std::string_view kTexts[] = {
#define KX_GENERATED_MESSAGE_TEXT(name, text) text,
    KX_GENERATED_MESSAGES(KX_GENERATED_MESSAGE_TEXT)
#undef KX_GENERATED_MESSAGE_TEXT
};

}  // namespace

// Builds the output from left to right and never rescans what it has inserted, so an argument that
// itself contains `{0}` appears as written. A placeholder may occur several times in a text, and
// surplus arguments are ignored. For hash_argument_count with the argument "2", the text ends in
// "got 2".
std::string generated_message(GenMsg row, std::initializer_list<std::string_view> args) {
    const std::size_t index = static_cast<std::size_t>(row);
    // The conversion to an unsigned type makes this one comparison enough: a negative value would
    // become a huge index and fail it too.
    if (index >= std::size(kTexts)) host::raise_assertion_error("unknown message row of generated code");
    const std::string_view text = kTexts[index];
    // An initializer_list has no subscript operator, so the views are copied into a vector. Only
    // the views are copied; the characters remain the caller's and must stay alive during the
    // call.
    const std::vector<std::string_view> values(args);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{') {
            std::size_t j = i + 1;
            // The digits after the brace are read as a decimal number while `j` moves past them.
            // For `{12}`, n goes from 0 to 1 to 12 and `j` stops on the closing brace.
            std::size_t n = 0;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') n = n * 10 + static_cast<std::size_t>(text[j++] - '0');
            // At least one digit and a closing brace are required. `{}`, `{x}` and an unfinished
            // `{1` at the end of a text are not placeholders, and their brace is copied as an
            // ordinary character.
            if (j > i + 1 && j < text.size() && text[j] == '}') {
                // Placeholders count from zero, so `{2}` needs at least three arguments. The test
                // is made per placeholder, as it is reached, so a missing argument shows up only
                // when that row is formatted.
                if (n >= values.size()) host::raise_assertion_error("a message row of generated code lacks an argument");
                out += values[n];
                // This leaves `i` on the closing brace, and the loop's increment then steps past
                // it. Without it the digits and the brace would be copied after the inserted
                // value.
                i = j;
                continue;
            }
        }
        // Copying goes byte by byte, and only ASCII braces and digits are examined, so the
        // multi-byte dashes in some texts pass through whole.
        out += text[i];
    }
    return out;
}

// The text is built before anything is raised, so a bad row or a missing argument surfaces as the
// assertion error from generated_message rather than as a ValueError. The declaration's
// [[noreturn]] relies on host::raise_value_error not returning.
void raise_generated_message(GenMsg row, std::initializer_list<std::string_view> args) {
    host::raise_value_error(generated_message(row, args));
}

}  // namespace kx
