"""Decodes an icon group and the icon images it names."""
from dataclasses import dataclass, field

from byte_reader import ByteReader, FormatError, Ordinal

ICON_RESOURCE_TYPE = 1  # the group's type field: icons, not cursors
BITMAPINFOHEADER_SIZE = 40
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@dataclass
class IconImage:
    language: int
    width: int
    height: int
    colours: int
    bits_per_pixel: int


@dataclass
class IconGroup:
    language: int
    images: list = field(default_factory=list)


@dataclass
class _GroupEntry:
    width: int
    height: int
    colours: int
    planes: int
    bits_per_pixel: int
    size: int
    icon_id: int


def decode_icon_group(data, language, icons, what):
    """The group in DATA with the images it names, taken from ICONS, a dict of
    id -> Resource. Returns the group and the ids of the images it used."""
    reader = ByteReader(data, what)
    reserved, type_, count = reader.u16(), reader.u16(), reader.u16()
    if reserved != 0 or type_ != ICON_RESOURCE_TYPE:
        raise FormatError(f"{what}: not an icon group (reserved {reserved}, type {type_})")
    entries = []
    for _ in range(count):
        width, height, colours = reader.u8(), reader.u8(), reader.u8()
        reader.u8()  # reserved
        entries.append(_GroupEntry(width or 256, height or 256, colours, reader.u16(), reader.u16(),
                                   reader.u32(), reader.u16()))
    if not reader.at_end():
        raise FormatError(f"{what}: {reader.remaining()} bytes follow its {count} entries")

    group = IconGroup(language)
    for number, entry in enumerate(entries, start=1):
        icon = icons.get(Ordinal(entry.icon_id))
        if icon is None:
            raise FormatError(f"{what}: image {number} names icon {entry.icon_id}, which the file lacks")
        image = _decode_icon_image(icon.data, icon.language, f"icon {entry.icon_id}")
        if len(icon.data) != entry.size:
            raise FormatError(f"{what}: image {number} gives icon {entry.icon_id} a size of {entry.size} bytes; "
                              f"it has {len(icon.data)}")
        described = (entry.width, entry.height, entry.bits_per_pixel, entry.colours)
        held = (image.width, image.height, image.bits_per_pixel, image.colours if entry.colours else 0)
        if described != held:
            raise FormatError(f"{what}: image {number} is described as {described} (width, height, bits, "
                              f"colours) but icon {entry.icon_id} holds {held}")
        group.images.append(image)
    return group, [Ordinal(entry.icon_id) for entry in entries]


def _decode_icon_image(data, language, what):
    if data[:8] == PNG_SIGNATURE:
        raise FormatError(f"{what}: a PNG image, where a bitmap is expected")
    reader = ByteReader(data, what)
    header_size, width, double_height, planes, bits = reader.u32(), reader.i32(), reader.i32(), reader.u16(), reader.u16()
    if header_size != BITMAPINFOHEADER_SIZE or planes != 1 or bits not in (1, 4, 8, 24, 32):
        raise FormatError(f"{what}: not a bitmap icon (header {header_size} bytes, {planes} planes, {bits} bits)")
    reader.u32(), reader.u32(), reader.u32(), reader.u32()  # compression, image size, resolution
    colours_used = reader.u32()
    height = double_height // 2  # the colour image above its transparency mask
    colours = colours_used or (1 << bits if bits <= 8 else 0)

    def row_bytes(bits_per_row):
        return (bits_per_row + 31) // 32 * 4
    expected_size = (header_size + 4 * (colours if bits <= 8 else 0)
                     + height * (row_bytes(width * bits) + row_bytes(width)))
    if len(data) != expected_size:
        raise FormatError(f"{what}: a {width}x{height} image of {bits} bits needs {expected_size} bytes; "
                          f"it has {len(data)}")
    return IconImage(language, width, height, colours, bits)
