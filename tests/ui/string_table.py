"""Decodes string-table blocks: block N holds the strings with ids 16*(N-1) to
16*(N-1)+15, each a count of UTF-16 code units followed by the units."""
from dataclasses import dataclass

from byte_reader import ByteReader, FormatError

STRINGS_PER_BLOCK = 16


@dataclass
class StringEntry:
    language: int
    text: str


def decode_string_block(data, block, language, what):
    """{id: StringEntry} for the non-empty strings of block number BLOCK."""
    reader = ByteReader(data, what)
    strings = {}
    first_id = (block - 1) * STRINGS_PER_BLOCK
    for index in range(STRINGS_PER_BLOCK):
        text = reader.utf16(reader.u16())
        if text:
            strings[first_id + index] = StringEntry(language, text)
    if not reader.at_end():
        raise FormatError(f"{what}: {reader.remaining()} bytes follow its {STRINGS_PER_BLOCK} strings")
    return strings
