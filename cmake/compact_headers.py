#!/usr/bin/env python3
"""Fits the headers of a PE32 image into fewer 512-byte file blocks when a shorter DOS stub lets them.

    compact_headers.py FILE

ld writes a 128-byte DOS part before the PE headers and rounds the headers up to the file
alignment, so an image with four sections (536 bytes of headers) carries 1024. This puts the same
DOS program and message ("This program cannot be run in DOS mode.") into 104 bytes, moves the PE
headers and the section table up behind it, and moves every section's raw data up by the blocks
saved, so that the headers take 512 bytes. Nothing else changes: the PE headers keep every field
but SizeOfHeaders, each section's PointerToRawData and the checksum (recomputed), and the section
contents are the same bytes at the same addresses. A file whose headers would take as many blocks
as before is left as it is; one that has anything addressed by file offset outside its sections
(a symbol table, a certificate table, debug data) is refused.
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


def compact(image):
    """The image with compacted headers, or None when that saves no file block."""
    def u16(at): return struct.unpack_from("<H", image, at)[0]
    def u32(at): return struct.unpack_from("<I", image, at)[0]
    if image[:2] != b"MZ":
        raise Refused("not an MZ executable")
    nt = u32(0x3C)
    if image[nt:nt + 4] != b"PE\0\0" or u16(nt + 4) != 0x14C:
        raise Refused("not a PE image for the i386")
    sections, optional_size = u16(nt + 6), u16(nt + 20)
    if u32(nt + 12) != 0 or u32(nt + 16) != 0:
        raise Refused("it has a COFF symbol table")
    optional = nt + 24
    if u16(optional) != 0x10B:
        raise Refused("not PE32")
    file_alignment, headers_size = u32(optional + 36), u32(optional + 60)
    directories = u32(optional + 92)
    for index, what in ((4, "a certificate table"), (6, "debug data")):
        if directories > index and u32(optional + 96 + 8 * index) != 0:
            raise Refused("it has %s, which is found by file offset" % what)
    headers_end = optional + optional_size + 40 * sections
    new_headers_end = DOS_PART_SIZE + headers_end - nt
    new_headers_size = -(-new_headers_end // file_alignment) * file_alignment
    if new_headers_size >= headers_size:
        return None
    if any(image[headers_end:headers_size]):
        raise Refused("something lies between the headers and the first section")
    delta = headers_size - new_headers_size
    headers = bytearray(image[nt:headers_end])
    struct.pack_into("<I", headers, 24 + 60, new_headers_size)
    for k in range(sections):
        at = 24 + optional_size + 40 * k
        raw = struct.unpack_from("<I", headers, at + 20)[0]
        if struct.unpack_from("<II", headers, at + 24) != (0, 0):
            raise Refused("a section has relocations or line numbers")
        if raw != 0:
            if raw < headers_size:
                raise Refused("a section starts inside the headers")
            struct.pack_into("<I", headers, at + 20, raw - delta)
    out = bytearray(dos_part(DOS_PART_SIZE) + bytes(headers))
    out += bytes(new_headers_size - len(out))
    out += image[headers_size:]
    checksum_at = DOS_PART_SIZE + 24 + 64
    if u32(optional + 64) != 0:
        struct.pack_into("<I", out, checksum_at, checksum(bytes(out), checksum_at))
    for k in range(sections):
        at = optional + optional_size + 40 * k
        raw, size = u32(at + 20), u32(at + 16)
        if raw and out[raw - delta:raw - delta + size] != image[raw:raw + size]:
            raise Refused("section %d did not move whole" % k)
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
        sys.exit("compact_headers.py: %s: %s" % (path, e))
    if out is None:
        return
    temporary = path + ".compact"
    with open(temporary, "wb") as f:
        f.write(out)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
