"""Lists every difference between an expected value and a decoded one.

Values are compared field by field (dataclasses), key by key (dicts, where a
key on one side only is a difference too) and item by item (lists, where the
count is compared first). An expected value may also be a matcher: an object
with matches(actual) and a description.
"""
from dataclasses import fields, is_dataclass


class NonEmptyText:
    """Any text of at least one character: for texts the program owns, whose
    wording is checked where they are shown."""

    def matches(self, actual):
        return isinstance(actual, str) and actual != ""

    def __repr__(self):
        return "a non-empty text"


def differences(expected, actual, path=()):
    """Yields (path, text) for each difference; PATH is a tuple of names."""
    if hasattr(expected, "matches"):
        if not expected.matches(actual):
            yield path, f"expected {expected!r}, found {show(actual)}"
    elif is_dataclass(expected) and not isinstance(expected, type):
        if type(actual) is not type(expected):
            yield path, f"expected a {type(expected).__name__}, found {show(actual)}"
            return
        for item in fields(expected):
            yield from differences(getattr(expected, item.name), getattr(actual, item.name),
                                   path + (item.name.replace("_", " "),))
    elif isinstance(expected, dict):
        if not isinstance(actual, dict):
            yield path, f"expected {len(expected)} entries, found {show(actual)}"
            return
        for key, value in expected.items():
            if key in actual:
                yield from differences(value, actual[key], path + (show_key(key),))
            else:
                yield path + (show_key(key),), "missing"
        for key in actual.keys() - expected.keys():
            yield path + (show_key(key),), f"not expected, found {show(actual[key])}"
    elif isinstance(expected, list):
        if not isinstance(actual, list):
            yield path, f"expected a list, found {show(actual)}"
            return
        if len(actual) != len(expected):
            yield path, f"expected {len(expected)} items, found {len(actual)}"
        for number, (want, have) in enumerate(zip(expected, actual), start=1):
            yield from differences(want, have, path + (f"#{number}",))
    elif type(expected) is not type(actual) or expected != actual:
        # The type too: a text "128" is not the resource ordinal 128, nor 0 False.
        yield path, f"expected {show(expected)}, found {show(actual)}"


def show(value):
    if type(value) is not int:  # texts, tuples, and resource ordinals (shown as #N)
        text = repr(value)
        return text if len(text) <= 200 else text[:200] + "..."
    return f"{value}" if -10 < value < 10 else f"{value} (0x{value & 0xFFFFFFFF:X})"


def show_key(key):
    if isinstance(key, tuple):
        return " ".join(str(part) for part in key)
    return str(key)
