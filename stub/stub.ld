/* Section layout of stub.exe: four sections with raw data where the default script makes six,
   so that less of the file is padding to the 512-byte file alignment. Code and constants share
   the read-only, executable .text, and so do the tables of the function names that the stub
   looks up itself and the names of the DLLs that it imports from, which the loader reads
   wherever their RVAs point; the import tables, the few initialised globals and the function
   names of the imports share the writable .idata (the loader fills the import address table in
   place, as the default layout has it), which holds no code; cmake/compact_image.py may move
   the last of those names to the room at the end of .text and .rsrc, and lays .rsrc out anew. The zero-filled globals are .bss,
   a section that has no raw data at all (bench/run --stub-size shows the room left in each).
   The import directory is the .idata section from its start, as in the default layout; the
   import address table is found from __IAT_start__ and __IAT_end__. .rsrc stays a section of
   its own, found by name, and so does .reloc until the image is compacted.
   Linked with --orphan-handling=error: a section that this script does not place (global
   constructors above all, which nothing would run) fails the link. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rodata)
    *(.rodata.*)
    /* The tables of the names that the stub looks up in the libraries it loads itself
       (SYSTEM_PROC_NAMES), and the names of the DLLs that it imports from: read-only data that
       the loader reads where any RVA names it. */
    *(.procnames)
    KEEP (SORT(EXCLUDE_FILE (*s[0-9][0-9][0-9][0-9][0-9].o) *)(.idata$7))
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* These zeroes mark the end of the import list.  */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    *(.data)
    *(SORT(.data$*))
    /* The names of the functions, then the import lookup tables last: cmake/compact_image.py
       lays the names end to end, gives the tables up and puts the relocation blocks in the room
       that this frees, which the section's last page holds, in place of a .reloc section with
       blocks of its own in the file. */
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$4))
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  /* The zero-filled globals: a section with no raw data, whose header fits the headers' block
     beside the other three, so that they take no room in the file. */
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(SORT(.bss$*))
    *(COMMON)
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    /* Each function's member of an import library holds four bytes in .idata$7 that only
       refer to the library's head, so that the link takes the head in; the image needs none of
       them. The library's own .idata$7 holds the DLL's name and stays. */
    *s[0-9][0-9][0-9][0-9][0-9].o(.idata$7)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.debug*)
    *(.stab*)
    *(.comment)
  }
}
