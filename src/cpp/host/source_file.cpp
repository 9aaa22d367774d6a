#include "host/source_file.hpp"
#include "host/interned_names.hpp"
#include "host/system_calls.hpp"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::host {

namespace {

// The error the host's file functions raise for errno on `path`, as they raise
// it (the OSError subclass of that errno, with the file's name). Returned when
// it means no file can be read there; thrown otherwise.
nb::python_error file_error(nb::handle path) {
    nb::python_error e = os_error(path);
    if (!is_file_unreadable(e)) throw std::move(e);
    return e;
}

// The name of `path` as the system takes it: os.fspath, encoded with the file
// system's encoding, and the object that holds its text. A name with a null
// character is refused as os.stat refuses it. An ASCII str is its own text:
// every encoding a file system's names are written in writes ASCII as it is.
struct SystemName {
    nb::object held;
    const char* text;
    std::size_t size;

    std::string_view view() const { return {text, size}; }
};

SystemName system_name(nb::handle path) {
    PyObject* converted = nullptr;
    if (PyUnicode_Check(path.ptr()) || PyBytes_Check(path.ptr())) {
        const bool has_null = PyUnicode_Check(path.ptr())
                                  ? PyUnicode_FindChar(path.ptr(), 0, 0, PyUnicode_GET_LENGTH(path.ptr()), 1) >= 0
                                  : std::strlen(PyBytes_AS_STRING(path.ptr())) !=
                                        static_cast<std::size_t>(PyBytes_GET_SIZE(path.ptr()));
        if (has_null) raise(PyExc_ValueError, "stat: embedded null character in path");
        if (PyUnicode_Check(path.ptr()) && PyUnicode_IS_COMPACT_ASCII(path.ptr()))
            return {nb::borrow(path), static_cast<const char*>(PyUnicode_DATA(path.ptr())),
                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(path.ptr()))};
    }
    if (!PyUnicode_FSConverter(path.ptr(), &converted)) throw nb::python_error();
    return {nb::steal(converted), PyBytes_AS_STRING(converted), static_cast<std::size_t>(PyBytes_GET_SIZE(converted))};
}

// Closes a file descriptor when it goes out of scope.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The encoding the host's tokenizer finds for a source file that begins with
// `data` (tokenize.detect_encoding), which reads its first two lines at most.
nb::object detected_encoding(std::string_view data, nb::handle name) {
    std::size_t head = data.find('\n');
    if (head != std::string_view::npos) head = data.find('\n', head + 1);
    head = head == std::string_view::npos ? data.size() : head + 1;
    nb::object buffer = module_attr("io", "BytesIO")(nb::bytes(data.data(), head));
    // The tokenizer names the file in its errors by the name of the stream.
    buffer.attr(KX_NAME("name")) = name;
    nb::object detect = nb::getattr(module("tokenize"), "detect_encoding");
    return detect(buffer.attr(KX_NAME("readline")))[0];
}

nb::object text_wrapper(std::string_view data, nb::object encoding) {
    nb::object buffer = module_attr("io", "BytesIO")(nb::bytes(data.data(), data.size()));
    return module_attr("io", "TextIOWrapper")(buffer, encoding, nb::arg("line_buffering") = true);
}

