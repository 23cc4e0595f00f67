#!/usr/bin/env python3
"""Links small images with the stub's section layout, compacts each and reads both back: the
compacted image must load as the linked one does."""
import argparse
import concurrent.futures
import os
import struct
import subprocess
import sys

PROGRAM = r"""
#include <windows.h>
static const char* const names[] = {"first", "second"};  /* addresses: relocations */
int counter;                                              /* .bss */
int seed = 5;                                             /* initialised data */
char fill[FILL] = {1};                                    /* more of it, FILL bytes */
void Start(void) {
  counter = (int)GetTickCount() + seed;
  SetLastError((DWORD)counter);
  ExitProcess((UINT)lstrlenA(names[counter & 1]));
}
"""

RESOURCES = """
STRINGTABLE
BEGIN
  1 "One"
  2 "Two, a longer text"
END
1 24 { "<assembly/>" }
200 RCDATA "blob.bin"
"""


class Image:
    """The loader's view of a PE32 image: headers, sections, directories, memory."""

    def __init__(self, data):
        self.data = data
        self.nt = self.u32(0x3C)
        self.optional = self.nt + 24
        table = self.optional + self.u16(self.nt + 20)
        self.sections = []
        for k in range(self.u16(self.nt + 6)):
            at = table + 40 * k
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append(dict(name=data[at:at + 8].rstrip(b"\0"), vsize=vsize, va=va,
                                      raw_size=raw_size, raw=raw, flags=self.u32(at + 36)))
        self.directories = [struct.unpack_from("<II", data, self.optional + 96 + 8 * i)
                            for i in range(self.u32(self.optional + 92))]
        self.memory = bytearray(self.u32(self.optional + 56))
        self.memory[:self.u32(self.optional + 60)] = data[:self.u32(self.optional + 60)]
        for s in self.sections:
            n = min(s["vsize"], s["raw_size"])
            self.memory[s["va"]:s["va"] + n] = data[s["raw"]:s["raw"] + n]

    def u16(self, at): return struct.unpack_from("<H", self.data, at)[0]
    def u32(self, at): return struct.unpack_from("<I", self.data, at)[0]
    def word(self, rva): return struct.unpack_from("<I", self.memory, rva)[0]

    def string(self, rva):
        return bytes(self.memory[rva:self.memory.index(b"\0", rva)])

    def faults(self):
        """What a loader would refuse or read wrong, found while reading imports, resources
        and relocations; each read must lie in a readable section's raw data and virtual size."""
        found = []

        def read(rva, size, what):
            for s in self.sections:
                if s["va"] <= rva and rva + size <= s["va"] + min(s["vsize"], s["raw_size"]):
                    if not s["flags"] & 0x40000000:
                        found.append("%s at 0x%x in an unreadable section" % (what, rva))
                    return
            found.append("%s at 0x%x-0x%x outside the sections' data" % (what, rva, rva + size))
        alignment = self.u32(self.optional + 32)
        end = -(-self.u32(self.optional + 60) // alignment) * alignment
        for s in self.sections:
            if s["va"] != end:
                found.append("section %s at 0x%x, not 0x%x" % (s["name"], s["va"], end))
            end = s["va"] + -(-(s["vsize"] or s["raw_size"]) // alignment) * alignment
        if self.u32(self.optional + 56) != end:
            found.append("SizeOfImage 0x%x, not 0x%x" % (self.u32(self.optional + 56), end))
        self.imports = []
        self.names_start = len(self.memory)
        descriptor = self.directories[1][0]
        while True:
            read(descriptor, 20, "import descriptor")
            lookup, _, _, name, addresses = struct.unpack_from("<IIIII", self.memory, descriptor)
            descriptor += 20
            if name == 0:
                break
            read(name, len(self.string(name)) + 1, "DLL name")
            functions, entry = [], lookup or addresses
            while self.word(entry):
                read(entry, 4, "import thunk")
                hint_name = self.word(entry)
                read(hint_name, 2 + len(self.string(hint_name + 2)) + 1, "import name")
                functions.append(self.string(hint_name + 2))
                self.names_start = min(self.names_start, hint_name)
                entry += 4
            self.imports.append((self.string(name).lower(), functions))
        self.resources = {}
        rva, size = self.directories[2]

        def inside(at, length, what):
            read(at, length, what)
            if not (rva <= at and at + length <= rva + size):
                found.append("%s at 0x%x outside the resource directory" % (what, at))

        def walk(offset, path):
            inside(rva + offset, 16, "resource directory")
            named, numbered = struct.unpack_from("<HH", self.memory, rva + offset + 12)
            inside(rva + offset + 16, 8 * (named + numbered), "resource entries")
            for k in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.memory, rva + offset + 16 + 8 * k)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + (ident,))
                    continue
                inside(rva + target, 16, "resource data entry")
                at, length, code_page, _ = struct.unpack_from("<IIII", self.memory, rva + target)
                inside(at, length, "resource data")
                self.resources[path + (ident,)] = (bytes(self.memory[at:at + length]), code_page)
        walk(0, ())
        self.relocations = []
        rva, size = self.directories[5]
        read(rva, size, "relocations")
        at = rva
        while at < rva + size:
            page, block = struct.unpack_from("<II", self.memory, at)
            for k in range((block - 8) // 2):
                entry = struct.unpack_from("<H", self.memory, at + 8 + 2 * k)[0]
                if entry >> 12:
                    self.relocations.append((entry >> 12, page + (entry & 0xFFF)))
            at += block
        return found


def checksum(data, at):
    data = data[:at] + bytes(4) + data[at + 4:]
    total = 0
    for (word,) in struct.iter_unpack("<H", data + bytes(len(data) % 2)):
        total = (total & 0xFFFF) + (total >> 16) + word
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def compile_resources(args, blob):
    """The resources, with a blob of that many bytes, compiled to an object."""
    base = os.path.join(args.work, "resources%d" % blob)
    with open(base + ".bin", "wb") as f:
        f.write(bytes((7 * i + 1) % 255 + 1 for i in range(blob)))
    with open(base + ".rc", "w") as f:
        f.write(RESOURCES.replace("blob.bin", base + ".bin"))
    subprocess.run([args.windres, "-O", "coff", "-i", base + ".rc", "-o", base + ".o"], check=True)
    return base + ".o"


def link(args, base, resources, fill=4):
    """The image linked with the resources' object and fill bytes of data."""
    with open(base + ".c", "w") as f:
        f.write(PROGRAM)
    subprocess.run([args.cc, "-Os", "-nostdlib", "-fno-asynchronous-unwind-tables", "-s",
                    "-Wl,-T," + args.layout, "-Wl,--orphan-handling=error", "-Wl,-e,_Start",
                    "-Wl,--subsystem,windows", "-DFILL=%d" % fill, "-o", base + ".exe", base + ".c", resources,
                    "-lkernel32"], check=True)
    with open(base + ".exe", "rb") as f:
        return f.read()


def compare(linked, compacted):
    """The faults of the compacted image, and where it loads otherwise than the linked one."""
    before, after = Image(linked), Image(compacted)
    faults = after.faults()
    before.faults()
    if after.imports != before.imports:
        faults.append("imports %r, not %r" % (after.imports, before.imports))
    if after.resources != before.resources:
        faults.append("the resources differ")
    if after.relocations != before.relocations:
        faults.append("the relocations differ")
    kept = [s for s in before.sections if s["name"] != b".reloc"]
    if [(s["name"], s["va"], s["flags"]) for s in kept] != \
            [(s["name"], s["va"], s["flags"]) for s in after.sections]:
        faults.append("the sections' names, addresses or flags differ")
    at = after.optional + 64
    if after.u32(at) != checksum(compacted, at):
        faults.append("checksum 0x%x, not 0x%x" % (after.u32(at), checksum(compacted, at)))
    # The code and the initialised data after the address tables (up to the names) load as they
    # were; the address tables name the names' new places, which the imports read back.
    for s in kept:
        if s["name"] == b".rsrc":
            continue
        start, end = s["va"], s["va"] + min(s["vsize"], s["raw_size"])
        if s["name"] == b".idata":
            start, end = sum(before.directories[12]), before.names_start
        if before.memory[start:end] != after.memory[start:end]:
            faults.append("section %s loads otherwise" % s["name"])
    return faults


def main():
    parser = argparse.ArgumentParser()
    for name in ("compact", "layout", "cc", "windres", "work"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    # The resource section's virtual size, linked with no data in the blob: each case sets it
    # by the blob's size. The compaction takes more than 48 bytes off the resources.
    image = Image(link(args, os.path.join(args.work, "probe"), compile_resources(args, 0)))
    empty = next(s["vsize"] for s in image.sections if s["name"] == b".rsrc")
    # Resources that end just past a page, which their compaction would end before it.
    cases = [("resources %d bytes past a page" % past, 0x1000 + past - empty, 4)
             for past in (1, 16, 48)]
    # Initialised data of every size up to a block (in steps of 20 bytes), so that for some the
    # import names end the data section's last block, and move to the other sections' room.
    cases += [("%d bytes of data" % fill, 100, fill) for fill in range(4, 520, 20)]

    def run(index):
        what, blob, fill = cases[index]
        base = os.path.join(args.work, "case%d" % index)
        linked = link(args, base, resources[blob], fill)
        done = subprocess.run([sys.executable, args.compact, base + ".exe"], capture_output=True,
                              text=True)
        with open(base + ".exe", "rb") as f:
            compacted = f.read()
        if done.returncode != 0:
            return ["refused: " + done.stderr.strip()], False
        faults = compare(linked, compacted)
        if len(compacted) >= len(linked):
            faults.append("%d bytes, no fewer than %d" % (len(compacted), len(linked)))
        image = Image(compacted)
        image.faults()
        return faults, image.names_start < next(s["va"] for s in image.sections
                                                if s["name"] == b".idata")
    resources = {blob: compile_resources(args, blob) for _, blob, _ in cases}
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, range(len(cases))))
    failures = ["case %d (%s): %s" % (index, cases[index][0], fault)
                for index, (faults, _) in enumerate(results) for fault in faults]
    moved = any(m for _, m in results)
    if not moved:
        failures.append("no case moved import names out of the data section")
    for f in failures:
        print(f)
    print("%d cases, %d failure(s)" % (len(cases), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
