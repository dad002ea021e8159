# The sample's apploader. The console's boot code loads it to 0x81200000
# and calls its entry, which hands back three functions:
#   init(report)          report: a printf-like function of the boot code's
#   main(&addr, &len, &offset) -> 1 when it asks for a read, 0 when done
#   close() -> the program's entry point
# The boot code calls main again and again, each time reading the length it
# asked for from the partition's data offset (in 4-byte units, as every
# offset in a Wii partition is stored) to the address it gave.
#
# main asks for, in turn: boot.bin's layout fields, main.dol's header, each
# of main.dol's sections, the FST, then every file's data as the FST gives
# it (into FILES_BASE.., noting each address in the WHERE table for the
# program). Anything that does not add up is reported and stops the boot:
# close then returns a loop here instead of the program.
#
# Lengths are the exact byte counts: the emulator reads any length, where a
# console's drive would want multiples of 32 bytes.

	.include "memory.inc"

	.set BOOT_FIELDS_AT,	0x420 >> 2	# main.dol offset, FST offset, FST size (all / 4)
	.set DOL_SECTIONS,	18		# 7 text, 11 data
	.set DOL_TEXTS,		7
	.set DOL_ADDRESSES,	0x48
	.set DOL_SIZES,		0x90
	.set DOL_ENTRY,		0xE0

	# What main does next.
	.set ASK_BOOT_FIELDS,	0
	.set ASK_DOL_HEADER,	1
	.set ASK_SECTIONS,	2
	.set ASK_FILES,		3
	.set FINISHED,		4

	.macro LA reg, symbol
	lis	\reg, \symbol@ha
	addi	\reg, \reg, \symbol@l
	.endm

	# REPORT "format": calls the boot code's report function with r4.. as
	# set by the caller; uses r0, r3 and the volatile registers.
	.macro REPORT text
	.pushsection .rodata
9:	.asciz	"\text"
	.popsection
	LA	r3, 9b
	bl	report
	.endm

	.text
	.globl	_start
_start:
	LA	r6, init
	stw	r6, 0(r3)
	LA	r6, main
	stw	r6, 0(r4)
	LA	r6, close
	stw	r6, 0(r5)
	blr

init:
	LA	r4, report_function
	stw	r3, 0(r4)
	blr

# report: calls the boot code's report function (format in r3, values in
# r4..r10).
report:
	LA	r12, report_function
	lwz	r12, 0(r12)
	mtctr	r12
	bctr

# ---------------------------------------------------------------------------
main:
	stwu	r1, -48(r1)
	mflr	r0
	stw	r0, 52(r1)
	stmw	r26, 24(r1)
	mr	r26, r3			# where the read's address goes
	mr	r27, r4			#   its length
	mr	r28, r5			#   its disc offset
	LA	r31, boot_fields
	LA	r30, dol_header
	LA	r29, state

	lwz	r3, 0(r29)
	cmpwi	r3, ASK_BOOT_FIELDS
	beq	ask_boot_fields
	cmpwi	r3, ASK_DOL_HEADER
	beq	ask_dol_header
	cmpwi	r3, ASK_SECTIONS
	beq	ask_sections
	cmpwi	r3, ASK_FILES
	beq	ask_files
	b	finished

# ask: r3 = address, r4 = length, r5 = disc offset / 4; main returns 1.
ask:
	stw	r3, 0(r26)
	stw	r4, 0(r27)
	stw	r5, 0(r28)
	li	r3, 1
	b	main_return

# fail: the message is reported; close will not start the program.
fail:
	li	r3, 1
	stw	r3, failed - state(r29)
finished:
	li	r3, FINISHED
	stw	r3, 0(r29)
	li	r3, 0
main_return:
	lmw	r26, 24(r1)
	lwz	r0, 52(r1)
	mtlr	r0
	addi	r1, r1, 48
	blr

ask_boot_fields:
	li	r3, ASK_DOL_HEADER
	stw	r3, 0(r29)
	mr	r3, r31
	li	r4, 0x20
	li	r5, BOOT_FIELDS_AT
	b	ask

