/* main.dol: its code (a text section), its texts (a data section) and its
   buffers (the bss), each on a 32-byte boundary. */
OUTPUT_FORMAT("elf32-powerpc")
ENTRY(_start)
SECTIONS
{
  . = 0x80004000;
  .text : { *(.text) . = ALIGN(32); }
  .data : { *(.data) *(.rodata) . = ALIGN(32); }
  .bss : { *(.bss) . = ALIGN(32); }
  /DISCARD/ : { *(*) }
}
