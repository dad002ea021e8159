"""The resources a compiled file holds: the .rsrc tree of a PE executable, or
the entries of a .res file as the resource compiler writes it.

Both give the same list of Resource(type, name, language, data), with type and
name an Ordinal or a string.
"""
from dataclasses import dataclass

from byte_reader import ByteReader, FormatError, Ordinal

RESOURCE_DIRECTORY_INDEX = 2  # of the optional header's data directories
PE32_MAGIC, PE32_PLUS_MAGIC = 0x10B, 0x20B


@dataclass
class Resource:
    type: object
    name: object
    language: int
    data: bytes


def read_resources(path):
    """Every resource in PATH, a PE executable or a .res file. Raises OSError
    when the file cannot be read and FormatError when it is neither."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:2] == b"MZ":
        return _pe_resources(data)
    if data[:8] == bytes(4) + b"\x20\x00\x00\x00":
        return _res_file_resources(data)
    raise FormatError("neither a PE executable nor a .res file")


def _pe_resources(data):
    reader = ByteReader(data, "PE headers")
    reader.pos = 0x3C
    reader.pos = reader.u32()
    if reader.bytes(4) != b"PE\0\0":
        raise FormatError("PE headers: no PE signature")
    reader.u16()  # machine
    section_count = reader.u16()
    reader.bytes(12)  # time stamp, symbol table
    optional_size = reader.u16()
    reader.u16()  # characteristics
    optional_start = reader.pos
    magic = reader.u16()
    if magic not in (PE32_MAGIC, PE32_PLUS_MAGIC):
        raise FormatError(f"PE headers: unknown optional header magic 0x{magic:X}")
    directories = optional_start + (96 if magic == PE32_MAGIC else 112)
    reader.pos = directories - 4
    if reader.u32() <= RESOURCE_DIRECTORY_INDEX:
        return []
    reader.pos = directories + 8 * RESOURCE_DIRECTORY_INDEX
    resources_rva, resources_size = reader.u32(), reader.u32()
    if resources_rva == 0:
        return []

    reader.pos = optional_start + optional_size
    sections = []
    for _ in range(section_count):
        reader.bytes(8)
        virtual_size, virtual_address, raw_size, raw_offset = reader.u32(), reader.u32(), reader.u32(), reader.u32()
        reader.bytes(16)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_offset, raw_size))

    def file_range(rva, size, what):
        for address, extent, raw_offset, raw_size in sections:
            if address <= rva < address + extent:
                start = raw_offset + (rva - address)
                if rva - address + size > raw_size or start + size > len(data):
                    raise FormatError(f"{what}: {size} bytes at RVA 0x{rva:X} run past the file's section data")
                return start, start + size
        raise FormatError(f"{what}: RVA 0x{rva:X} lies in no section")

    root_start, root_end = file_range(resources_rva, resources_size, "resource directory")
    tree = ByteReader(data, "resource directory", root_start, root_end)
    resources = []
    for type_, type_offset in _directory_entries(tree, 0, subdirectories=True):
        for name, name_offset in _directory_entries(tree, type_offset, subdirectories=True):
            for language, entry_offset in _directory_entries(tree, name_offset, subdirectories=False):
                tree.pos = root_start + entry_offset
                rva, size = tree.u32(), tree.u32()
                start, end = file_range(rva, size, f"resource {type_!r} {name!r}")
                resources.append(Resource(type_, name, int(language), bytes(data[start:end])))
    return resources


def _directory_entries(tree, offset, subdirectories):
    """(name, offset) of each entry of the directory at OFFSET in the tree;
    the offsets lead to subdirectories or, at the last level, to data entries."""
    tree.pos = tree.start + offset
    tree.bytes(12)
    count = tree.u16() + tree.u16()
    entries = []
    for _ in range(count):
        name_field, target = tree.u32(), tree.u32()
        if bool(target & 0x80000000) != subdirectories:
            raise FormatError("resource directory: an entry at the wrong level of the tree")
        entries.append((name_field, target & 0x7FFFFFFF))
    named = []
    for name_field, target in entries:
        if name_field & 0x80000000:
            tree.pos = tree.start + (name_field & 0x7FFFFFFF)
            name = tree.utf16(tree.u16())
        else:
            name = Ordinal(name_field)
        named.append((name, target))
    return named


def _res_file_resources(data):
    reader = ByteReader(data, ".res file")
    resources = []
    while not reader.at_end():
        header_start = reader.pos
        data_size, header_size = reader.u32(), reader.u32()
        type_, name = reader.name_or_ordinal(), reader.name_or_ordinal()
        reader.align(4)
        reader.u32()  # data version
        reader.u16()  # memory flags
        language = reader.u16()
        if header_size < reader.pos - header_start:
            raise FormatError(f".res file: the entry at offset {header_start} claims a header of "
                              f"{header_size} bytes, shorter than its fields")
        reader.pos = header_start + header_size
        body = reader.bytes(data_size)
        reader.align(4)
        if type_ == Ordinal(0):
            continue  # the empty entry that opens every .res file
        resources.append(Resource(type_, name, language, body))
    return resources
