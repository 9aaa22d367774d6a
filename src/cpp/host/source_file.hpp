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
#include <string>
#include <string_view>
#include <unordered_map>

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

// The str or bytes `path` is a name no file can have: it holds a null
// character, or a str the file system's encoding cannot write (os.stat
// raises ValueError or UnicodeEncodeError for it). Runs no Python code.
bool names_no_file(nb::handle path);

// The bytes of the file `path`, as open(path, "rb").read() gives them;
// nothing where it is missing, cannot be read or is a folder. With
// `as_source_file`, as the host's tokenizer opens a source file: nothing
// either for a file that cannot seek back to its start (a named pipe).
// Within a request, a read that gave no text is not made again (see
// RequestFileReads).
std::optional<std::string> file_contents(nb::handle path, bool as_source_file);
std::optional<nb::bytes> file_bytes(nb::handle path);

// Keeps `bytes`, just read from `path`, as the request's answer for that
// file: bytes that the reader could not decode, which later steps of the
// request (the refusal and its notes) read again.
void keep_read_bytes(nb::handle path, std::string bytes);

// The files of a thread's request that gave no text when read, by the name
// the system takes, with what each gave: no text (missing, unreadable, a
// folder, a file that cannot go back to its start read as a source file) or
// bytes that could not be decoded. Such a file is opened at most once in a
// request: that read is the request's answer for it. A file whose text was
// read has it in the line cache, whose entry holds while the file does not
// change. A read that a signal's handler ended gave no answer: what the
// handler raised ends the request. Made by the request's edge for the
// thread; a request made while another runs in the thread shares the reads of
// the outer one. Holds no host object.
class RequestFileReads {
public:
    RequestFileReads() noexcept;
    ~RequestFileReads();
    RequestFileReads(const RequestFileReads&) = delete;
    RequestFileReads& operator=(const RequestFileReads&) = delete;

    struct Answer {
        std::optional<std::string> bytes;  // nothing: the read gave no text
        bool seekable = true;
    };
    // The reads of the thread's request, or null outside a request.
    static RequestFileReads* current() noexcept;
    const Answer* find(std::string_view name) const;
    void remember(std::string_view name, Answer answer);

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, Answer, NameHash, std::equal_to<>> answers_;
    bool installed_ = false;
};

// Text that cannot be read through, as a step of the host's lookup answers
// it: the block finder's tokenizer on lines it cannot read to the end of a
// block (a string or bracket left open, a null byte; from 3.12 on, a line with
// a lone surrogate, which it cannot encode): its TokenError, SyntaxError or
// UnicodeEncodeError; a file's decoder beyond the UnicodeDecodeError the line
// cache takes (UnicodeError: a UTF-16 text without its byte order mark); and
// unwrap's ValueError for a loop of __wrapped__ links (WrapperLoop). Thrown as this
// type, so that a caller tells it from what any other step of a lookup raised
// (a signal's handler may raise an exception of any class at any line of the
// host's code); it is still the host's exception, and leaves the lookup as
// the host's does.
class UnreadableText : public nb::python_error {
public:
    explicit UnreadableText(nb::python_error&& e) : nb::python_error(std::move(e)) {}
};

// The text of a source file's bytes, decoded as the host's tokenizer opens a
// source file (tokenize.open: a BOM, or the coding line of the first two
// lines, names the encoding; UTF-8 otherwise) and read with universal
// newlines: as one str (`read()`), or as the list of lines that the text
// file's readlines() gives (each ends at its "\n", "\r\n" and "\r" read as
// "\n"; a form feed or a line separator ends no line). `name` is the file's
// name for the errors: the SyntaxError of an encoding that is unknown or
// wrongly declared, and the UnicodeDecodeError of bytes the encoding does not
// allow.
nb::object source_file_text(std::string_view data, nb::handle name);
nb::object source_file_lines(std::string_view data, nb::handle name);

}  // namespace kx::host
