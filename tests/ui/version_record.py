"""Decodes a version record: the fixed part, the string blocks and the
translation entries.

The record is a tree of nodes, each: total length, value length, value type
(1 text, 0 binary), a UTF-16 key, padding to 4 bytes, the value, padding, and
the child nodes up to the total length.
"""
from dataclasses import dataclass, field

from byte_reader import ByteReader, FormatError

FIXED_INFO_SIGNATURE = 0xFEEF04BD
TEXT_VALUE = 1


@dataclass
class VersionRecord:
    language: int
    file_version: str
    product_version: str
    file_flags_mask: int
    file_flags: int
    file_os: int
    file_type: int
    file_subtype: int
    file_date: int
    string_blocks: dict = field(default_factory=dict)  # block key -> {name: value}
    translations: list = field(default_factory=list)   # (language, code page)


@dataclass
class _Node:
    key: str
    value: bytes
    is_text: bool
    children: list


def decode_version_record(data, language, what):
    root = _read_node(ByteReader(data, what), what)
    if root.key != "VS_VERSION_INFO":
        raise FormatError(f"{what}: the root is \"{root.key}\", not VS_VERSION_INFO")
    fixed = ByteReader(root.value, f"{what} fixed part")
    if len(root.value) != 52 or fixed.u32() != FIXED_INFO_SIGNATURE:
        raise FormatError(f"{what}: no fixed part of 52 bytes with its signature")
    fixed.u32()  # structure version
    file_ms, file_ls, product_ms, product_ls = fixed.u32(), fixed.u32(), fixed.u32(), fixed.u32()
    mask, flags, os_, type_, subtype, date_ms, date_ls = (fixed.u32() for _ in range(7))
    record = VersionRecord(language, _dotted(file_ms, file_ls), _dotted(product_ms, product_ls),
                           mask, flags, os_, type_, subtype, date_ms << 32 | date_ls)
    for child in root.children:
        if child.key == "StringFileInfo":
            for block in child.children:
                if block.key in record.string_blocks:
                    raise FormatError(f"{what}: string block \"{block.key}\" appears twice")
                record.string_blocks[block.key] = {
                    string.key: _text(string, what) for string in block.children}
        elif child.key == "VarFileInfo":
            for var in child.children:
                if var.key != "Translation" or len(var.value) % 4:
                    raise FormatError(f"{what}: VarFileInfo holds \"{var.key}\" of {len(var.value)} bytes")
                values = ByteReader(var.value, f"{what} translation")
                while not values.at_end():
                    record.translations.append((values.u16(), values.u16()))
        else:
            raise FormatError(f"{what}: an unknown block \"{child.key}\"")
    return record


def _dotted(most, least):
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


def _text(node, what):
    if not node.is_text:
        raise FormatError(f"{what}: the value of \"{node.key}\" is binary, not text")
    return node.value.decode("utf-16-le", errors="replace").rstrip("\0")


def _read_node(reader, what):
    start = reader.pos
    length, value_length, value_type = reader.u16(), reader.u16(), reader.u16()
    if length < 6 or start + length > reader.end:
        raise FormatError(f"{what}: a node at offset {start} of {length} bytes does not fit")
    node_reader = ByteReader(reader.data, what, start, start + length)
    node_reader.pos = reader.pos
    key = node_reader.utf16z()
    node_reader.align(4)
    is_text = value_type == TEXT_VALUE
    value = node_reader.bytes(value_length * 2 if is_text else value_length)
    children = []
    node_reader.align(4)
    while not node_reader.at_end():
        children.append(_read_node(node_reader, what))
        node_reader.align(4)
    reader.pos = start + length
    return _Node(key, value, is_text, children)
