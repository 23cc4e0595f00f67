#!/usr/bin/env python3
"""Lays a linked PE32 image out in fewer 512-byte file blocks, changing nothing that is loaded.

    compact_image.py FILE

What ld leaves in the file that no loader needs is taken out:
- The headers. ld writes a 128-byte DOS part before the PE headers and rounds the headers up to
  the file alignment, so an image with four sections (536 bytes of headers) carries 1024. The
  same DOS program and message ("This program cannot be run in DOS mode.") fit into 104 bytes,
  and the PE headers then into 512.
- The zeros at the end of a writable section (.bss): the loader fills a section beyond its raw
  data with zeros, up to its virtual size, which stays as it is.
- The import lookup tables. In an image that is not bound, each DLL's lookup table holds the
  same entries as its import address table, which the loader overwrites with the addresses.
  Every Windows loader from Windows 95 and NT 3.1 on takes the names from the address table when
  a descriptor names no lookup table (OriginalFirstThunk 0), as images from other linkers have
  always had them; so the descriptors are made to name none and the tables are zeroed, and a
  table that the linker placed at the end of its section (before .bss) leaves the file with the
  zeros there. Its room stays in the section's virtual size.
- The room between the import names. Each function's hint and name is padded to an even
  address, and the hint is only where a loader looks first: it compares the name there and
  searches the exports by name when it differs, as every loader does for a hint that is out of
  date. When the names in the lookup tables' section lie together right before the tables,
  they are laid end to end, each hint after the first made of the last character and the
  terminator of the name before it, and the address tables and descriptors name the new places;
  the room freed joins the tables' room. Names in other sections (the linker script may put the
  DLL names with the constants) stay where they are. When the section, with the relocation
  blocks that come after the names, takes one block more than it would without its last names,
  those go to the room left in the last blocks of the other sections (the code's, the
  resources'), which the loader reads them from as from anywhere an RVA points.
- The notes in the resource directory's headers. Each directory starts with 12 bytes that only
  describe it (characteristics, time stamp, version; resource compilers leave them 0), which
  neither the loaders nor the resource functions read: they take the two counts after them and
  the entries. When the resource directory starts its section and is a tree of numbered entries,
  each directory after the root is laid 12 bytes before the end of the one before it, so that
  those bytes are the other's, then the data entries, then each resource's data on the
  boundary that it is read on (4 bytes; 2 for string tables and icon groups, 1 for a manifest);
  every count, entry, code page and byte of data keeps its value, which is
  checked by reading the tree back, and the section and its directory shrink.
- The relocation section. Loaders find the base relocations through their data directory
  alone, never by a section's name (Windows 9x relocates no executable at all), so when the
  lookup tables end the last section but .rsrc and .reloc, the relocation blocks take their
  room (and what more the section's last page has), the directory names them there, and the
  .reloc section, which must be the last one, leaves the image with its header. The flags stay
  as they are: the image keeps its relocations and may be moved.
Every section's raw data moves up by what was taken out before it. The PE headers keep every
field but SizeOfHeaders, each section's SizeOfRawData and PointerToRawData, and the checksum
(recomputed), and, when the relocations move, the section count, SizeOfImage,
SizeOfInitializedData, the receiving section's VirtualSize and the relocation directory, and the
resource section's VirtualSize and directory when it is laid out anew (the VirtualSize ends in the
same page as before: the NT loaders refuse sections that leave a gap between them, which the
written image is checked for); the sections keep their addresses, and their sizes and contents but for the import names, the lookup tables and the
resources' layout. The file is left as it is when nothing would shrink; one that has anything
addressed by file offset outside its sections (a symbol table, a certificate table, debug data)
or sections out of file order is refused.
"""
import os
import struct
import sys

