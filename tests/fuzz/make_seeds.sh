#!/usr/bin/env bash
# Writes the seed corpora in corpus/ again, with the packager given (build/host/packager/ravelpod).
# The seeds are small on purpose: a few sound inputs of each kind, and a damaged one or two;
# the fuzzer finds the rest.
set -euo pipefail
ravelpod=$(realpath "${1:?usage: make_seeds.sh RAVELPOD}")
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$corpus"
mkdir -p "$corpus"/{stub_reader,packager_reader,szdd_expand,szdd_roundtrip,szdd_segments,script_check,uninstall_log}

# ---- Setup scripts, with the files they name (the names of script_check_fuzz.cpp's folder) ----
crlf() { sed 's/$/\r/'; }
crlf > "$work/minimal.ini" <<'INI'
[Gen]
AppName=Demo
DefDir=C:\Tools
INI
crlf > "$work/full.ini" <<'INI'
; every section
[Gen]
AppName=Demo App
DefDir=C:\Program Files\Demo App
Disp=Demo Application
Uninstall=RavelUninstall.exe
ForceRm=*.tmp
RegFile=ReadMe.txt

[Sys]
Num=1
0=lib.dll

[File]
Num=3
0=App.exe
1=ReadMe.txt
2=a b.txt

[RegFile]
Num=1
0=Software\Demo Vendor

[ShortCut]
0=Demo App
1=Demo Read Me
INI
crlf > "$work/warnings.ini" <<'INI'
[gen]
appname = Tool
defdir = D:\Apps\Tool\
[File]
Num=2x
0=tool.exe
01=App.exe
1=data.bin
7=sys.DLL
[ShortCut]
5=never read
INI
printf '\xEF\xBB\xBF[Gen]\nAppName=Bom\nDefDir=C:\\Bom\n[Sys]\nNum=1\n0=sys.dll\n' > "$work/bom.ini"
printf '[Gen]\nAppName=\nDefDir=Tools\n[File]\nNum=99999999999\n0=..\\up.exe\n1=CON\n' > "$work/errors.ini"
cp "$work"/{minimal,full,warnings,bom,errors}.ini "$corpus/script_check/"

pkg=$work/pkg
mkdir -p "$pkg"
for f in App.exe lib.dll ReadMe.txt RavelUninstall.exe sys.DLL data.bin Tool.EXE "a b.txt"; do
  printf 'data of %s\n' "$f" > "$pkg/$f"
done
# The stub's image: only the headers of a PE32 file (no sections), which is all that the
# readers look at; its security directory names no certificate table.
python3 - "$work/stub.bin" <<'PY'
import struct, sys
image = bytearray(0x40 + 4 + 20 + 0xE0)
image[0:2] = b"MZ"
struct.pack_into("<I", image, 0x3C, 0x40)
image[0x40:0x44] = b"PE\0\0"
struct.pack_into("<HHIIIHH", image, 0x44, 0x14C, 0, 0, 0, 0, 0xE0, 0x102)  # i386, executable
struct.pack_into("<H", image, 0x58, 0x10B)  # PE32
struct.pack_into("<I", image, 0x58 + 92, 16)  # data directory entries
open(sys.argv[1], "wb").write(image)
PY
pack() { "$ravelpod" pack "$1" --stub "$work/stub.bin" --from "$pkg" -o "$2" -j 1 -q; }
pack "$work/minimal.ini" "$work/minimal.exe"
pack "$work/full.ini" "$work/full.exe"
# Signed: a certificate table of 16 bytes ends the file, and the security directory names it.
cp "$work/full.exe" "$work/signed.exe"
python3 - "$work/signed.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
data += b"\0" * (-len(data) % 8)
struct.pack_into("<II", data, 0x58 + 96 + 4 * 8, len(data), 16)
data += struct.pack("<IHH", 16, 0x200, 2) + b"cert"*2
open(sys.argv[1], "wb").write(data)
PY
# A byte of member 1 changed after packing: its CRC no longer matches.
cp "$work/full.exe" "$work/crc.exe"
python3 - "$work/crc.exe" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
start, count = struct.unpack_from("<II", data, len(data) - 8)
first = struct.unpack_from("<I", data, len(data) - 8 - 4 * count)[0]
data[start + first + 20] ^= 0x20
open(sys.argv[1], "wb").write(data)
PY
# A trailer whose sizes run past it: damaged.
cp "$work/minimal.exe" "$work/damaged.exe"
printf '\xff\xff\x00\x00' | dd of="$work/damaged.exe" bs=1 seek=$(( $(stat -c %s "$work/minimal.exe") - 12 )) conv=notrunc status=none
for c in stub_reader packager_reader; do cp "$work"/{minimal,full,signed,crc,damaged}.exe "$corpus/$c/"; done

# ---- SZDD members and files for the round trip ----
printf 'hello hello hello hello, said the echo\n' > "$work/echo.txt"
head -c 3000 /dev/zero | tr '\0' 'a' > "$work/run.txt"
: > "$work/empty"
printf '\x00\x01\x02\x03\xfd\xfe\xff\x00\x01\x02\x03' > "$work/binary"
for f in echo.txt binary; do cp "$work/$f" "$corpus/szdd_segments/$f"; done
for f in echo.txt run.txt empty binary; do
  cp "$work/$f" "$corpus/szdd_roundtrip/$f"
  "$ravelpod" compress "$work/$f" >/dev/null
  cp "$work/${f}_" "$corpus/szdd_expand/${f}.szdd"
done

# ---- Uninstall logs ----
# As an installation writes it: the application first, each list's Num after its entries.
crlf > "$corpus/uninstall_log/complete.ini" <<'INI'
[RegFile]
AppName=Demo App
0=Software\Demo Vendor
Num=1
[File]
0=Demo.exe
1=Read Me.txt
2=scratch.tmp
Num=3
[Gen]
ForceRm=*.tmp
[ShortCut]
0=Demo App
Num=1
INI
crlf > "$corpus/uninstall_log/outside.ini" <<'INI'
[RegFile]
AppName=Demo App
0=Software\Microsoft
1=Software
2=Software\Demo Vendor\Window
Num=3
[Gen]
ForceRm=..\*.*
[File]
0=..\outside.txt
1=C:\WINDOWS\win.ini
2=Demo.exe
Num=3
[ShortCut]
0=..\..\..\..\victim
Num=1
INI
crlf > "$corpus/uninstall_log/stopped.ini" <<'INI'
[RegFile]
AppName=Demo App
[File]
0=Demo.exe
INI
