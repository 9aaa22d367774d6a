#include "host/library_code.hpp"
#include "host/class_access.hpp"
#include "host/first_use.hpp"
#include "host/interned_names.hpp"
#include "host/system_calls.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kx::host {

namespace {

// Paths are compared as the file system holds them, as bytes (os.fsencode): a
// path may hold bytes that are no UTF-8 (the host's str holds each as a lone
// surrogate), in a model's folder or in the folders of the host's library.
std::string bytes_text(nb::handle bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) < 0) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

std::string file_system_path(nb::handle path) {
    nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!bytes.is_valid()) throw nb::python_error();
    return bytes_text(bytes);
}

// -- The real path of a file, as os.path.realpath gives it ------------------
//
// The host's realpath takes any OSError of its lstat for "no link there", a
// signal handler's too (a time limit's TimeoutError), and drops it. The same
// walk is made here on the system's own calls, whose errors are the file
// system's: a name that cannot be looked at is no link, as there.

// posixpath.join(a, b) of two paths.
std::string join_path(const std::string& a, std::string_view b) {
    if (b.starts_with('/')) return std::string(b);
    if (a.empty() || a.ends_with('/')) return a + std::string(b);
    return a + "/" + std::string(b);
}

// posixpath.split(path): the folder (without the slashes it ends with, but
// for a root of slashes only) and the last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const std::size_t cut = path.rfind('/') + 1;  // 0 where there is no slash
    std::string head = path.substr(0, cut), tail = path.substr(cut);
    if (!head.empty() && head.find_first_not_of('/') != std::string::npos)
        head.erase(head.find_last_not_of('/') + 1);
    return {head, tail};
}

// posixpath.normpath(path).
std::string normal_path(const std::string& path) {
    if (path.empty()) return ".";
    std::size_t initial_slashes = path.starts_with('/') ? 1 : 0;
    if (path.starts_with("//") && !path.starts_with("///")) initial_slashes = 2;
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    for (;;) {
        const std::size_t cut = rest.find('/');
        const std::string_view part = rest.substr(0, cut);
        if (!part.empty() && part != ".") {
            if (part != ".." || (initial_slashes == 0 && parts.empty()) || (!parts.empty() && parts.back() == ".."))
                parts.push_back(part);
            else if (!parts.empty())
                parts.pop_back();
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    std::string joined(initial_slashes, '/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += '/';
        joined += parts[i];
    }
    return joined.empty() ? "." : joined;
}

// The folder the process works in (os.getcwd), as bytes.
std::string working_folder() {
    std::string buffer(4096, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.c_str());
        if (errno != ERANGE) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw nb::python_error();
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool is_link(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat status {};
    return retried([&] { return ::lstat(path.c_str(), &status); }) == 0 && S_ISLNK(status.st_mode);
}

std::string link_target(const std::string& path) {
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t got = retried([&] { return ::readlink(path.c_str(), buffer.data(), buffer.size()); });
        if (got < 0) throw os_error(nb::bytes(path.data(), path.size()));
        if (static_cast<std::size_t>(got) < buffer.size()) return buffer.substr(0, static_cast<std::size_t>(got));
        buffer.resize(buffer.size() * 2);
    }
}

// posixpath._joinrealpath: `path` (resolved already) joined with `rest`, each
// link on the way followed; false where a loop of links stopped the walk.
using SeenLinks = std::unordered_map<std::string, std::optional<std::string>>;
std::pair<std::string, bool> join_real_path(std::string path, std::string_view rest, SeenLinks& seen) {
    if (rest.starts_with('/')) {
        rest.remove_prefix(1);
        path = "/";
    }
    while (!rest.empty()) {
        const std::size_t cut = rest.find('/');
        const std::string_view name = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (path.empty()) {
                path = "..";
            } else {
                auto [head, tail] = split_path(path);
                path = tail == ".." ? join_path(join_path(head, ".."), "..") : head;
            }
            continue;
        }
        std::string next = join_path(path, name);
        if (!is_link(next)) {
            path = std::move(next);
            continue;
        }
        if (auto it = seen.find(next); it != seen.end()) {
            if (it->second) {
                path = *it->second;
                continue;
            }
            return {join_path(next, rest), false};  // a loop of links
        }
        seen[next] = std::nullopt;
        auto [resolved, ok] = join_real_path(path, link_target(next), seen);
        if (!ok) return {join_path(resolved, rest), false};
        path = resolved;
        seen[next] = std::move(resolved);
    }
    return {path, true};
}

std::string real_path(const std::string& path) {
    SeenLinks seen;
    std::string resolved = join_real_path(std::string(), path, seen).first;
    if (!resolved.starts_with('/')) resolved = join_path(working_folder(), resolved);
    return normal_path(resolved);
}

// The directories of the standard library and of installed packages, each
// as a real path, found once: they do not change while the process runs.
struct LibraryRoots {
    std::vector<std::string> standard;
    std::vector<std::string> installed;
};

LibraryRoots* find_library_roots() {
    auto found = std::make_unique<LibraryRoots>();
    auto add = [](std::vector<std::string>& to, nb::handle path) {
        if (PyUnicode_Check(path.ptr())) to.push_back(real_path(file_system_path(path)));
    };
    nb::object paths = module_attr("sysconfig", "get_paths")();
    for (const char* key : {"stdlib", "platstdlib"}) add(found->standard, paths.attr("get")(key, nb::none()));
    for (const char* key : {"purelib", "platlib"}) add(found->installed, paths.attr("get")(key, nb::none()));
    nb::handle site = module("site");
    for (const char* getter : {"getsitepackages", "getusersitepackages"}) {
        // Old virtual environments ship a site module without these.
        nb::object get = optional_attr(site, getter);
        if (!get.is_valid()) continue;
        nb::object result = get();
        if (PyUnicode_Check(result.ptr())) {
            add(found->installed, result);
        } else {
            for (nb::handle path : result) add(found->installed, path);
        }
    }
    return found.release();
}

// Finding them runs host code (the real paths ask the file system), so a
// thread that asks meanwhile waits for the first.
constinit BuiltOnce<LibraryRoots> g_library_roots{"table of library directories"};

const LibraryRoots& library_roots() { return *g_library_roots.get(find_library_roots); }

bool under(const std::string& path, const std::string& root) {
    if (root.empty() || !path.starts_with(root)) return false;
    return path.size() == root.size() || path[root.size()] == '/' || path[root.size()] == '\\' ||
           root.back() == '/' || root.back() == '\\';
}

bool has_package_directory(std::string_view path) {
    for (std::string_view dir : {"site-packages", "dist-packages"}) {
        for (std::size_t at = path.find(dir); at != std::string_view::npos; at = path.find(dir, at + 1)) {
            const bool starts = at == 0 || path[at - 1] == '/' || path[at - 1] == '\\';
            const std::size_t end = at + dir.size();
            const bool ends = end == path.size() || path[end] == '/' || path[end] == '\\';
            if (starts && ends) return true;
        }
    }
    return false;
}

// A file of an installed package is told first: the directory of installed
// packages often lies inside the standard library's ("lib/python3.x").
LibraryKind classify_file(const std::string& filename) {
    if (filename.starts_with("<frozen ")) return LibraryKind::standard;  // frozen standard modules
    if (filename.empty() || filename.front() == '<') return LibraryKind::none;  // text compiled at run time
    if (has_package_directory(filename)) return LibraryKind::installed;
    const std::string path = real_path(filename);
    if (has_package_directory(path)) return LibraryKind::installed;
    const LibraryRoots& roots = library_roots();
    for (const std::string& root : roots.installed)
        if (under(path, root)) return LibraryKind::installed;
    for (const std::string& root : roots.standard)
        if (under(path, root)) return LibraryKind::standard;
    return LibraryKind::none;
}

LibraryKind library_kind_of_module(const std::string& module_name) {
    if (module_name.empty()) return LibraryKind::none;
    if (module_name == "builtins") return LibraryKind::standard;
    nb::handle modules = module_attr("sys", "modules");
    nb::object module = modules.attr("get")(str_of(module_name), nb::none());
    if (module.is_none()) return LibraryKind::none;
    nb::object file = optional_attr(module, "__file__");
    if (!file.is_valid() || file.is_none()) return LibraryKind::standard;  // built into the host
    return library_kind_of_file(file);
}

}  // namespace

