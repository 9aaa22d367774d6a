/*
 * Turns a diagnostic row and its arguments into the finished message. One left-to-right pass
 * copies the row's text and puts `args[n]` where it meets `{n}`; a number with no argument goes to
 * the host layer as an assertion error.
 */
#include "interpreter/diagnostics.hpp"

#include "host/host.hpp"

namespace kx {

std::string format_diag(Diag d, std::span<const std::string_view> args) {
    const std::string_view text = diag_row_text(d);
    std::string out;
    out.reserve(text.size() + 16 * args.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A placeholder is exactly one digit between braces, so any other brace falls through and
        // is copied as it stands.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '0');
            if (n >= args.size()) host::raise_assertion_error("diagnostic row given too few arguments");
            out += args[n];
            // Skips the digit and the closing brace; the loop's own step passes the opening one.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace kx
