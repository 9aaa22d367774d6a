#include "host/source_file.hpp"
#include "host/interned_names.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::host {

namespace {

// `call()` (a system call that returns -1 and sets errno when it fails) with
// the interpreter lock released, made again while a signal interrupts it,
// once the signal's handlers have run; what a handler raises is thrown. The
// result, with errno as the call left it.
template <class Call>
auto retried(Call&& call) -> decltype(call()) {
    for (;;) {
        decltype(call()) result;
        int error;
        Py_BEGIN_ALLOW_THREADS
        result = call();
        error = errno;
        Py_END_ALLOW_THREADS
        if (result != -1 || error != EINTR) {
            errno = error;
            return result;
        }
        if (PyErr_CheckSignals() < 0) throw nb::python_error();
    }
}

// The error the host's file functions raise for errno on `path`, as they raise
// it (the OSError subclass of that errno, with the file's name). Returned when
// it means no file can be read there; thrown otherwise.
nb::python_error file_error(nb::handle path) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    nb::python_error e;
    if (!is_file_unreadable(e)) throw std::move(e);
    return e;
}

// The name of `path` as the system takes it: os.fspath, encoded with the file
// system's encoding. A name with a null character is refused as os.stat
// refuses it.
nb::object system_name(nb::handle path) {
    PyObject* converted = nullptr;
    if (PyUnicode_Check(path.ptr()) || PyBytes_Check(path.ptr())) {
        const bool has_null = PyUnicode_Check(path.ptr())
                                  ? PyUnicode_FindChar(path.ptr(), 0, 0, PyUnicode_GET_LENGTH(path.ptr()), 1) >= 0
                                  : std::strlen(PyBytes_AS_STRING(path.ptr())) !=
                                        static_cast<std::size_t>(PyBytes_GET_SIZE(path.ptr()));
        if (has_null) raise(PyExc_ValueError, "stat: embedded null character in path");
    }
    if (!PyUnicode_FSConverter(path.ptr(), &converted)) throw nb::python_error();
    return nb::steal(converted);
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

nb::object text_wrapper(nb::handle data, nb::handle name) {
    nb::object buffer = module_attr("io", "BytesIO")(data);
    // The tokenizer names the file of the bytes in its errors by the name of
    // the stream it reads.
    buffer.attr(KX_NAME("name")) = name;
    nb::object detect = nb::getattr(module("tokenize"), "detect_encoding");
    nb::object encoding = detect(buffer.attr(KX_NAME("readline")))[0];
    buffer.attr(KX_NAME("seek"))(0);
    return module_attr("io", "TextIOWrapper")(buffer, encoding, nb::arg("line_buffering") = true);
}

}  // namespace

std::optional<FileStatus> file_status(nb::handle path, std::optional<nb::python_error>* missing) {
    nb::object name = system_name(path);
    const char* c_name = PyBytes_AS_STRING(name.ptr());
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

std::optional<nb::bytes> file_bytes(nb::handle path) {
    nb::object name = system_name(path);
    const char* c_name = PyBytes_AS_STRING(name.ptr());
    // Seen by the process's audit hooks as the host's open() is.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC;
    if (PySys_Audit("open", "Osi", path.ptr(), "r", kFlags) < 0) throw nb::python_error();
    OpenFile file(retried([&] { return ::open(c_name, kFlags); }));
    if (file.fd() < 0) {
        file_error(path);
        return std::nullopt;
    }
    struct stat status {};
    if (retried([&] { return ::fstat(file.fd(), &status); }) != 0) {
        file_error(path);
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        file_error(path);
        return std::nullopt;
    }
    std::string data;
    if (S_ISREG(status.st_mode) && status.st_size > 0) data.reserve(static_cast<std::size_t>(status.st_size) + 1);
    char chunk[65536];
    for (;;) {
        const ssize_t got = retried([&] { return ::read(file.fd(), chunk, sizeof chunk); });
        if (got < 0) {
            file_error(path);
            return std::nullopt;
        }
        if (got == 0) break;
        data.append(chunk, static_cast<std::size_t>(got));
    }
    return nb::bytes(data.data(), data.size());
}

nb::object source_file_text(nb::handle data, nb::handle name) {
    return text_wrapper(data, name).attr(KX_NAME("read"))();
}

nb::object source_file_lines(nb::handle data, nb::handle name) {
    return text_wrapper(data, name).attr(KX_NAME("readlines"))();
}

}  // namespace kx::host
