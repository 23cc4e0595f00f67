#!/usr/bin/env python3
"""Builds small objects, some with instructions newer than the 386, and runs the check on them."""
import argparse
import os
import subprocess
import sys

# (what, source language, source, arch, the instruction that the check must name or None)
CASES = [
    ("386 code with string ops, prefixes and the 387", "asm", """
        push ebp
        mov ebp, esp
        rep stosd
        lock inc DWORD PTR [eax]
        movzx eax, BYTE PTR [esi]
        nop
        fld DWORD PTR [eax]
        fucompp
        fnstsw ax
        sahf
        leave
        ret
     """, "i386", None),
    ("cmov", "asm", "cmp eax, ebx\n cmovl eax, ebx\n ret", "i386", "cmovl"),
    ("fcmov", "asm", "fcmovb st, st(1)", "i386", "fcmovb"),
    ("fcomi", "asm", "fcomi st, st(1)", "i386", "fcomi"),
    ("fucomip", "asm", "fucomip st, st(1)", "i386", "fucomip"),
    ("multi-byte nop", "asm", "nop DWORD PTR [eax+0x0]", "i386", "nop"),
    ("ud2", "asm", "ud2", "i386", "ud2"),
    ("MMX", "asm", "emms", "i386", "emms"),
    ("SSE", "asm", "movaps xmm0, xmm1", "i386", "movaps"),
    ("SSE2 after a prefix", "asm", "rep movsd\n movd xmm0, eax", "i386", "movd"),
    ("Pentium: cpuid", "asm", "cpuid", "i386", "cpuid"),
    ("Pentium: rdtsc", "asm", "rdtsc", "i386", "rdtsc"),
    ("Pentium: cmpxchg8b", "asm", "cmpxchg8b QWORD PTR [esi]", "i486", "cmpxchg8b"),
    ("486: bswap", "asm", "bswap eax", "i386", "bswap"),
    ("486: bswap on a 486", "asm", "bswap eax", "i486", None),
    # Text that ends the code section, as import names may: "fh" decodes to a 16-bit push, and
    # the last of the 20 bytes (the section ends there) to an imul that the end cuts short.
    ("text at the code's end", "asm", '.ascii "fhGetProcAddressingA"', "i386", None),
    ("a two-byte opcode that the code's end cuts short", "asm", "nop\n nop\n nop\n .byte 0x0f",
     "i386", ".byte 0xf"),
    ("the compiler's default target emits cmov", "c",
     "int Larger(int a, int b) { return a < b ? b : a; }", "i386", "cmov"),
]


def build(args, index, lang, source, extra_flags):
    base = os.path.join(args.work, f"case{index}")
    if lang == "asm":
        with open(base + ".s", "w") as f:
            f.write(".intel_syntax noprefix\n.text\n" + source + "\n")
        cmd = [args.asm, "--32", "-o", base + ".o", base + ".s"]
    else:
        with open(base + ".c", "w") as f:
            f.write(source + "\n")
        cmd = [args.cc, "-Os", "-c", *extra_flags, "-o", base + ".o", base + ".c"]
    subprocess.run(cmd, check=True)
    return base + ".o"


def check(args, arch, obj):
    return subprocess.run([sys.executable, args.check, "--objdump", args.objdump, "--arch", arch,
                           obj], capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    for name in ("check", "as", "cc", "objdump", "work"):
        parser.add_argument("--" + name, required=True, dest="asm" if name == "as" else name)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    failures = []
    for index, (what, lang, source, arch, named) in enumerate(CASES):
        run = check(args, arch, build(args, index, lang, source, ["-march=pentiumpro"]))
        if named is None and run.returncode != 0:
            failures.append(f"case {index} ({what}): refused:\n{run.stderr}")
        elif named is not None and (run.returncode != 1 or named not in run.stderr):
            failures.append(f"case {index} ({what}): expected a failure naming {named}, got "
                            f"status {run.returncode}:\n{run.stderr}")

    # The same C source built as the win32 build builds it passes.
    last = len(CASES) - 1
    run = check(args, "i386", build(args, last, "c", CASES[last][2], ["-march=i386"]))
    if run.returncode != 0:
        failures.append(f"-march=i386: refused:\n{run.stderr}")

    # The stamp is written only when every file passed.
    stamp = os.path.join(args.work, "stamp")
    clean, bad = (build(args, i, "asm", CASES[i][2], []) for i in (0, 1))
    for files, wanted in (([clean], True), ([clean, bad], False)):
        if os.path.exists(stamp):
            os.remove(stamp)
        subprocess.run([sys.executable, args.check, "--objdump", args.objdump, "--arch", "i386",
                        "--stamp", stamp, *files], capture_output=True)
        if os.path.exists(stamp) != wanted:
            failures.append(f"stamp after {len(files)} file(s): expected {wanted}")

    for f in failures:
        print(f)
    print(f"{len(CASES)} cases, {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