# The DOS part: the MZ header with the DOS program in its unused fields. DOS loads the file from
# paragraph 2 (offset 0x20) as a program of 0x48 bytes, which prints the message in two pieces
# around the new-header offset at 0x3C and ends with exit code 1.
DOS_PART_SIZE = 0x68
_DOS_CODE = bytes([
    0x0E,              # push cs
    0x1F,              # pop ds
    0xBA, 0x15, 0x00,  # mov dx, 0x15     ; the first piece, at file offset 0x35
    0xB4, 0x09,        # mov ah, 9        ; print up to '$'
    0xCD, 0x21,        # int 21h
    0xBA, 0x20, 0x00,  # mov dx, 0x20     ; the second piece, at file offset 0x40
    0xB4, 0x09,        # mov ah, 9
    0xCD, 0x21,        # int 21h
    0xB8, 0x01, 0x4C,  # mov ax, 4C01h    ; exit with code 1
    0xCD, 0x21,        # int 21h
])
_MESSAGE = b"This program cannot be run in DOS mode.\r\r\n"
_FIRST_PIECE = 6


def dos_part(pe_offset):
    """The 104-byte DOS part whose new-header offset names pe_offset."""
    part = bytearray(DOS_PART_SIZE)
    struct.pack_into("<2sHHHHHHHHHHHHH", part, 0, b"MZ",
                     DOS_PART_SIZE,  # bytes in the last (only) 512-byte page
                     1,              # pages in the file
                     0,              # relocations
                     2,              # header paragraphs: the program starts at 0x20
                     0, 0xFFFF,      # minimum and maximum extra paragraphs
                     0, 0xB8,        # SS:SP
                     0,              # checksum
                     0, 0,           # CS:IP
                     0x40,           # relocation table offset, 0x40 as in any new-format file
                     0)              # overlay number
    part[0x20:0x20 + len(_DOS_CODE)] = _DOS_CODE
    first = _MESSAGE[:_FIRST_PIECE] + b"$"
    part[0x35:0x35 + len(first)] = first
    assert 0x20 + len(_DOS_CODE) == 0x35 and 0x35 + len(first) <= 0x3C
    struct.pack_into("<I", part, 0x3C, pe_offset)
    second = _MESSAGE[_FIRST_PIECE:] + b"$"
    part[0x40:0x40 + len(second)] = second
    assert 0x40 + len(second) <= DOS_PART_SIZE
    return bytes(part)


