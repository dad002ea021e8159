"""Bounded little-endian reads from a piece of a file.

Every read checks that the bytes it takes lie inside the piece; a read past the
end raises FormatError naming what was being read, so a damaged or truncated
file is reported instead of being read past its end.
"""
import struct


class FormatError(Exception):
    """The bytes do not hold what their format says they hold."""


class ByteReader:
    def __init__(self, data, what, start=0, end=None):
        self.data = data
        self.what = what  # names the piece in error texts, e.g. "dialog 102"
        self.start = start
        self.end = len(data) if end is None else end
        self.pos = start
        if not 0 <= start <= self.end <= len(data):
            raise FormatError(f"{what}: bytes {start}..{self.end} lie outside the {len(data)} bytes read")

    def _take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > self.end:
            raise FormatError(f"{self.what}: needs {size} bytes at offset {self.pos - self.start}, "
                              f"but only {self.end - self.pos} remain")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values[0] if len(values) == 1 else values

    def u8(self):
        return self._take("<B")

    def u16(self):
        return self._take("<H")

    def i16(self):
        return self._take("<h")

    def u32(self):
        return self._take("<I")

    def i32(self):
        return self._take("<i")

    def bytes(self, count):
        if count < 0 or self.pos + count > self.end:
            raise FormatError(f"{self.what}: needs {count} bytes at offset {self.pos - self.start}, "
                              f"but only {self.end - self.pos} remain")
        value = self.data[self.pos:self.pos + count]
        self.pos += count
        return bytes(value)

    def utf16z(self):
        """A NUL-terminated UTF-16LE string."""
        units = []
        while True:
            unit = self.u16()
            if unit == 0:
                return struct.pack(f"<{len(units)}H", *units).decode("utf-16-le", errors="replace")
            units.append(unit)

    def utf16(self, count):
        """COUNT UTF-16LE code units."""
        return self.bytes(2 * count).decode("utf-16-le", errors="replace")

    def name_or_ordinal(self):
        """A resource name in the form templates use: 0x0000 for none, 0xFFFF
        followed by a number, or a NUL-terminated string."""
        first = self._take("<H")
        if first == 0:
            return None
        if first == 0xFFFF:
            return Ordinal(self.u16())
        self.pos -= 2
        return self.utf16z()

    def align(self, boundary):
        """Skips to the next multiple of BOUNDARY counted from the piece's start."""
        self.pos = self.start + -(-(self.pos - self.start) // boundary) * boundary
        if self.pos > self.end:
            self.pos = self.end

    def remaining(self):
        return self.end - self.pos

    def at_end(self):
        return self.pos >= self.end


class Ordinal(int):
    """A resource named by a number rather than a string."""

    def __repr__(self):
        return f"#{int(self)}"

    def __eq__(self, other):
        return isinstance(other, Ordinal) and int(self) == int(other)

    def __ne__(self, other):
        return not self == other

    def __hash__(self):
        return hash(("ordinal", int(self)))
