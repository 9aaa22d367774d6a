// Where the text of a function is: the file its code names (co_filename), the
// text the line cache holds under exactly that name, or the text the loader
// of the function's module gives when that loader names that very file. The
// host's source lookup and its line cache fall back, for a file name that
// names no file, on the loader of a module (the function's module, or the one
// whose globals made a lazy entry in the cache) and give that module's source
// whatever file it was loaded from; a function made by `exec` under a made-up
// file name in a namespace named after a module would be given that module's
// text. Readers of a function's text ask here first, and read nothing when it
// is missing.
#pragma once

#include "host/host.hpp"

#include <optional>
#include <string>

namespace kx::host {

// Why the text of the plain function `function` is nowhere it can be read as
// its own: the host's error for its missing file (os.stat's OSError, or the
// ValueError of a name no file can have). Nothing when the text is there: the
// line cache holds text under the exact name, a file of that name exists, or
// the function's module (its __module__ in the module table) was loaded from
// that very file (its __file__ names it, or its loader does, as for a module
// made from a loader with a ModuleSpec that has no file location), whose loader
// reads it (from a zip archive too). A "<...>" name is never given to a
// loader: its text is what the line cache holds under it (or what a replaced
// linecache.getlines gives, as doctest's does), and nothing is missing for it
// here.
std::optional<nb::python_error> own_text_missing(nb::handle function);

// The plain function `function` was defined by running the file its code
// names: the namespace it was defined in (its globals) names that file as its
// __file__, as a module imported or run from a file does. A function made by
// exec from text compiled under a file's name, in a namespace of its own or
// another module's, is not; nor is one whose namespace the interpreter has
// cleared as it finalizes.
bool defined_by_running_file(nb::handle function);

// The module that a loader ran, in whose namespace the plain function
// `function` was made, as that namespace tells (a __spec__ with a loader, or a
// __loader__): the module's name, whether the module table holds that module
// under that name, the file the loader names for it (none where it names
// none, or asking raises), and whether the loader is importlib's loader of
// source files (the loader of an import of a .py file, and of
// spec_from_file_location), which compiles the module's code under the very
// file it names and no other. Nothing for a function made in a namespace no
// loader ran (by exec in a namespace of its own). That the namespace is a
// loader's does not tell that the loader compiled the function: code the
// module runs may make it by exec in its own namespace (globals()).
struct LoaderMade {
    std::string module_name;
    bool in_table = false;
    std::optional<std::string> named_file;
    bool compiles_under_named_file = false;
    nb::object loader;
    nb::object name;
};
std::optional<LoaderMade> made_by_loader(nb::handle function);

// The loader of `made` gives text for its module, as the host's line cache
// asks a loader for it (its get_source, given the module's name, returns a
// str): reading through that loader can give the function's text. Not where
// the loader has no get_source, gives None, or raises one of the errors that
// mean it has no text (is_no_text_of_loader); importlib's loader of source
// files is asked by reading its file, which may be gone.
bool loader_gives_text(const LoaderMade& made);

}  // namespace kx::host
