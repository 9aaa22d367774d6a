"""Texts of the refusals of a function made by exec without text of its own."""

NOT_RUN = ("The namespace the function was made in does not name that file as its __file__, so the function was not "
           "defined by importing or running it")


def exec_remedy(name):
    """The remedy that ends such a refusal, for a function called `name`."""
    return ("Make the function from its text compiled under a name of its own in angle brackets, such as "
            f"'<{name}>', which no file or module shares, with that text put in the line cache under that name "
            "before calling exec:\n"
            "  import linecache\n"
            "  linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)\n"
            "  exec(compile(source, filename, 'exec'), namespace)")


# The remedy of a refusal of a function made by a loader whose text is not read through it.
LOADER_REMEDY = ("Put the module in sys.modules under its name before its loader runs it, as an import does "
                 "(sys.modules[module.__spec__.name] = module, then module.__spec__.loader.exec_module(module)), and "
                 "let the loader's get_filename give the name the module's code is compiled under: the function's text "
                 "is then read through that loader.")