ask_dol_header:
	lwz	r4, 0(r31)
	lwz	r5, 4(r31)
	lwz	r6, 8(r31)
	slwi	r6, r6, 2
	REPORT	"apploader: boot.bin gives main.dol at 4 x %#x, the FST at 4 x %#x, %u bytes"
	li	r3, ASK_SECTIONS
	stw	r3, 0(r29)
	mr	r3, r30
	li	r4, 0x100
	lwz	r5, 0(r31)
	b	ask

# The next section of main.dol with a size, from section_index on; then
# the entry point is checked and the FST asked for.
ask_sections:
	lwz	r7, section_index - state(r29)
1:	cmpwi	r7, DOL_SECTIONS
	bge	sections_done
	slwi	r8, r7, 2
	addi	r9, r8, DOL_SIZES
	lwzx	r4, r30, r9		# size
	addi	r7, r7, 1
	cmpwi	r4, 0
	beq	1b
	stw	r7, section_index - state(r29)
	addi	r9, r8, DOL_ADDRESSES
	lwzx	r3, r30, r9		# address
	lwzx	r5, r30, r8		# offset in main.dol
	# The section must lie inside the program's place and start on a
	# 4-byte boundary of the disc.
	lis	r10, PROGRAM_BASE@h
	ori	r10, r10, PROGRAM_BASE@l
	cmplw	r3, r10
	blt	bad_section
	lis	r10, PROGRAM_END@h
	ori	r10, r10, PROGRAM_END@l
	cmplw	r3, r10
	bge	bad_section
	subf	r10, r3, r10		# room left from the address on
	cmplw	r4, r10
	bgt	bad_section
	andi.	r10, r5, 3
	bne	bad_section
	srwi	r5, r5, 2
	lwz	r10, 0(r31)
	add	r5, r5, r10
	b	ask
bad_section:
	mr	r6, r3
	mr	r5, r4
	addi	r4, r7, -1
	lis	r7, PROGRAM_BASE@h
	ori	r7, r7, PROGRAM_BASE@l
	lis	r8, PROGRAM_END@h
	ori	r8, r8, PROGRAM_END@l
	REPORT	"apploader: main.dol's section %u (%#x bytes at %08x) does not fit %08x..%08x"
	b	fail

sections_done:
	lwz	r4, DOL_ENTRY(r30)
	lis	r10, PROGRAM_BASE@h
	ori	r10, r10, PROGRAM_BASE@l
	cmplw	r4, r10
	blt	bad_entry
	lis	r10, PROGRAM_END@h
	ori	r10, r10, PROGRAM_END@l
	cmplw	r4, r10
	bge	bad_entry

	# The FST, where the program will look for it.
	lwz	r4, 8(r31)
	slwi	r4, r4, 2
	cmpwi	r4, 12
	blt	bad_fst_size
	lis	r10, FST_LIMIT@h
	cmplw	r4, r10
	bgt	bad_fst_size
	lis	r3, FST_ADDR@h
	lis	r10, LOWMEM_FST@ha
	stw	r3, LOWMEM_FST@l(r10)
	stw	r4, LOWMEM_FST_SIZE@l(r10)
	li	r5, ASK_FILES
	stw	r5, 0(r29)
	lwz	r5, 4(r31)
	b	ask
bad_entry:
	REPORT	"apploader: main.dol's entry point %08x lies outside its place"
	b	fail
bad_fst_size:
	REPORT	"apploader: an FST of %u bytes: the sample takes 12 bytes to 1 MiB"
	b	fail

# The FST is in memory. On the first call its root is checked and the WHERE
# table cleared; then each call asks for the next file with data.
ask_files:
	lis	r11, FST_ADDR@h
	lis	r12, WHERE_ADDR@h
	lwz	r7, entry_index - state(r29)
	cmpwi	r7, 0
	bne	next_file
	lbz	r3, 0(r11)		# the root: a directory
	cmpwi	r3, 1
	bne	bad_root
	lwz	r4, 8(r11)		# entry count, all 12 bytes each in the FST
	cmpwi	r4, 1
	blt	bad_root
	lis	r10, LOWMEM_FST_SIZE@ha
	lwz	r10, LOWMEM_FST_SIZE@l(r10)
	cmplw	r4, r10			# (so that 12 times it cannot overflow)
	bgt	bad_root
	mulli	r5, r4, 12
	cmplw	r5, r10
	bgt	bad_root
	mtctr	r4
	li	r3, 0
	mr	r5, r12