// The lines of the UTF-8 bytes `data` as a text file's readlines() gives
// them; nothing where the bytes are no UTF-8 (the decoder's error is left to
// the text file to raise as it raises it). A line break is one byte in UTF-8,
// so each line decodes by itself.
std::optional<nb::list> utf8_lines(std::string_view data) {
    nb::list lines;
    std::string translated;
    // Most files hold no carriage return: their lines end where "\n" stands.
    const bool has_cr = std::memchr(data.data(), '\r', data.size()) != nullptr;
    auto next_break = [&](std::size_t from) -> std::size_t {
        if (!has_cr) {
            const void* found = std::memchr(data.data() + from, '\n', data.size() - from);
            return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data.data())
                         : std::string_view::npos;
        }
        for (std::size_t i = from; i < data.size(); ++i)
            if (data[i] == '\n' || data[i] == '\r') return i;
        return std::string_view::npos;
    };
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t brk = next_break(at);
        std::string_view line;
        std::size_t next;
        if (brk == std::string_view::npos) {
            line = data.substr(at);
            next = data.size();
        } else if (data[brk] == '\n') {
            line = data.substr(at, brk + 1 - at);
            next = brk + 1;
        } else {
            translated.assign(data.substr(at, brk - at));
            translated += '\n';
            line = translated;
            next = brk + 1 < data.size() && data[brk + 1] == '\n' ? brk + 2 : brk + 1;
        }
        PyObject* text = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "strict");
        if (!text) {
            // The decoder's own error on bytes of ours: no code of the model ran.
            if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw nb::python_error();
            PyErr_Clear();
            return std::nullopt;
        }
        // Appended through the C API: a file's every line passes here.
        const int failed = PyList_Append(lines.ptr(), text);
        Py_DECREF(text);
        if (failed != 0) throw nb::python_error();
        at = next;
    }
    return lines;
}

}  // namespace

bool names_no_file(nb::handle path) {
    if (!PyUnicode_Check(path.ptr()) && !PyBytes_Check(path.ptr())) return false;
    try {
        system_name(path);
        return false;
    } catch (nb::python_error& e) {
        // The encoder's and the null check's own errors, on a str or bytes:
        // no code of the model ran.
        if (!is_exactly(e, {PyExc_ValueError, PyExc_UnicodeEncodeError})) throw;
        return true;
    }
}

std::optional<FileStatus> file_status(nb::handle path, std::optional<nb::python_error>* missing) {
    const SystemName name = system_name(path);
    const char* c_name = name.text;
    struct stat status {};
    if (retried([&] { return ::stat(c_name, &status); }) != 0) {
        nb::python_error e = file_error(path);
        if (missing) missing->emplace(std::move(e));
        return std::nullopt;
    }
    // The time as os.stat gives it: seconds and nanoseconds summed as a double.
    const double mtime =
        static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) * 1e-9;
    return FileStatus{nb::steal(PyLong_FromLongLong(static_cast<long long>(status.st_size))),
                      nb::steal(PyFloat_FromDouble(mtime))};
}

bool file_exists(nb::handle path) {
    try {
        return file_status(path).has_value();
    } catch (nb::python_error& e) {
        // A name no file can have, as the host's own check answers it.
        if (!is_exactly(e, {PyExc_ValueError, PyExc_UnicodeEncodeError})) throw;
        return false;
    }
}

namespace {

thread_local RequestFileReads* t_request_reads = nullptr;

// What one open and read of `c_name` gave, and whether the file can go back
// to its start.
struct FileRead {
    std::optional<std::string> bytes;
    bool seekable = true;
};

FileRead read_file(nb::handle path, const char* c_name, bool as_source_file) {
    FileRead read;
    // Seen by the process's audit hooks as the host's open() is.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC;
    if (PySys_Audit("open", "Osi", path.ptr(), "r", kFlags) < 0) throw nb::python_error();
    OpenFile file(retried([&] { return ::open(c_name, kFlags); }));
    if (file.fd() < 0) {
        file_error(path);
        return read;
    }
    struct stat status {};
    if (retried([&] { return ::fstat(file.fd(), &status); }) != 0) {
        file_error(path);
        return read;
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        file_error(path);
        return read;
    }
    // The tokenizer reads a source file's first lines to find its encoding,
    // then goes back to its start: a file that cannot go back (a named pipe,
    // a terminal) gives no text read as a source file, and is not read.
    if (::lseek(file.fd(), 0, SEEK_CUR) < 0) {
        read.seekable = false;
        if (as_source_file) {
            file_error(path);
            return read;
        }
    }
    try {
        // Read into the string itself: room for the size the file had, and
        // more as long as it grows.
        std::string data;
        std::size_t size = 0;
        std::size_t room = S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1
                                                                         : std::size_t{65536};
        for (;;) {
            if (size == data.size()) data.resize(size + room);
            char* at = data.data() + size;
            const std::size_t wanted = data.size() - size;
            const ssize_t got = retried([&] { return ::read(file.fd(), at, wanted); });
            if (got < 0) {
                file_error(path);
                return read;
            }
            if (got == 0) break;
            size += static_cast<std::size_t>(got);
            room = data.size();
        }
        data.resize(size);
        read.bytes = std::move(data);
        return read;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        throw nb::python_error();
    }
}

}  // namespace

