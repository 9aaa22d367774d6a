"""Requests that read a function's text for the first time, made again for
each run: a function of a file written just before and imported, a refused
function of such a file (its refusal's note reads its text), a function whose
text is only in the line cache (compiled under a "<...>" name that the cache
holds), and a function of a module that a loader of generated code made (its
get_source gives the text; the module is in the module table).

Each `make()` of a kind gives a new copy of a model's text under names no
earlier copy had, so that nothing of it is cached yet: a `Cold` whose
`request(prog)` makes the request and returns what it gave (the compiled
names, or the refusal's text and notes with the copy's own name written
`{place}`), and whose `later(prog)` compiles the copy's compiling function on
the same program, as a request after an interrupted one does.
"""

import importlib.abc
import importlib.util
import itertools
import linecache
import os
import sys
from pathlib import Path

from kestrix.program import Program

UNTOUCHED = Path(__file__).with_name("models_untouched.py")


class GeneratedLoader(importlib.abc.SourceLoader):
    """A loader of generated code: the file it names for its module names no
    file, and its get_source gives the text."""

    def __init__(self, filename, text):
        self.filename, self.text = filename, text

    def get_filename(self, fullname):
        return self.filename

    def get_data(self, path):
        return self.text.encode()

    def get_source(self, fullname):
        return self.text


class Cold:
    """A copy of the model's text, read by no request yet."""

    def __init__(self, functions, place, compiles, refused=None):
        self.functions, self.place = functions, place
        self.compiles, self.refused = compiles, refused

    def request(self, prog):
        if self.refused is None:
            return prog.compile(self.functions[self.compiles])
        try:
            prog.compile(self.functions[self.refused])
        except ValueError as refusal:
            return [str(refusal).replace(self.place, "{place}"),
                    [note.replace(self.place, "{place}") for note in refusal.__notes__]]
        raise AssertionError(f"{self.refused} of {self.place} was not refused")

    def later(self, prog):
        return prog.compile(self.functions[self.compiles])


class ColdRequests:
    """Copies of the text `text` (its functions `compiles`, and `refused`
    for the kind that is refused) made in the folder `folder`."""

    def __init__(self, folder, text=None, compiles="step", refused="refused", prefix="kx_cold"):
        self.folder, self.text = folder, text if text is not None else UNTOUCHED.read_text(encoding="utf-8")
        self.compiles, self.refused, self.prefix = compiles, refused, prefix
        self.numbers = itertools.count()
        # What the copies put in the module table and the line cache.
        self.modules, self.files = [], []

    def _name(self):
        return f"{self.prefix}_{next(self.numbers)}"

    def forget(self):
        """Takes the copies out of the module table and the line cache."""
        for name in self.modules:
            sys.modules.pop(name, None)
        for filename in self.files:
            linecache.cache.pop(filename, None)
        del self.modules[:], self.files[:]

    def _file_module(self):
        name = self._name()
        path = os.path.join(self.folder, f"{name}.py")
        with open(path, "w", encoding="utf-8") as file:
            file.write(self.text)
        module_spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(module_spec)
        sys.modules[name] = module
        self.modules.append(name)
        self.files.append(path)
        module_spec.loader.exec_module(module)
        return vars(module), path

    def fresh_file(self):
        functions, path = self._file_module()
        return Cold(functions, path, self.compiles)

    def refused_note(self):
        functions, path = self._file_module()
        return Cold(functions, path, self.compiles, self.refused)

    def line_cache_text(self):
        name = self._name()
        filename = f"<{name}>"
        linecache.cache[filename] = (len(self.text), None, self.text.splitlines(True), filename)
        self.files.append(filename)
        namespace = {"__name__": name}
        exec(compile(self.text, filename, "exec"), namespace)  # noqa: S102 -- the model's text, run as exec runs it
        return Cold(namespace, filename, self.compiles)

    def loader_module(self, make_loader=GeneratedLoader):
        """`make_loader(filename, text)` makes the module's loader."""
        name = self._name()
        filename = f"/kx-generated/{name}.py"
        loader = make_loader(filename, self.text)
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
        sys.modules[name] = module
        self.modules.append(name)
        self.files.append(filename)
        loader.exec_module(module)
        return Cold(vars(module), filename, self.compiles)

    def maker(self, kind):
        return getattr(self, KINDS[kind])


KINDS = {
    "fresh-file": "fresh_file",
    "refused-note": "refused_note",
    "line-cache-text": "line_cache_text",
    "loader-module": "loader_module",
}


def listing(prog):
    return {name: prog.format_function_instructions(name) for name in prog.compiled_functions()}


def quiet_listing(cold):
    """The listing of a program of its own that compiled the copy's compiling
    function and nothing else."""
    prog = Program()
    cold.later(prog)
    return listing(prog)
