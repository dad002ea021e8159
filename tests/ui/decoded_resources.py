"""Decodes every resource of a file into one dict keyed by what it is, e.g.
("dialog", 102), ("string", 101), ("icon group", 128), ("version", 1),
("manifest", 1).

A resource no decoder takes (another type, an icon no group names, a second
language of the same item) is kept as ("resource", type, name, language) with
its size, so that nothing the file holds escapes a comparison.
"""
from byte_reader import FormatError, Ordinal
from dialog_template import decode_dialog
from icon_group import decode_icon_group
from manifest import decode_manifest
from string_table import decode_string_block
from version_record import decode_version_record
from win32_values import RT_DIALOG, RT_GROUP_ICON, RT_ICON, RT_MANIFEST, RT_STRING, RT_VERSION


def decode_resources(resources):
    decoded = {}
    leftovers = []

    def put(key, value, resource):
        if key in decoded:
            leftovers.append(resource)
        else:
            decoded[key] = value

    by_type = {}
    for resource in resources:
        by_type.setdefault(resource.type, []).append(resource)
    icons = {icon.name: icon for icon in by_type.pop(Ordinal(RT_ICON), [])}
    used_icons = set()

    for resource in by_type.pop(Ordinal(RT_DIALOG), []):
        what = f"dialog {resource.name!r}"
        put(("dialog", _id(resource.name)), decode_dialog(resource.data, resource.language, what), resource)
    for resource in by_type.pop(Ordinal(RT_GROUP_ICON), []):
        what = f"icon group {resource.name!r}"
        group, names = decode_icon_group(resource.data, resource.language, icons, what)
        used_icons.update(names)
        put(("icon group", _id(resource.name)), group, resource)
    for resource in by_type.pop(Ordinal(RT_STRING), []):
        what = f"string block {resource.name!r}"
        if not isinstance(resource.name, Ordinal) or resource.name == Ordinal(0):
            raise FormatError(f"{what}: string blocks are numbered from 1")
        for string_id, entry in decode_string_block(resource.data, int(resource.name), resource.language,
                                                    what).items():
            put(("string", string_id), entry, resource)
    for resource in by_type.pop(Ordinal(RT_VERSION), []):
        what = f"version record {resource.name!r}"
        put(("version", _id(resource.name)), decode_version_record(resource.data, resource.language, what),
            resource)

    for resource in by_type.pop(Ordinal(RT_MANIFEST), []):
        what = f"manifest {resource.name!r}"
        put(("manifest", _id(resource.name)), decode_manifest(resource.data, resource.language, what), resource)

    leftovers += [icon for name, icon in icons.items() if name not in used_icons]
    leftovers += [resource for group in by_type.values() for resource in group]
    for resource in leftovers:
        key = ("resource", _id(resource.type), _id(resource.name), resource.language)
        decoded[key] = f"{len(resource.data)} bytes"
    return decoded


def _id(name):
    return int(name) if isinstance(name, Ordinal) else name