RequestFileReads::RequestFileReads() noexcept {
    if (t_request_reads == nullptr) {
        t_request_reads = this;
        installed_ = true;
    }
}

RequestFileReads::~RequestFileReads() {
    if (installed_) t_request_reads = nullptr;
}

RequestFileReads* RequestFileReads::current() noexcept { return t_request_reads; }

const RequestFileReads::Answer* RequestFileReads::find(std::string_view name) const {
    if (answers_.empty()) return nullptr;
    auto found = answers_.find(name);
    return found == answers_.end() ? nullptr : &found->second;
}

void RequestFileReads::remember(std::string_view name, Answer answer) {
    answers_.insert_or_assign(std::string(name), std::move(answer));
}

std::optional<std::string> file_contents(nb::handle path, bool as_source_file) {
    const SystemName name = system_name(path);
    RequestFileReads* request = RequestFileReads::current();
    if (request != nullptr) {
        if (const RequestFileReads::Answer* known = request->find(name.view())) {
            // A file that cannot go back to its start was not read as a
            // source file: read as a plain one, it is read now.
            if (as_source_file || known->seekable || known->bytes)
                return as_source_file && !known->seekable ? std::nullopt : known->bytes;
        }
    }
    FileRead read = read_file(path, name.text, as_source_file);
    if (request != nullptr && (!read.bytes || !read.seekable))
        request->remember(name.view(), RequestFileReads::Answer{read.bytes, read.seekable});
    if (as_source_file && !read.seekable) return std::nullopt;
    return std::move(read.bytes);
}

void keep_read_bytes(nb::handle path, std::string bytes) {
    RequestFileReads* request = RequestFileReads::current();
    if (request == nullptr) return;
    request->remember(system_name(path).view(), RequestFileReads::Answer{std::move(bytes), true});
}

std::optional<nb::bytes> file_bytes(nb::handle path) {
    std::optional<std::string> data = file_contents(path, false);
    if (!data) return std::nullopt;
    return nb::bytes(data->data(), data->size());
}

nb::object source_file_text(std::string_view data, nb::handle name) {
    return text_wrapper(data, detected_encoding(data, name)).attr(KX_NAME("read"))();
}

nb::object source_file_lines(std::string_view data, nb::handle name) {
    nb::object encoding = detected_encoding(data, name);
    // UTF-8, the encoding of nearly every file, is split here; what the text
    // file would read otherwise (another encoding, bytes that do not decode)
    // is read by the text file itself.
    if (PyUnicode_Check(encoding.ptr())) {
        std::string_view body = data;
        bool utf8 = PyUnicode_CompareWithASCIIString(encoding.ptr(), "utf-8") == 0;
        if (!utf8 && PyUnicode_CompareWithASCIIString(encoding.ptr(), "utf-8-sig") == 0) {
            utf8 = true;
            if (body.starts_with("\xef\xbb\xbf")) body.remove_prefix(3);
        }
        if (utf8)
            if (std::optional<nb::list> lines = utf8_lines(body)) return std::move(*lines);
    }
    try {
        return text_wrapper(data, encoding).attr(KX_NAME("readlines"))();
    } catch (nb::python_error& e) {
        if (!is_exactly(e, {PyExc_UnicodeError})) throw;
        throw UnreadableText(std::move(e));
    }
}

}  // namespace kx::host