1:	stw	r3, 0(r5)
	addi	r5, r5, 4
	bdnz	1b
	lis	r3, FILES_BASE@h
	stw	r3, cursor - state(r29)
	li	r7, 1

next_file:
	lwz	r8, 8(r11)		# entry count
1:	cmplw	r7, r8
	bge	files_done
	mulli	r9, r7, 12
	add	r9, r11, r9
	addi	r7, r7, 1
	lbz	r3, 0(r9)
	cmpwi	r3, 0			# a file?
	bne	1b
	lwz	r4, 8(r9)		# its size
	cmpwi	r4, 0
	beq	1b
	lwz	r3, cursor - state(r29)
	lis	r10, FILES_END@h
	subf	r10, r3, r10		# room left
	cmplw	r4, r10
	bgt	no_room
	stw	r7, entry_index - state(r29)
	slwi	r10, r7, 2		# WHERE[index] = address (index = r7 - 1)
	add	r10, r12, r10
	stw	r3, -4(r10)
	addi	r10, r4, 31		# the next file on the next 32-byte boundary
	rlwinm	r10, r10, 0, 0, 26
	add	r10, r3, r10
	stw	r10, cursor - state(r29)
	lwz	r10, files_loaded - state(r29)
	addi	r10, r10, 1
	stw	r10, files_loaded - state(r29)
	lwz	r10, bytes_loaded - state(r29)
	add	r10, r10, r4
	stw	r10, bytes_loaded - state(r29)
	lwz	r5, 4(r9)		# its offset / 4
	b	ask

files_done:
	lwz	r4, files_loaded - state(r29)
	lwz	r5, bytes_loaded - state(r29)
	REPORT	"apploader: main.dol, the FST and %u files (%u bytes) loaded"
	b	finished
no_room:
	mr	r5, r4
	addi	r4, r7, -1
	REPORT	"apploader: no room for FST entry %u (%u bytes) and the files after it"
	b	finished
bad_root:
	REPORT	"apploader: the FST's first entry is no root directory that fits the FST"
	b	fail

# ---------------------------------------------------------------------------
# close: the program's entry point, its text sections written back from the
# data cache and dropped from the instruction cache first; or, when the boot
# failed, a loop that stops here.
close:
	stwu	r1, -16(r1)
	mflr	r0
	stw	r0, 20(r1)
	LA	r9, failed
	lwz	r9, 0(r9)
	cmpwi	r9, 0
	bne	close_failed
	LA	r8, dol_header
	li	r7, 0
1:	slwi	r9, r7, 2
	addi	r10, r9, DOL_SIZES
	lwzx	r4, r8, r10
	cmpwi	r4, 0
	beq	3f
	addi	r10, r9, DOL_ADDRESSES
	lwzx	r3, r8, r10
	add	r4, r3, r4		# end
	rlwinm	r3, r3, 0, 0, 26	# from its first 32-byte line
2:	cmplw	r3, r4
	bge	3f
	dcbst	0, r3
	sync
	icbi	0, r3
	addi	r3, r3, 32
	b	2b
3:	addi	r7, r7, 1
	cmpwi	r7, DOL_TEXTS
	blt	1b
	isync
	lwz	r4, DOL_ENTRY(r8)
	REPORT	"apploader: starting main.dol at %08x"
	LA	r3, dol_header
	lwz	r3, DOL_ENTRY(r3)
	b	close_return
close_failed:
	REPORT	"apploader: the boot stops here"
	LA	r3, stopped
close_return:
	lwz	r0, 20(r1)
	mtlr	r0
	addi	r1, r1, 16
	blr

stopped:
	b	stopped

# ---------------------------------------------------------------------------
	.data
state:		.long	ASK_BOOT_FIELDS
failed:		.long	0
section_index:	.long	0
entry_index:	.long	0	# 0 until the FST has been checked
cursor:		.long	0	# where the next file's data goes
files_loaded:	.long	0
bytes_loaded:	.long	0
report_function: .long	0
	.balign	32
boot_fields:	.space	0x20
dol_header:	.space	0x100
