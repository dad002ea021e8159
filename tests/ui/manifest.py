"""Decodes an application manifest resource (RT_MANIFEST): the settings the
program is built with, by name, e.g. {"activeCodePage": "UTF-8"}."""
import xml.etree.ElementTree as ElementTree

from byte_reader import FormatError

# The settings a manifest may hold that the program's behaviour depends on.
SETTINGS = ("activeCodePage", "longPathAware", "dpiAware", "dpiAwareness")


def decode_manifest(data, language, what):
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        raise FormatError(f"{what}: not XML: {error}") from None
    found = {"language": language}
    for element in root.iter():
        name = element.tag.rsplit("}", 1)[-1]  # without its namespace
        if name in SETTINGS:
            found[name] = (element.text or "").strip()
    return found
