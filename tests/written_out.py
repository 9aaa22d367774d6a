"""What the notes that write a statement in place of one that holds a refused
chain or list.pop() with an index say, and how a function and its written-out
form are run side by side in Python."""

import copy

CHAINED = "A comparison compares two values: write the chain as single comparisons joined by 'and', as in '{}'."
# The note whose form is a block of statements, the lines of which follow it,
# where the operands the chain reads once hold calls ({} where they run
# something else: written_with).
WRITTEN_WITH = ("A comparison compares two values: write the chain as single comparisons joined by 'and', with each "
                "operand it shares that {} read once into a variable, in the order Python evaluates it: in place of "
                "the statement, write")
WRITTEN = WRITTEN_WITH.format("holds a call")
POPPED = ("list.pop() takes the last item, as in {0}.pop(). To take the item at index {1}, read it and rebuild the "
          "list without it: in place of the statement, write{2}\nTo take items from the front one by one, keep the "
          "list in reverse order and take each from the end with {3}.pop().")
# The note for a list that runs code to be read, which the form reads into the
# variable {1} once.
POPPED_KEPT = ("Read the list into a variable once, as the code below does with {1} = {0}: list.pop() takes the last "
               "item, as in {1}.pop(). To take the item at index {2}, read it and rebuild {1} without it: in place of "
               "the statement, write{3}\nTo take items from the front one by one, keep the list in reverse order and "
               "take each from the end with {1}.pop().")


def block(*lines):
    """Lines of a form as a note shows them, each on a line of its own."""
    return "".join(f"\n    {line}" for line in lines)


def at_index(list_, index, *lines, read_into=None):
    """The note on list_.pop(index) whose form is `lines`; where `read_into`
    is given, the note for a list that runs code to be read, which begins with
    reading it into that variable and names the variable after."""
    if read_into is None:
        return POPPED.format(list_, index, block(*lines), list_)
    return POPPED_KEPT.format(list_, read_into, index, block(*lines))


def taken(list_, index, position, item="item", rest="rest", k="k", depth=0):
    """The steps of a form that take the item at `index` of `list_`, skipping
    `position` of the copy, indented `depth` levels."""
    pad = "    " * depth
    return [pad + line for line in (
        f"{item} = {list_}[{index}]", f"{rest} = {list_}.copy()", f"{list_}.clear()",
        f"for {k} in range(len({rest})):", f"    if {k} != {position}:", f"        {list_}.append({rest}[{k}])")]


def outcome(func, args):
    """What a call does, run as Python: its result or the class of the
    exception it raises (the IndexError of a pop from an empty list or a read
    past the end), and its arguments after it."""
    args = copy.deepcopy(args)
    try:
        result = ("returned", func(*args))
    except Exception as exc:  # noqa: BLE001 - the class is compared
        result = ("raised", type(exc))
    return result, args
