"""What the notes that move code out of an expression say in every place, and
how a function and its written-out form are run side by side in Python."""

import copy

# Where code is evaluated on conditions, the form keeps the outcome of each test.
KEPT = ("keeping the outcome of each test in a variable assigned once, before the code it guards, which may change "
        "what the test reads.")
GUARDED_FORM = ("'{}' is evaluated only when {}: {} only then, not before the statement, " + KEPT
                + " Before the statement, write{}\nand, in the statement, '{}' in place of '{}'.")
LOOP_GUARDED_FORM = ("'{}' is evaluated before every pass of its 'while' loop, and only when {}: {} inside the loop, "
                     "only then, " + KEPT + " Write the loop as 'while True:' with, at the top of its body,{}")
ELIF_GUARDED_FORM = ("'{}' is evaluated only when the tests before its 'elif' fail and {}: {} in that branch, only "
                     "then, " + KEPT + " Write the 'elif' as 'else:' holding{}")
# A loop's 'else' that holds a 'break' or 'continue' of the loop around it.
ELSE_KEPT = (", with 'ended = True' before that 'break'; assign 'ended = False' before the loop, and put the "
             "statements of the loop's 'else' after it, under 'if ended:', so that a 'break' or 'continue' among them "
             "acts on the loop around it, as it did")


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
