"""Decodes a dialog template, in its standard or extended form, into a Dialog."""
from dataclasses import dataclass, field

from byte_reader import ByteReader, FormatError, Ordinal
from win32_values import CONTROL_CLASS_ORDINALS, DS_SETFONT, PROGRESS_CLASS

EXTENDED_SIGNATURE = (1, 0xFFFF)  # dlgVer, signature

# Window class names are not case-sensitive, and the resource compiler stores
# them upper-cased: the known ones are given in their usual spelling.
KNOWN_CLASSES = {name.lower(): name for name in [*CONTROL_CLASS_ORDINALS.values(), PROGRESS_CLASS]}


@dataclass
class Font:
    point_size: int
    face: str
    weight: object = None   # the extended form only; None in the standard form
    italic: object = None
    charset: object = None


@dataclass
class Control:
    window_class: object    # a class name (predefined ordinals given by name)
    id: int
    text: object            # a string, or an Ordinal naming a resource
    x: int
    y: int
    width: int
    height: int
    style: int
    extended_style: int = 0
    help_id: object = None  # the extended form only
    creation_data: bytes = b""


@dataclass
class Dialog:
    language: int
    extended: bool
    style: int
    extended_style: int
    x: int
    y: int
    width: int
    height: int
    caption: str
    font: object            # a Font, or None without DS_SETFONT
    controls: list = field(default_factory=list)
    menu: object = None
    window_class: object = None
    help_id: object = None  # the extended form only


def decode_dialog(data, language, what):
    reader = ByteReader(data, what)
    if len(data) >= 4 and (reader.u16(), reader.u16()) == EXTENDED_SIGNATURE:
        help_id, extended_style, style = reader.u32(), reader.u32(), reader.u32()
        extended = True
    else:
        reader.pos = 0
        style, extended_style = reader.u32(), reader.u32()
        help_id, extended = None, False
    count = reader.u16()
    x, y, width, height = reader.i16(), reader.i16(), reader.i16(), reader.i16()
    menu, window_class, caption = reader.name_or_ordinal(), reader.name_or_ordinal(), reader.utf16z()
    font = None
    if style & DS_SETFONT:  # the font fields follow
        point_size = reader.u16()
        if extended:
            weight, italic, charset = reader.u16(), reader.u8(), reader.u8()
            font = Font(point_size, reader.utf16z(), weight, bool(italic), charset)
        else:
            font = Font(point_size, reader.utf16z())
    controls = [_decode_control(reader, extended) for _ in range(count)]
    reader.align(4)
    if not reader.at_end():
        raise FormatError(f"{what}: {reader.remaining()} bytes follow the last of its {count} controls")
    return Dialog(language, extended, style, extended_style, x, y, width, height, caption, font,
                  controls, menu, window_class, help_id)


def _decode_control(reader, extended):
    reader.align(4)
    if extended:
        help_id, extended_style, style = reader.u32(), reader.u32(), reader.u32()
    else:
        style, extended_style = reader.u32(), reader.u32()
        help_id = None
    x, y, width, height = reader.i16(), reader.i16(), reader.i16(), reader.i16()
    id_ = reader.i32() if extended else reader.i16()  # signed: IDC_STATIC is -1 in both forms
    window_class = reader.name_or_ordinal()
    if isinstance(window_class, Ordinal):
        window_class = CONTROL_CLASS_ORDINALS.get(int(window_class), window_class)
    elif window_class is not None:
        window_class = KNOWN_CLASSES.get(window_class.lower(), window_class)
    text = reader.name_or_ordinal()
    creation_data = reader.bytes(reader.u16())
    return Control(window_class, id_, "" if text is None else text, x, y, width, height,
                   style, extended_style, help_id, creation_data)
