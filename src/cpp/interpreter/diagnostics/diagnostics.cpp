/*
 * Fills in the numbered arguments of diagnostic rows, either at once or when a deferred text is
 * finally asked for. A compile-time check over the whole table establishes that each row numbers
 * its placeholders without gaps, and the formatting builds on that. A deferred row keeps its own
 * copies of its arguments until str() hands them to format_diag, so both routes give the same text
 * for the same row and arguments.
 */
#include "interpreter/diagnostics/diagnostics.hpp"

#include "host/host.hpp"

namespace kx {

namespace {

// Runs diag_arity over the whole table and stops at the first row that answers size_t(-1), its
// sign for a gap in the numbering. It is constexpr so that the assertion below can evaluate it
// while compiling; nothing of it is needed at run time.
constexpr bool diag_rows_well_formed() {
    for (std::string_view text : kDiagTexts)
        if (diag_arity(text) == static_cast<std::size_t>(-1)) return false;
    return true;
}
// A row that uses `{0}` and `{2}` but not `{1}` stops the build here, even if no code raises that
// row yet. The assertion sits in a source file so that the walk over the table is done once and
// not in each file that includes the header.
static_assert(diag_rows_well_formed(), "every diagnostic row numbers its arguments 0..n-1 without gaps");

}  // namespace

// Scans the row's text only, never the output, so an argument that itself contains `{1}` appears
// in the message unchanged. With type_mismatch, "Type mismatch: expected {0}, got {1}", and the
// arguments Int and Float, the runs "Type mismatch: expected " and ", got " are copied around
// them, giving "Type mismatch: expected Int, got Float".
std::string format_diag(Diag d, std::span<const std::string_view> args) {
    const std::string_view text = diag_row_text(d);
    std::string out;
    // An estimate of 16 characters for each argument, which spares most regrowth: the 36
    // characters of type_mismatch with two arguments reserve 68. Longer arguments merely make the
    // string grow.
    out.reserve(text.size() + 16 * args.size());
    // The text between placeholders is copied a run at a time.
    std::size_t copied = 0;
    // A brace that opens no placeholder, as in `{type_desc}` or `{expr}`, changes nothing here:
    // `copied` stays where it was, so the brace goes out with the run around it, and the search
    // resumes one character later.
    for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
        // The bound comes first, since the digit and the closing brace are read at i + 1 and i +
        // 2. This test has to accept the same placeholders as the one in diag_arity; otherwise the
        // count checked at compile time would differ from the arguments used here.
        if (i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '0');
            // Reached when the caller's span is shorter than the row needs, which the templates
            // rule out at compile time but a row chosen at run time does not. The call must not
            // return, because `args[n]` is read next. Its own text comes from a row without
            // placeholders, so the nested format_diag cannot come back to this line.
            if (n >= args.size()) host::raise_assertion_error(diag_text<Diag::diag_too_few_arguments>());
            // Between adjacent placeholders, as in the `{0}{1}` of
            // len_requires_list_ndarray_argument, this run has length zero and appends nothing.
            out.append(text.substr(copied, i - copied));
            out += args[n];
            // For a `{` at 24, the next run starts at 27, just after the closing brace, while `i`
            // moves to 26 so that the search goes on from 27 too.
            copied = i + 3;
            i += 2;
        }
    }
    // The tail after the last placeholder, or the whole text when there was none. When the row
    // ends with a placeholder, `copied` equals the text's size, which substr accepts and answers
    // with an empty view.
    out.append(text.substr(copied));
    return out;
}

// Makes no message yet: it records the row and copies the arguments. The count is not compared
// with the row's own, so a call with too few arguments succeeds here and fails only when str()
// formats the row; surplus arguments are ignored by the formatting.
DeferredText DeferredText::of_row(Diag d, std::span<const std::string_view> args) {
    // Must come before the copying loop, which writes to `args_` without a bound of its own: a
    // fourth argument would land past the end of the three slots.
    if (args.size() > kMaxArgs) host::raise_assertion_error(diag_text<Diag::diag_too_many_deferred_arguments>());
    DeferredText t;
    t.row_ = d;
    // The views may point into temporaries that are gone by the time str() runs, so each argument
    // becomes a string owned by the object. `count_` doubles as the next free slot.
    for (std::string_view a : args) t.args_[t.count_++] = std::string(a);
    return t;
}

// Can be called any number of times, since nothing is consumed; each call formats afresh. Without
// a row it returns a copy of the borrowed text, which must still be alive, and for a default-made
// object that is the empty string.
std::string DeferredText::str() const {
    if (!row_) return std::string(text_);
    std::array<std::string_view, kMaxArgs> views;
    for (std::size_t i = 0; i < count_; ++i) views[i] = args_[i];
    // The span covers just the `count_` views that were filled. Passing the whole array would make
    // unfilled slots look like empty arguments, and a row given too few would print gaps instead
    // of raising.
    return format_diag(*row_, std::span<const std::string_view>(views.data(), count_));
}

}  // namespace kx