// Each file is judged once: where a file lies does not change while the
// process runs, and the real path costs a walk of the file system. Two threads
// may judge the same file at once (judging runs host code); both find the
// same answer, and the first one kept stays.
LibraryKind library_kind_of_file(const std::string& filename) {
    static std::unordered_map<std::string, LibraryKind> judged;
    if (auto it = judged.find(filename); it != judged.end()) return it->second;
    const LibraryKind kind = classify_file(filename);
    judged.emplace(filename, kind);
    return kind;
}

LibraryKind library_kind_of_file(nb::handle filename) {
    if (!PyUnicode_Check(filename.ptr())) return LibraryKind::none;
    return library_kind_of_file(file_system_path(filename));
}

bool is_library_module(const std::string& module_name) {
    return library_kind_of_module(module_name) != LibraryKind::none;
}

LibraryKind library_kind_of_function(nb::handle obj) {
    if (is_class(obj) || !PyCallable_Check(obj.ptr())) return LibraryKind::none;
    if (nb::object code = optional_attr(obj, "__code__"); code.is_valid()) {
        nb::object filename = optional_attr(code, "co_filename");
        return filename.is_valid() ? library_kind_of_file(filename) : LibraryKind::none;
    }
    std::string module_name = str_attr(obj, "__module__");
    if (module_name.empty()) module_name = str_attr(obj.type(), "__module__");
    return library_kind_of_module(module_name);
}

bool is_library_function(nb::handle obj) { return library_kind_of_function(obj) != LibraryKind::none; }

std::string library_function_name(nb::handle obj) {
    std::string name = str_attr(obj, "__qualname__");
    if (name.empty()) name = str_attr(obj, "__name__");
    const std::string module_name = str_attr(obj, "__module__");
    return module_name.empty() || name.empty() ? std::string() : module_name + "." + name;
}

}  // namespace kx::host
