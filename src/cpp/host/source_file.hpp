// A source file read with the system's own calls (stat, open, read), as the
// host's line cache and source lookup read one, where the host's own code
// (os.path.exists, linecache, inspect) takes any OSError for "no file": here
// only the errors of a missing or unreadable file mean that. A call that a
// signal interrupts (EINTR) runs the signal's handlers, as the host's own
// os.read does: what a handler raises ends the read as itself, and a handler
// that returns lets the read go on. The interpreter lock is released while a
// call may block (a named pipe, a stalled network mount).
#pragma once

#include "host/host.hpp"

#include <optional>

namespace kx::host {

// A file's status as os.stat gives it: st_size and st_mtime.
struct FileStatus {
    nb::object size;
    nb::object mtime;
};

// os.stat(path)'s size and time, following links as os.stat does; nothing
// where the file is missing or cannot be reached (is_file_unreadable of the
// error os.stat raises, which is put in `missing` when it is given). `path`
// is a str, bytes or os.PathLike, as os.stat takes it; a name no file can
// have (a null character, a surrogate the file system's encoding cannot
// write) raises the ValueError or UnicodeEncodeError os.stat raises.
std::optional<FileStatus> file_status(nb::handle path, std::optional<nb::python_error>* missing = nullptr);

// os.path.exists(path): a file of that name can be reached. A name no file
// can have names none.
bool file_exists(nb::handle path);

// The bytes of the file `path`, as open(path, "rb").read() gives them;
// nothing where it is missing, cannot be read or is a folder.
std::optional<nb::bytes> file_bytes(nb::handle path);

// The text of a source file's bytes, decoded as the host's tokenizer opens a
// source file (tokenize.open: a BOM, or the coding line of the first two
// lines, names the encoding; UTF-8 otherwise) and read with universal
// newlines: as one str (`read()`), or as the list of lines that the text
// file's readlines() gives (each ends at its "\n", "\r\n" and "\r" read as
// "\n"; a form feed or a line separator ends no line). `name` is the file's
// name for the errors: the SyntaxError of an encoding that is unknown or
// wrongly declared, and the UnicodeDecodeError of bytes the encoding does not
// allow.
nb::object source_file_text(nb::handle data, nb::handle name);
nb::object source_file_lines(nb::handle data, nb::handle name);

}  // namespace kx::host
