// The host's source lookup and line cache (inspect.getsource and findsource,
// linecache.getlines and checkcache), as each Python version has them, with
// the file's part read by source_file: the host's own code takes any OSError
// for "no file", a signal handler's too (a time limit's TimeoutError), and
// would drop it. Everything else is the host's: the cache is read and filled
// as the host's line cache fills it (so tracebacks and inspect see the same
// lines afterwards), the host's own functions find a function's module, its
// file, the function a wrapper keeps and the block of its text, and a loader
// of the model's own is called as it is. A lookup replaced at run time (an
// instrumented or stubbed one, doctest's line cache) is the user's code, and
// is called as it is where the host's code would call it.
#pragma once

#include "host/host.hpp"
#include "host/source_file.hpp"

#include <optional>

namespace kx::host {

// A function of the host's inspect or linecache module as the module binds it
// now: a lookup replaced at run time is the one the front end calls, as it
// would be for code calling `inspect.getsource`.
nb::object host_function(const char* module_name, const char* name);

// `module_name.name` is still the host's own function (defined in that module,
// not replaced or wrapped).
bool is_host_function(const char* module_name, const char* name);

// The errors that mean a loader has no text for a module (its get_source
// raises them, as the line cache takes them): ImportError,
// ModuleNotFoundError and the zip archive loader's ZipImportError, and the
// errors of a missing or unreadable file (is_file_unreadable), each compared
// as is_exactly does.
bool is_no_text_of_loader(const nb::python_error& e);

// The text that the host's loader of source files (an
// importlib.machinery.SourceFileLoader) gives for the module `name`, read
// from its file here; nothing where that loader gives none (it names another
// module, or its file cannot be read). A loader of any other kind is no such
// loader: nothing is read (`is_source_file_loader` tells which).
bool is_source_file_loader(nb::handle loader);
std::optional<nb::object> source_file_loader_text(nb::handle loader, nb::handle name);

// What the host's source lookup raises where it finds no text for an object
// (the OSError "could not get source code", "lineno is out of bounds", ...)
// or where none can be had (getfile's TypeError for a built-in), raised here
// by the lookup's own steps as this type: a caller tells it from an OSError or
// TypeError that a step running the host's Python code let out (a signal's
// handler may raise an exception of any class at any line of it).
class NoSource : public nb::python_error {
public:
    explicit NoSource(nb::python_error&& e) : nb::python_error(std::move(e)) {}
};

// inspect.getsource, getsourcelines, findsource, getsourcefile and getfile
// are the host's own functions: a lookup then runs here, and its "no text" is
// a NoSource.
bool source_lookup_is_the_hosts();

// `e`, out of a source lookup (source_of, find_source, file_of), says that
// the lookup finds no text: a NoSource; where the program replaced a function
// of the lookup, an OSError or TypeError itself, as that function answers.
bool is_no_text_answer(const nb::python_error& e);

// inspect.getfile(obj): the file of a function or code object read from its
// code; what getfile raises for an object without a file is a NoSource.
nb::object file_of(nb::handle obj);

// inspect.getblock(lines): the lines of the block at the top of `lines`,
// found by the host's own block finder over the host's tokenizer. The
// tokenizer's generator is closed here, as the block ends, rather than when
// the last reference to it goes: Python drops what a generator's finalizer
// raises, and a signal's handler that runs as the generator closes raises
// there.
nb::object block_of(nb::handle lines);

// linecache.getlines(filename, module_globals): the lines the cache holds for
// `filename`, read and put there when it holds none.
nb::object line_cache_lines(nb::handle filename, nb::handle module_globals = nb::handle());

// linecache.checkcache(filename): the entry the cache holds for `filename`
// read from a file is dropped when the file is gone, or its size or time changed.
void check_line_cache(nb::handle filename);

// The line cache holds text read from a file under the name `filename`, and
// holds it still after linecache.checkcache(filename) (the file's size and
// time are those it was read with): the file's bytes decoded. Reads no file.
bool line_cache_holds_text_of_file(nb::handle filename);

// inspect.findsource(obj): the tuple (lines, index of the first line).
nb::object find_source(nb::handle obj);

// inspect.getsource(obj): the text of the block that defines `obj`.
nb::object source_of(nb::handle obj);

}  // namespace kx::host
