#!/usr/bin/env python3
"""Fails when an executable or object holds an instruction that the named processor lacks.

    isa_check.py --objdump OBJDUMP --arch i386|i486 [--stamp FILE] FILE...

Reads the disassembly of every code section (objdump -d -z, Intel syntax) and accepts only the
instruction set of that processor with its 387 coprocessor. Anything else (cmov, fcomi, the
multi-byte nop, MMX, SSE, cpuid, rdtsc, and what came later) is listed with its address and the
file fails. With --stamp, FILE is written once every file has passed.
"""
import argparse
import re
import subprocess
import sys

I386 = set("""
aaa aad aam aas adc add and arpl bound bsf bsr bt btc btr bts call cbw cdq clc cld cli clts cmc
cmp cmps cmpsb cmpsw cmpsd cwd cwde daa das dec div enter hlt idiv imul in inc ins insb insw insd
int int3 into iret iretd iretw ja jae jb jbe jc jcxz jecxz je jg jge jl jle jmp jna jnae jnb jnbe
jnc jne jng jnge jnl jnle jno jnp jns jnz jo jp jpe jpo js jz lahf lar lds lea leave les lfs lgdt
lgs lidt lldt lmsw lods lodsb lodsw lodsd loop loope loopne loopnz loopz lsl lss ltr mov movs
movsb movsw movsd movsx movzx mul neg nop not or out outs outsb outsw outsd pop popa popad popaw
popf popfd popfw push pusha pushad pushaw pushf pushfd pushfw rcl rcr ret retf rol ror sahf sal
sar sbb scas scasb scasw scasd seta setae setb setbe setc sete setg setge setl setle setna setnae
setnb setnbe setnc setne setng setnge setnl setnle setno setnp setns setnz seto setp setpe setpo
sets setz sgdt shl shld shr shrd sidt sldt smsw stc std sti stos stosb stosw stosd str sub test
verr verw wait xchg xlat xlatb xor
f2xm1 fabs fadd faddp fbld fbstp fchs fclex fnclex fcom fcomp fcompp fcos fdecstp fdiv fdivp
fdivr fdivrp ffree fiadd ficom ficomp fidiv fidivr fild fimul fincstp finit fninit fist fistp
fisub fisubr fld fld1 fldcw fldenv fldl2e fldl2t fldlg2 fldln2 fldpi fldz fmul fmulp fnop fpatan
fprem fprem1 fptan frndint frstor fsave fnsave fscale fsin fsincos fsqrt fst fstcw fnstcw fstenv
fnstenv fstp fstsw fnstsw fsub fsubp fsubr fsubrp ftst fucom fucomp fucompp fwait fxam fxch
fxtract fyl2x fyl2xp1
""".split())
# A push of a 16-bit immediate (the operand-size prefix came with the 386), which objdump writes
# as pushw. Text decodes to it: "fh" and "fj" are 66 68 and 66 6A, and compact_image.py may lay
# import names at the end of the code, which is disassembled with it.
I386 |= {"pushw"}
I486 = I386 | {"bswap", "cmpxchg", "xadd", "invd", "wbinvd", "invlpg"}
SETS = {"i386": I386, "i486": I486}

# Prefixes that objdump prints as words of their own; each is as old as the 386.
PREFIXES = {"rep", "repe", "repz", "repne", "repnz", "lock", "data16", "addr16", "data32",
            "addr32", "cs", "ds", "es", "fs", "gs", "ss"}

LINE = re.compile(r"^\s*([0-9a-f]+):\t(.*)$")


# The longest instruction that a 386 decodes.
LONGEST_INSTRUCTION = 15


def foreign_instructions(disassembly, allowed, section_ends=None):
    """Yields (address, text) for each decoded instruction outside the allowed set.
    section_ends maps each section's name to the address where it ends."""
    section_end = None
    for line in disassembly.splitlines():
        if line.startswith("Disassembly of section "):
            name = line[len("Disassembly of section "):].rstrip(":")
            section_end = (section_ends or {}).get(name)
            continue
        m = LINE.match(line)
        if not m:
            continue
        words = m.group(2).split()
        while len(words) > 1 and words[0] in PREFIXES:
            words = words[1:]
        if not words or words[0] == "(bad)":
            # Bytes that decode to nothing: the constructor and destructor lists that the
            # linker places after the code. No processor runs them, so none is excluded here.
            continue
        mnemonic = words[0]
        # Prefixes alone, or the first byte of an instruction that the section's end cuts short
        # (".byte"; objdump goes on with the next byte), in the section's last bytes: data ends
        # the code section (the names that the loader reads, which may end in any byte), and
        # nothing after them completes an instruction. A cut-short two-byte opcode (0f) is
        # named all the same.
        if (section_end is not None and int(m.group(1), 16) + LONGEST_INSTRUCTION > section_end and
                (mnemonic in PREFIXES or (mnemonic == ".byte" and words[1:] != ["0xf"]))):
            continue
        # The 386 has only the one-byte nop; "nop" with an operand is the Pentium Pro's 0f 1f.
        if mnemonic not in allowed or (mnemonic == "nop" and len(words) > 1):
            yield m.group(1), " ".join(words)


SECTION = re.compile(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s")


def section_ends(headers):
    """Each section's end address, from the section headers that objdump -h prints."""
    ends = {}
    for line in headers.splitlines():
        m = SECTION.match(line)
        if m:
            ends[m.group(1)] = int(m.group(3), 16) + int(m.group(2), 16)
    return ends


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--arch", required=True, choices=sorted(SETS))
    parser.add_argument("--stamp")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    failed = False
    for path in args.files:
        # -z: runs of zeros are decoded too, where objdump would skip them and cut short the
        # instruction before them.
        run = subprocess.run([args.objdump, "-d", "-z", "-M", "intel", "--no-show-raw-insn", path],
                             capture_output=True, text=True)
        if run.returncode != 0:
            sys.stderr.write(f"{path}: objdump failed: {run.stderr.strip()}\n")
            failed = True
            continue
        headers = subprocess.run([args.objdump, "-h", path], capture_output=True, text=True)
        found = list(foreign_instructions(run.stdout, SETS[args.arch], section_ends(headers.stdout)))
        if found:
            failed = True
            sys.stderr.write(f"{path}: {len(found)} instruction(s) that the {args.arch} lacks:\n")
            for address, text in found[:20]:
                sys.stderr.write(f"  {address}: {text}\n")
    if failed:
        return 1
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write(" ".join(args.files) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