def checksum(image, checksum_at):
    """The PE image checksum: 16-bit words summed with end-around carry, plus the file length."""
    data = image[:checksum_at] + b"\0\0\0\0" + image[checksum_at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


class Refused(Exception):
    pass


IMAGE_SCN_MEM_WRITE = 0x80000000


def import_ranges(image, rva_offset):
    """The RVA ranges of the import tables: descriptors, name and address lists, names."""
    def u32(at): return struct.unpack_from("<I", image, at)[0]
    def string(rva):
        at = rva_offset(rva)
        return rva, rva + image.index(b"\0", at) - at + 1
    nt = u32(0x3C)
    directory = u32(nt + 24 + 96 + 8)
    if directory == 0:
        return []
    ranges = []
    descriptor = directory
    while True:
        lookup, _, _, name, addresses = struct.unpack_from("<IIIII", image, rva_offset(descriptor))
        descriptor += 20
        if name == 0:
            break
        ranges.append(string(name))
        for thunks in {lookup, addresses} - {0}:
            entry = thunks
            while True:
                value = u32(rva_offset(entry))
                entry += 4
                if value == 0:
                    break
                if not value & 0x80000000:
                    ranges.append((value, string(value + 2)[1]))
            ranges.append((thunks, entry))
    ranges.append((directory, descriptor))
    return ranges


def drop_lookup_tables(image, rva_offset):
    """The image with no import descriptor naming a lookup table, each table zeroed. A bound
    descriptor (time stamp not 0), whose address table holds addresses, keeps its table; one
    whose table differs from its address table is refused. Also returns the room of the tables
    given up, (first RVA, end RVA), when they lie side by side (None otherwise)."""
    out = bytearray(image)
    tables = []
    def u32(at): return struct.unpack_from("<I", out, at)[0]
    directory = u32(u32(0x3C) + 24 + 96 + 8)
    descriptor = directory
    while directory != 0:
        at = rva_offset(descriptor)
        lookup, stamp, _, name, addresses = struct.unpack_from("<IIIII", out, at)
        descriptor += 20
        if name == 0:
            break
        if lookup == 0 or stamp != 0:
            continue
        entries = 0
        while True:
            value = u32(rva_offset(lookup + 4 * entries))
            if value != u32(rva_offset(addresses + 4 * entries)):
                raise Refused("an import lookup table differs from its address table")
            entries += 1
            if value == 0:
                break
        table = rva_offset(lookup)
        out[table:table + 4 * entries] = bytes(4 * entries)
        struct.pack_into("<I", out, at, 0)
        tables.append((lookup, lookup + 4 * entries))
    tables.sort()
    if not tables or any(tables[j][1] != tables[j + 1][0] for j in range(len(tables) - 1)):
        return bytes(out), None
    return bytes(out), (tables[0][0], tables[-1][1])


def pack_import_names(image, rva_offset, section_start, lookup_room, rooms=(), blocks=None):
    """The image with the import names of the lookup tables' section laid end to end, and the
    tables' room grown by what that frees, when those names lie together right before the room
    (None, the image as it is, otherwise); names in other sections stay where they are. The DLL
    names come first, then each function's hint and name: a hint is
    only where the loader looks first (it checks the name there and searches the exports by
    name when it differs), so each hint after the first is the last character and the
    terminator of the name before it. The address tables and the descriptors name the new
    places; nothing else refers to the names. When the section would take fewer file blocks
    (blocks(end) tells how many it takes with its names ending at end) with its last names laid
    in rooms ((start, end) RVAs in other sections, which the loader only reads the names from),
    the fewest that do so go there, room after room, each room's first hint the two bytes
    before it. Returns the image, the tables' room and the names laid in rooms ((RVA, bytes),
    for the caller to write)."""
    out = bytearray(image)
    def u32(at): return struct.unpack_from("<I", out, at)[0]
    def string(rva):
        at = rva_offset(rva)
        return bytes(out[at:out.index(b"\0", at)])
    directory = u32(u32(0x3C) + 24 + 96 + 8)
    if directory == 0 or lookup_room is None:
        return image, lookup_room, []
    libraries, functions, slots = [], [], []  # (RVA, name); (RVA, name); (slot offset, RVA)
    descriptor = directory
    while True:
        at = rva_offset(descriptor)
        lookup, _, _, name, addresses = struct.unpack_from("<IIIII", out, at)
        descriptor += 20
        if name == 0:
            break
        if lookup != 0:
            return image, lookup_room, []  # a lookup table still names the entries
        libraries.append((name, string(name)))
        slots.append((at + 12, name))
        entry = addresses
        while True:
            value = u32(rva_offset(entry))
            if value == 0:
                break
            if not value & 0x80000000:
                functions.append((value, string(value + 2)))
                slots.append((rva_offset(entry), value))
            entry += 4
    start, room_end = lookup_room
    section = section_start(start)
    libraries = [(rva, name) for rva, name in libraries if section_start(rva) == section]
    functions = [(rva, name) for rva, name in functions if section_start(rva) == section]
    slots = [(at, rva) for at, rva in slots if section_start(rva) == section]
    if not libraries and not functions:
        return image, lookup_room, []
    ranges = [(rva, rva + len(name) + 1) for rva, name in libraries]
    ranges += [(rva, rva + 2 + len(name) + 1) for rva, name in functions]
    low = min(begin for begin, _ in ranges)
    if max(end for _, end in ranges) > start:
        return image, lookup_room, []
    rva_offset(start - 1)  # the names and the room up to them lie in the raw data
    covered = bytearray(start - low)
    for begin, end in ranges:
        covered[begin - low:end - low] = b"\1" * (end - begin)
    base = rva_offset(low)
    if any(out[base + i] for i in range(start - low) if not covered[i]):
        return image, lookup_room, []  # something else lies among the names
    packed = bytearray()
    moved = {}
    for rva, name in libraries:
        if rva not in moved:
            moved[rva] = low + len(packed)
            packed += name + b"\0"
    order = []  # each function's name once, with its terminator, and where it ends
    for rva, name in functions:
        if rva in moved:
            continue
        if packed:
            moved[rva] = low + len(packed) - 2  # the hint: the character and terminator before
            packed += name + b"\0"
        else:
            moved[rva] = low
            packed += b"\0\0" + name + b"\0"
        order.append((rva, name + b"\0", len(packed)))
    elsewhere = []
    # The fewest last names that free a block and fit the rooms, room after room, leave.
    for k in range(len(order) - 1, 0, -1) if blocks and rooms else ():
        keep = order[k - 1][2]
        if blocks(low + keep) >= blocks(low + len(packed)):
            continue
        laid, room, at = {}, 0, rooms[0][0]
        for rva, name, _ in order[k:]:
            while at + len(name) > rooms[room][1]:
                room += 1
                if room == len(rooms):
                    break
                at = rooms[room][0]
            if room == len(rooms):
                break
            laid[rva] = at - 2
            elsewhere.append((at, name))
            at += len(name)
        else:
            moved.update(laid)
            del packed[keep:]
            break
        elsewhere = []
        break
    out[base:base + start - low] = bytes(packed) + bytes(start - low - len(packed))
    for at, rva in slots:
        struct.pack_into("<I", out, at, moved[rva])
    return bytes(out), (low + len(packed), room_end), elsewhere


def align(n, alignment):
    return -(-n // alignment) * alignment


# A resource directory's header: characteristics, time stamp, major and minor version (12 bytes
# that only describe it), then the counts of named and numbered entries; 8 bytes an entry.
RESOURCE_HEADER_NOTES = 12
IMAGE_RESOURCE_SUBDIRECTORY = 0x80000000
# The boundary that each type's data is read on where it is not 4 bytes: string tables and icon
# groups are read 16 bits at a time, a manifest as bytes.
RT_STRING, RT_GROUP_ICON, RT_MANIFEST = 6, 14, 24
RESOURCE_DATA_BOUNDARY = {RT_STRING: 2, RT_GROUP_ICON: 2, RT_MANIFEST: 1}


def resource_tree(content, va, notes_read=True):
    """The resources of a resource section's content (which starts with the root directory, at
    RVA va) as {(type, name, language): (data, code page)}, or None when it is not a tree of
    three levels of numbered entries, when something in it lies outside the content, or, with
    notes_read, when a directory's header holds anything but its counts."""
    def u16(at): return struct.unpack_from("<H", content, at)[0]
    def u32(at): return struct.unpack_from("<I", content, at)[0]
    found = {}

    def walk(offset, path):
        if offset + 16 > len(content):
            return False
        if notes_read and any(content[offset:offset + RESOURCE_HEADER_NOTES]):
            return False
        named, numbered = u16(offset + 12), u16(offset + 14)
        if named or offset + 16 + 8 * numbered > len(content):
            return False
        for k in range(numbered):
            ident, target = struct.unpack_from("<II", content, offset + 16 + 8 * k)
            if ident & IMAGE_RESOURCE_SUBDIRECTORY:
                return False
            if (target & IMAGE_RESOURCE_SUBDIRECTORY != 0) != (len(path) < 2):
                return False
            if len(path) < 2:
                if not walk(target & ~IMAGE_RESOURCE_SUBDIRECTORY, path + (ident,)):
                    return False
                continue
            if target + 16 > len(content):
                return False
            rva, size, code_page, reserved = struct.unpack_from("<IIII", content, target)
            if reserved or not va <= rva <= rva + size <= va + len(content):
                return False
            found[path + (ident,)] = (content[rva - va:rva - va + size], code_page)
        return True
    return found if walk(0, ()) else None


def pack_resources(content, va):
    """A resource section's content laid out anew, or None when resource_tree refuses it or
    nothing shrinks. The loaders read no more of a directory's header than its counts: each
    directory after the root starts 12 bytes before the end of the one before it, so that its
    notes are the other's last bytes; the data entries follow the directories, then the data,
    each on the boundary that it is read on. Every count, entry, code page and datum keeps its
    value."""
    tree = resource_tree(content, va)
    if tree is None:
        return None
    # The directories in the order they are laid out: the root, the types, the names.
    types = sorted({key[0] for key in tree})
    names = [(t, n) for t in types for n in sorted({key[1] for key in tree if key[0] == t})]
    languages = {(t, n): sorted(key[2] for key in tree if key[:2] == (t, n)) for t, n in names}
    directories = [((), types)] + [((t,), [n for u, n in names if u == t]) for t in types] + \
        [((t, n), languages[(t, n)]) for t, n in names]
    place, end = {}, 0
    for path, idents in directories:
        start = end - RESOURCE_HEADER_NOTES if end else 0
        place[path] = start
        end = start + 16 + 8 * len(idents)
    leaves = sorted(tree)
    entry_at = {key: end + 16 * k for k, key in enumerate(leaves)}
    end += 16 * len(leaves)
    # The data in the order that wastes least room on boundaries: the resources read as 32-bit
    # fields, whose lengths are multiples of 4 first; then the texts of 16-bit characters
    # (string tables) and the icon groups' 16-bit fields, then the manifest's bytes.
    def boundary(key):
        return RESOURCE_DATA_BOUNDARY.get(key[0], 4)
    data_at = {}
    for key in sorted(leaves, key=lambda key: (-boundary(key), len(tree[key][0]) % 4 != 0, key)):
        end = align(end, boundary(key))
        data_at[key] = end
        end += len(tree[key][0])
    out = bytearray(end)  # the root's notes stay 0
    for path, idents in directories:
        # Only the counts and the entries are written: the notes are the bytes before them.
        at = place[path] + RESOURCE_HEADER_NOTES
        struct.pack_into("<HH", out, at, 0, len(idents))
        for k, ident in enumerate(idents):
            child = path + (ident,)
            if len(child) == 3:
                target = entry_at[child]
            else:
                target = place[child] | IMAGE_RESOURCE_SUBDIRECTORY
            struct.pack_into("<II", out, at + 4 + 8 * k, ident, target)
    for key in leaves:
        data, code_page = tree[key]
        struct.pack_into("<IIII", out, entry_at[key], va + data_at[key], len(data), code_page, 0)
        out[data_at[key]:data_at[key] + len(data)] = data
    packed = bytes(out)
    if resource_tree(packed, va, notes_read=False) != tree:
        raise Refused("the resources laid out anew read back otherwise")
    return packed if len(packed) < len(content) else None


def relocations_moved(image, table, count, optional, directories, lookup_room):
    """Where the relocation blocks go instead of the last section, .reloc: (the receiving
    section's index, the blocks' RVA, the blocks), or None when they stay. They go to the lookup
    tables' room when it ends a writable section (nothing lies after the tables, not even .bss)
    whose last page holds them all."""
    def u32(at): return struct.unpack_from("<I", image, at)[0]
    if directories <= 5 or lookup_room is None:
        return None
    rva, size = struct.unpack_from("<II", image, optional + 96 + 8 * 5)
    last = table + 40 * (count - 1)
    if size == 0 or image[last:last + 8].rstrip(b"\0") != b".reloc":
        return None
    va, vsize, raw_size, raw = u32(last + 12), u32(last + 8), u32(last + 16), u32(last + 20)
    if rva != va or size > min(vsize, raw_size):
        raise Refused("the relocation directory is not the .reloc section's start")
    for index in range(min(directories, 16)):
        other, other_size = struct.unpack_from("<II", image, optional + 96 + 8 * index)
        if index != 5 and other_size and va <= other < va + vsize:
            raise Refused("directory %d lies in .reloc" % index)
    section_alignment = u32(optional + 32)
    for k in range(count - 1):
        at = table + 40 * k
        kva, kvsize, kraw_size, kraw = u32(at + 12), u32(at + 8), u32(at + 16), u32(at + 20)
        room, room_end = lookup_room
        if not kva <= room < kva + kvsize:
            continue
        if not u32(at + 36) & IMAGE_SCN_MEM_WRITE or room_end < kva + kvsize:
            return None  # something follows the lookup tables in the section
        start = align(room, 4)
        end = start + size
        following = [u32(table + 40 * j + 12) for j in range(count) if u32(table + 40 * j + 12) > kva]
        if end > min(following):
            return None
        return k, start, image[raw:raw + size]
    return None


def imported_names(image):
    """What the image imports, as the loader reads it: each DLL's name and the names of its
    functions (an ordinal as a number), in the order of the import directory. Refused when a
    table or name lies outside what the loader maps of the sections."""
    def u16(at): return struct.unpack_from("<H", image, at)[0]
    def u32(at): return struct.unpack_from("<I", image, at)[0]
    nt = u32(0x3C)
    table = nt + 24 + u16(nt + 20)
    sections = [struct.unpack_from("<IIII", image, table + 40 * k + 8) for k in range(u16(nt + 6))]

    def offset(rva, size):
        """The file offset of size bytes at rva, which must lie in what the loader maps of a
        section's raw data: no further than its virtual size (the raw size when that is 0)."""
        for vsize, va, raw_size, raw in sections:
            if va <= rva and rva + size <= va + min(vsize or raw_size, raw_size):
                return raw + rva - va
        raise Refused("RVA 0x%x to 0x%x lies in no section's loaded data" % (rva, rva + size))

    def string(rva):
        at = offset(rva, 1)
        end = image.index(b"\0", at)
        offset(rva, end - at + 1)
        return image[at:end]
    found = []
    descriptor = u32(nt + 24 + 96 + 8)
    while descriptor:
        lookup, _, _, name, addresses = struct.unpack_from("<IIIII", image, offset(descriptor, 20))
        descriptor += 20
        if name == 0:
            break
        entry, names = lookup or addresses, []
        while u32(offset(entry, 4)):
            value = u32(offset(entry, 4))
            if not value & 0x80000000:
                offset(value, 2)  # the hint
            names.append(value & 0xFFFF if value & 0x80000000 else string(value + 2))
            entry += 4
        found.append((string(name).lower(), names))
    return found


def sections_adjoin(image):
    """Whether each section starts where the one before it ends in memory (its virtual size
    rounded up to the section alignment; the raw size when the virtual size is 0), the first
    one at the headers' rounded end, and the image ends with the last: what the NT loaders
    check before they map an image."""
    def u16(at): return struct.unpack_from("<H", image, at)[0]
    def u32(at): return struct.unpack_from("<I", image, at)[0]
    nt = u32(0x3C)
    optional = nt + 24
    table = optional + u16(nt + 20)
    section_alignment = u32(optional + 32)
    end = align(u32(optional + 60), section_alignment)
    for k in range(u16(nt + 6)):
        at = table + 40 * k
        vsize, va, raw_size = u32(at + 8), u32(at + 12), u32(at + 16)
        if va != end:
            return False
        end = va + align(vsize or raw_size, section_alignment)
    return u32(optional + 56) == end


def compact(image):
    """The image laid out anew, or None when that saves no file block."""
    imports = imported_names(image)
    def u16(at): return struct.unpack_from("<H", image, at)[0]
    def u32(at): return struct.unpack_from("<I", image, at)[0]
    if image[:2] != b"MZ":
        raise Refused("not an MZ executable")
    nt = u32(0x3C)
    if image[nt:nt + 4] != b"PE\0\0" or u16(nt + 4) != 0x14C:
        raise Refused("not a PE image for the i386")
    count, optional_size = u16(nt + 6), u16(nt + 20)
    if u32(nt + 12) != 0 or u32(nt + 16) != 0:
        raise Refused("it has a COFF symbol table")
    optional = nt + 24
    if u16(optional) != 0x10B:
        raise Refused("not PE32")
    file_alignment, headers_size = u32(optional + 36), u32(optional + 60)
    section_alignment = u32(optional + 32)
    directories = u32(optional + 92)
    for index, what in ((4, "a certificate table"), (6, "debug data")):
        if directories > index and u32(optional + 96 + 8 * index) != 0:
            raise Refused("it has %s, which is found by file offset" % what)
    table = optional + optional_size
    headers_end = table + 40 * count

    def rva_offset(rva):
        for k in range(count):
            at = table + 40 * k
            va, raw_size, raw = u32(at + 12), u32(at + 16), u32(at + 20)
            if va <= rva < va + raw_size:
                return raw + rva - va
        raise Refused("RVA 0x%x lies in no section's raw data" % rva)

    def section_start(rva):
        for k in range(count):
            at = table + 40 * k
            va, size = u32(at + 12), max(u32(at + 8), u32(at + 16))
            if va <= rva < va + size:
                return va
        return None
    if any(image[headers_end:headers_size]):
        raise Refused("something lies between the headers and the first section")
    resources = None  # (the section's index, its content laid out anew)
    if directories > 2:
        resource_rva, resource_size = struct.unpack_from("<II", image, optional + 96 + 16)
        for k in range(count):
            at = table + 40 * k
            va, vsize, raw_size, raw = u32(at + 12), u32(at + 8), u32(at + 16), u32(at + 20)
            if resource_size and va == resource_rva and resource_size <= min(vsize, raw_size):
                packed = pack_resources(image[raw:raw + resource_size], va)
                if packed is not None:
                    resources = k, packed
    # The room after the content of each section but the import names' own, up to the end of
    # its last block (.bss, a section of zeros without raw data, has none).
    rooms = []
    for k in range(count):
        at = table + 40 * k
        va, vsize, raw_size = u32(at + 12), u32(at + 8), u32(at + 16)
        if (raw_size == 0 or vsize > raw_size or image[at:at + 8].rstrip(b"\0") == b".reloc" or
                u32(optional + 96 + 8) in range(va, va + raw_size)):
            continue
        if resources and k == resources[0]:
            vsize, raw_size = len(resources[1]), align(len(resources[1]), file_alignment)
        if vsize < raw_size:
            rooms.append((va + vsize, va + raw_size))
    relocation_size = u32(optional + 96 + 44) if directories > 5 else 0

    def blocks(names_end):
        """The data section's file blocks with its names ending at names_end and the relocation
        blocks after them."""
        return -(-(align(names_end, 4) + relocation_size - section_start(names_end - 1)) //
                 file_alignment)
    image, lookup_room = drop_lookup_tables(image, rva_offset)
    image, lookup_room, elsewhere = pack_import_names(image, rva_offset, section_start,
                                                      lookup_room, rooms, blocks)
    relocations = relocations_moved(image, table, count, optional, directories, lookup_room)

    # Each section: its header's offset, raw data offset and size, and the raw size it needs.
    sections = []
    at_file = headers_size
    for k in range(count):
        at = table + 40 * k
        name = image[at:at + 8].rstrip(b"\0")
        raw_size, raw = u32(at + 16), u32(at + 20)
        if u32(at + 24) != 0 or u32(at + 28) != 0:
            raise Refused("section %s has relocations or line numbers" % name)
        if raw_size == 0:
            sections.append((at, 0, 0, 0))
            continue
        if raw != at_file or raw % file_alignment or raw_size % file_alignment:
            raise Refused("section %s is not where the one before it ends" % name)
        needed = raw_size
        if relocations and k == count - 1:
            needed = 0  # the .reloc section, whose blocks move
        elif resources and k == resources[0]:
            needed = align(len(resources[1]), file_alignment)
        elif u32(at + 36) & IMAGE_SCN_MEM_WRITE and name != b".rsrc":
            # What a reader of the file looks for stays in it, zeros and all.
            va = u32(at + 12)
            kept = max([len(image[raw:raw + raw_size].rstrip(b"\0"))] +
                       [end - va for begin, end in import_ranges(image, rva_offset) if va <= begin < va + raw_size])
            if relocations and relocations[0] == k:
                kept = max(kept, relocations[1] + len(relocations[2]) - va)
            needed = align(kept, file_alignment)
        sections.append((at, raw, raw_size, needed))
        at_file = raw + raw_size
    if at_file != len(image):
        raise Refused("something follows the last section")

    if relocations:
        headers_end -= 40
    new_headers_size = align(DOS_PART_SIZE + headers_end - nt, file_alignment)
    if new_headers_size >= headers_size:
        new_headers_size = headers_size
    if new_headers_size == headers_size and all(s[2] == s[3] for s in sections):
        return None
    if new_headers_size < headers_size:
        out = bytearray(dos_part(DOS_PART_SIZE) + image[nt:headers_end])
        moved = nt - DOS_PART_SIZE
    else:
        out = bytearray(image[:headers_end])
        moved = 0
    out += bytes(new_headers_size - len(out))
    struct.pack_into("<I", out, optional - moved + 60, new_headers_size)
    if relocations:
        receiver, start, blocks = relocations
        at = table + 40 * receiver
        va = u32(at + 12)
        struct.pack_into("<I", out, at - moved + 8, max(u32(at + 8), start + len(blocks) - va))
        struct.pack_into("<II", out, optional - moved + 96 + 8 * 5, start, len(blocks))
        struct.pack_into("<H", out, nt - moved + 6, count - 1)
        last = table + 40 * (count - 1)
        struct.pack_into("<I", out, optional - moved + 8, u32(optional + 8) - u32(last + 16))
        remaining = [u32(table + 40 * j + 12) + u32(table + 40 * j + 8) for j in range(count - 1)]
        remaining[receiver] = max(remaining[receiver], start + len(blocks))
        struct.pack_into("<I", out, optional - moved + 56, align(max(remaining), u32(optional + 32)))
    for at, raw, raw_size, needed in sections:
        if raw_size == 0 or (relocations and at == table + 40 * (count - 1)):
            continue
        content = bytearray(image[raw:raw + raw_size])
        if resources and at == table + 40 * resources[0]:
            content = bytearray(resources[1])
            # The section keeps its pages: the NT loaders refuse an image whose sections leave
            # a gap between them, so one that would end a page earlier keeps its virtual size,
            # which the loader fills with zeros beyond the raw data.
            vsize = len(content)
            if align(vsize, section_alignment) < align(u32(at + 8), section_alignment):
                vsize = u32(at + 8)
            struct.pack_into("<I", out, at - moved + 8, vsize)
            struct.pack_into("<I", out, optional - moved + 96 + 16 + 4, len(content))
        va = u32(at + 12)
        for rva, name in elsewhere:
            if va <= rva < va + needed:
                content += bytes(max(0, rva + len(name) - va - len(content)))
                content[rva - va:rva - va + len(name)] = name
                vsize = struct.unpack_from("<I", out, at - moved + 8)[0]
                struct.pack_into("<I", out, at - moved + 8, max(vsize, rva + len(name) - va))
        if relocations and at == table + 40 * relocations[0]:
            offset = relocations[1] - u32(at + 12)
            content += bytes(max(0, offset + len(relocations[2]) - len(content)))
            content[offset:offset + len(relocations[2])] = relocations[2]
        content += bytes(max(0, needed - len(content)))
        struct.pack_into("<II", out, at - moved + 16, needed, needed and len(out))
        out += content[:needed]
    if u32(optional + 64) != 0:
        checksum_at = optional - moved + 64
        struct.pack_into("<I", out, checksum_at, checksum(bytes(out), checksum_at))
    if imported_names(bytes(out)) != imports:
        raise Refused("the imports laid out anew read back otherwise")
    if not sections_adjoin(bytes(out)):
        raise Refused("the sections laid out anew leave a gap between them")
    return bytes(out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = f.read()
    try:
        out = compact(image)
    except Refused as e:
        sys.exit("compact_image.py: %s: %s" % (path, e))
    if out is None:
        return
    temporary = path + ".compact"
    with open(temporary, "wb") as f:
        f.write(out)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
