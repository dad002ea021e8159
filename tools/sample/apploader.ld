/* The apploader: one piece (code, texts, variables) where the console's
   boot code loads it. */
OUTPUT_FORMAT("elf32-powerpc")
ENTRY(_start)
SECTIONS
{
  . = 0x81200000;
  .text : { *(.text) *(.rodata) *(.data) *(.bss) . = ALIGN(32); }
  /DISCARD/ : { *(*) }
}
