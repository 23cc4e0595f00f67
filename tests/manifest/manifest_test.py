#!/usr/bin/env python3
"""Reads the application manifest (resource type 24, id 1) out of each PE file given as
PATH=LEVEL, parses it with a strict XML parser and checks the form that every Windows reads:
one trustInfo with a single namespace declaration and the execution level LEVEL, and the
supportedOS entries from Vista to Windows 10/11. A table of broken manifests shows that the
check refuses each fault."""
import io
import struct
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10/11",
}


class Fault(Exception):
    pass


def manifest_of(pe):
    """The bytes of resource 24/1 of a PE32 image; Fault when it has none or is malformed."""
    def u16(at): return struct.unpack_from("<H", pe, at)[0]
    def u32(at): return struct.unpack_from("<I", pe, at)[0]
    if pe[:2] != b"MZ":
        raise Fault("not an MZ executable")
    nt = u32(0x3C)
    if pe[nt:nt + 4] != b"PE\0\0" or u16(nt + 4) != 0x14C:
        raise Fault("not a PE file for the i386")
    optional = nt + 24
    if u16(optional) != 0x10B:
        raise Fault("not PE32")
    sections_at = optional + u16(nt + 20)
    rsrc_rva = u32(optional + 96 + 8 * 2)  # data directory 2: resources
    sections = []
    for k in range(u16(nt + 6)):
        s = sections_at + 40 * k
        sections.append((u32(s + 12), max(u32(s + 8), u32(s + 16)), u32(s + 20)))

    def offset(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise Fault("RVA 0x%x lies in no section" % rva)

    base = offset(rsrc_rva)

    def entries(directory):
        named, ids = u16(directory + 12), u16(directory + 14)
        for k in range(named + ids):
            e = directory + 16 + 8 * k
            yield u32(e), u32(e + 4)

    def find(directory, wanted):
        hits = [child for ident, child in entries(directory) if ident == wanted]
        if len(hits) != 1:
            raise Fault("%d resource entries with id %d" % (len(hits), wanted))
        return hits[0]

    types = find(base, RT_MANIFEST)
    names = find(base + (types & 0x7FFFFFFF), 1)
    languages = list(entries(base + (names & 0x7FFFFFFF)))
    if len(languages) != 1 or languages[0][1] & 0x80000000:
        raise Fault("the manifest has %d languages" % len(languages))
    data = base + languages[0][1]
    return bytes(pe[offset(u32(data)):offset(u32(data)) + u32(data + 4)])


def check(text, level):
    """Fault unless the manifest text has the required form with this execution level."""
    declarations = []  # (element path, number of namespace declarations on it)
    pending = 0
    path = []
    root = None
    try:
        for event, item in ET.iterparse(io.BytesIO(text), events=("start-ns", "start", "end")):
            if event == "start-ns":
                pending += 1
            elif event == "start":
                path.append(item.tag)
                if root is None:
                    root = item
                declarations.append((tuple(path), pending))
                pending = 0
            else:
                path.pop()
    except ET.ParseError as e:
        raise Fault("not well-formed XML: %s" % e)
    if root.tag != "{%s}assembly" % ASM_V1 or root.get("manifestVersion") != "1.0":
        raise Fault("the root is not an assembly of manifest version 1.0")
    trust = root.findall("{%s}trustInfo" % ASM_V3)
    if len(trust) != 1:
        raise Fault("%d trustInfo elements in the asm.v3 namespace" % len(trust))
    inside = [n for p, n in declarations if any(t.endswith("}trustInfo") for t in p)]
    if sum(inside) != 1 or inside[0] != 1:
        raise Fault("trustInfo and what it holds carry %d namespace declarations, not the "
                    "one on trustInfo" % sum(inside))
    levels = trust[0].findall("{0}security/{0}requestedPrivileges/{0}requestedExecutionLevel"
                              .format("{%s}" % ASM_V3))
    if len(levels) != 1 or levels[0].get("level") != level:
        raise Fault("the execution level is %s, not %s"
                    % ([e.get("level") for e in levels], level))
    if levels[0].get("uiAccess", "false") != "false":
        raise Fault("uiAccess is asked for")
    ids = [e.get("Id") for e in root.findall("{0}compatibility/{0}application/{0}supportedOS"
                                             .format("{%s}" % COMPAT))]
    if sorted(ids) != sorted(SUPPORTED_OS):
        raise Fault("supportedOS entries %s, not those of Vista to 10/11" % ids)


GOOD = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
        b'<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>'
        b'<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
        b'</requestedPrivileges></security></trustInfo>'
        b'<compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"><application>'
        + b"".join(b'<supportedOS Id="%s"/>' % i.encode() for i in SUPPORTED_OS)
        + b'</application></compatibility></assembly>')

# (what, manifest text): each must be refused.
BROKEN = [
    ("not well-formed", GOOD.replace(b"</security>", b"")),
    ("a second declaration inside trustInfo",
     GOOD.replace(b"<requestedPrivileges>", b'<requestedPrivileges xmlns="%s">' % ASM_V3.encode())),
    ("a prefixed declaration beside the default one on trustInfo",
     GOOD.replace(b'<trustInfo xmlns="', b'<trustInfo xmlns:v3="%s" xmlns="' % ASM_V3.encode())),
    ("trustInfo in the asm.v1 namespace", GOOD.replace(b'<trustInfo xmlns="%s">' % ASM_V3.encode(),
                                                       b"<trustInfo>")),
    ("another level", GOOD.replace(b"asInvoker", b"highestAvailable")),
    ("no Windows 10 entry", GOOD.replace(b'<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>', b"")),
]


def main():
    failures = 0
    check(GOOD, "asInvoker")
    for k, (what, text) in enumerate(BROKEN):
        try:
            check(text, "asInvoker")
            print("broken case %d (%s): accepted" % (k, what))
            failures += 1
        except Fault:
            pass
    for arg in sys.argv[1:]:
        path, level = arg.rsplit("=", 1)
        try:
            with open(path, "rb") as f:
                text = manifest_of(f.read())
            check(text, level)
            print("%s: %s, %d bytes of manifest" % (path, level, len(text)))
        except (Fault, OSError, struct.error) as e:
            print("%s: %s" % (path, e))
            failures += 1
    print("%d passed, %d failed" % (len(BROKEN) + 1 + len(sys.argv) - 1 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
