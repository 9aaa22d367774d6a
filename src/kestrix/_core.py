"""Stand-in for the execution backend.

It keeps what the front end hands over instead of executing it: the data
model records every call made to it, in order, and a compiled module keeps
the constant pools it was given. Calls that break the order the backend
relies on raise at once, so a faulty hand-off fails where it happens.
"""

# The numpy-kind generator pairs with PCG64DXSM when true, PCG64 when false.
# numpy's own default_rng uses PCG64, so models run alike with and without
# the compiler.
USE_PCG64_DXSM = False

# The data model numbers classes from here, so that an index that was taken
# from the class registry instead of from `class_index` is never valid.
CLASS_INDEX_BASE = 100

# Order category codes of `set_class_order_info`: 1 for int, 2 for float.
_ORDER_CATEGORY_CODES = (1, 2)


class DataModel:
    """The backend's description of the user's types, built by calls."""

    def __init__(self):
        self.calls = []  # (method name, positional arguments, keyword arguments)
        self.finalized = False
        self._class_names = []
        self._class_fields = {}

    def _record(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))
        if self.finalized:
            raise RuntimeError(f"DataModel.{name}() called after finalize_definitions()")

    def _check_index(self, index):
        if not (isinstance(index, int) and
                CLASS_INDEX_BASE <= index < CLASS_INDEX_BASE + len(self._class_names)):
            raise ValueError(f"unknown class index {index!r}: take class indices from class_index()")

    def add_enums(self, names, member_counts):
        self._record("add_enums", names, member_counts)
        if len(names) != len(member_counts):
            raise ValueError(f"add_enums() got {len(names)} names and {len(member_counts)} member counts")

    def add_enum_objects(self, enum_classes):
        self._record("add_enum_objects", enum_classes)

    def add_generator_object(self, generator_class, bit_generator_class):
        self._record("add_generator_object", generator_class, bit_generator_class)

    def add_class(self, name, *, frozen, world, is_const, is_bundle):
        self._record("add_class", name, frozen=frozen, world=world, is_const=is_const, is_bundle=is_bundle)
        if name in self._class_fields:
            raise ValueError(f"class {name!r} added twice")
        self._class_names.append(name)
        self._class_fields[name] = []

    def add_field(self, name, type_info, instance_type):
        self._record("add_field", name, type_info, instance_type)
        if not self._class_names:
            raise ValueError(f"add_field({name!r}) before any add_class()")
        self._class_fields[self._class_names[-1]].append(name)

    def class_index(self, name):
        self._record("class_index", name)
        if name not in self._class_fields:
            raise KeyError(f"class_index(): no class {name!r} was added")
        return CLASS_INDEX_BASE + self._class_names.index(name)

    def set_class_order_info(self, class_index, category, count):
        self._record("set_class_order_info", class_index, category, count)
        self._check_index(class_index)
        if category not in _ORDER_CATEGORY_CODES:
            raise ValueError(f"order category code must be 1 or 2, got {category!r}")

    def set_class_scaffold_count(self, class_index, count):
        self._record("set_class_scaffold_count", class_index, count)
        self._check_index(class_index)

    def finalize_definitions(self):
        self._record("finalize_definitions")
        self.finalized = True

    def call_names(self):
        """The names of the calls made so far, in order."""
        return [name for name, _, _ in self.calls]

    def fields_of(self, class_name):
        """The field names added to a class, in order."""
        return list(self._class_fields[class_name])


class CompiledModule:
    """A compiled program's module: it holds the three constant pools, the
    very list objects given to `set_constants`."""

    def __init__(self):
        self.calls = []
        self.int_constants = None
        self.float_constants = None
        self.string_constants = None

    def set_constants(self, int_constants, float_constants, string_constants):
        self.calls.append(("set_constants", (int_constants, float_constants, string_constants), {}))
        self.int_constants = int_constants
        self.float_constants = float_constants
        self.string_constants = string_constants
