# The sample's program, main.dol. It walks the FST the apploader left at
# LOWMEM_FST, finds each file's data where the apploader put it (the WHERE
# table), and reports one line per file:
#   file <path> <size> <CRC-32 of the data, 8 hex digits>
# then a final line:
#   done: <files> files, <bytes> bytes
# or, when the FST does not hold together,
#   stopped: <why>
# and stays in a loop. Lines go out through the console's debug UART
# (EXI channel 0, device 1), which the emulator writes to its log.

	.include "memory.inc"

	.set EXI0,		0xCD006800	# EXI channel 0's registers
	.set EXI_CSR,		0x00		#   device select and clock
	.set EXI_CR,		0x0C		#   transfer control
	.set EXI_DATA,		0x10		#   immediate data
	.set EXI_SELECT_UART,	0x130		# device 1 selected, 8 MHz clock
	.set EXI_WRITE,		0x5		# an immediate write, started
	.set UART_COMMAND,	0xA0010000	# write to the UART's FIFO

	.set CHAR_CR,		0x0D
	.set CHAR_SPACE,	0x20
	.set CHAR_SLASH,	0x2F
	.set CHAR_0,		0x30
	.set CHAR_A,		0x61

	.set PATH_ROOM,		960		# bytes of path the program holds
	.set DIR_DEPTH,		64		# directories one inside another

	.macro LA reg, symbol
	lis	\reg, \symbol@ha
	addi	\reg, \reg, \symbol@l
	.endm

	# TEXT reg, "text": reg = the address of the NUL-terminated text.
	.macro TEXT reg, text
	.pushsection .data
9:	.asciz	"\text"
	.popsection
	LA	\reg, 9b
	.endm

	.text
	.globl	_start
_start:
	# Nothing here handles an interrupt, so none is taken.
	mfmsr	r3
	rlwinm	r3, r3, 0, 17, 15	# MSR[EE] = 0
	mtmsr	r3
	isync
	lis	r1, STACK_TOP@h
	addi	r1, r1, -16
	li	r0, 0
	stw	r0, 0(r1)
	bl	check_files
halt:
	b	halt

# ---------------------------------------------------------------------------
# check_files: the walk over the FST.
#   r31 FST            r30 entry count     r29 name table  r28 its length
#   r27 entry index    r26 path length     r25 directory stack top
#   r24 files          r23 bytes           r22 directory stack
#   r21 path           r20 WHERE table     r18 entry       r16 length with name
check_files:
	stwu	r1, -96(r1)
	mflr	r0
	stw	r0, 100(r1)
	stmw	r14, 24(r1)
	LA	r21, path
	LA	r22, directories
	mr	r25, r22
	lis	r20, WHERE_ADDR@h
	lis	r3, LOWMEM_FST@ha
	lwz	r31, LOWMEM_FST@l(r3)
	lwz	r28, LOWMEM_FST_SIZE@l(r3)

	LA	r3, line
	TEXT	r4, "start: FST at "
	bl	put_text
	mr	r4, r31
	bl	put_hex
	TEXT	r4, ", "
	bl	put_text
	mr	r4, r28
	bl	put_decimal
	TEXT	r4, " bytes"
	bl	put_text
	bl	send_line

	# The root: a directory whose entry count fits the FST.
	lbz	r3, 0(r31)
	cmpwi	r3, 1
	bne	bad_root
	lwz	r30, 8(r31)
	cmpwi	r30, 1
	blt	bad_root
	cmplw	r30, r28		# (so that 12 times it cannot overflow)
	bgt	bad_root
	mulli	r3, r30, 12
	cmplw	r3, r28
	bgt	bad_root
	add	r29, r31, r3
	subf	r28, r3, r28
	li	r26, 0
	li	r24, 0
	li	r23, 0
	li	r27, 1

next_entry:
	cmplw	r27, r30
	bge	walk_done
	# Leave the directories that end before this entry.
1:	cmplw	r25, r22
	ble	2f
	lwz	r3, -8(r25)
	cmplw	r27, r3
	blt	2f
	lwz	r26, -4(r25)
	addi	r25, r25, -8
	b	1b
2:	mulli	r3, r27, 12
	add	r18, r31, r3
	# Its name, after the path of its directory.
	lwz	r3, 0(r18)
	srwi	r17, r3, 24		# kind
	rlwinm	r4, r3, 0, 8, 31	# name offset
	cmplw	r4, r28
	bge	bad_name
	add	r5, r29, r4
	add	r6, r29, r28
	add	r7, r21, r26
	addi	r8, r21, PATH_ROOM
3:	cmplw	r5, r6
	bge	bad_name		# no NUL before the end of the table
	lbz	r9, 0(r5)
	cmpwi	r9, 0
	beq	4f
	cmplw	r7, r8
	bge	long_path
	stb	r9, 0(r7)
	addi	r5, r5, 1
	addi	r7, r7, 1
	b	3b
4:	subf	r16, r21, r7
	cmpw	r16, r26
	beq	bad_name		# an empty name
	cmpwi	r17, 1
	beq	directory
	cmpwi	r17, 0
	bne	bad_kind

	# A file: its line.
	lwz	r15, 8(r18)		# size
	slwi	r3, r27, 2
	lwzx	r14, r20, r3		# where its data is
	LA	r3, line
	TEXT	r4, "file "
	bl	put_text
	mr	r4, r21
	mr	r5, r16
	bl	put_bytes
	li	r4, CHAR_SPACE
	bl	put_char
	mr	r4, r15
	bl	put_decimal
	li	r4, CHAR_SPACE
	bl	put_char
	cmpwi	r15, 0
	beq	5f
	cmpwi	r14, 0
	bne	5f
	TEXT	r4, "not loaded"
	bl	put_text
	b	6f
5:	mr	r17, r3
	mr	r3, r14
	mr	r4, r15
	bl	crc32
	mr	r4, r3
	mr	r3, r17
	bl	put_hex
6:	bl	send_line
	addi	r24, r24, 1
	add	r23, r23, r15
	b	entry_done

	# A directory: its entries follow up to (not including) the index it
	# gives, which lies after it and inside the FST.
directory:
	lwz	r3, 8(r18)
	cmplw	r3, r27
	ble	bad_directory
	cmplw	r3, r30
	bgt	bad_directory
	addi	r4, r22, DIR_DEPTH * 8
	cmplw	r25, r4
	bge	too_deep
	addi	r8, r21, PATH_ROOM
	add	r7, r21, r16
	cmplw	r7, r8
	bge	long_path
	stw	r3, 0(r25)
	stw	r26, 4(r25)
	addi	r25, r25, 8
	li	r9, CHAR_SLASH
	stb	r9, 0(r7)
	addi	r26, r16, 1
entry_done:
	addi	r27, r27, 1
	b	next_entry

walk_done:
	LA	r3, line
	TEXT	r4, "done: "
	bl	put_text
	mr	r4, r24
	bl	put_decimal
	TEXT	r4, " files, "
	bl	put_text
	mr	r4, r23
	bl	put_decimal
	TEXT	r4, " bytes"
	bl	put_text
	bl	send_line
	b	check_files_return

bad_root:
	TEXT	r4, "stopped: the FST's first entry is no root directory that fits the FST"
	LA	r3, line
	bl	put_text
	bl	send_line
	b	check_files_return

bad_name:
	TEXT	r19, "names nothing in the name table"
	b	broken_entry
long_path:
	TEXT	r19, "makes a path longer than the program holds"
	b	broken_entry
bad_kind:
	TEXT	r19, "is neither a file nor a directory"
	b	broken_entry
bad_directory:
	TEXT	r19, "is a directory that does not end after itself inside the FST"
	b	broken_entry
too_deep:
	TEXT	r19, "lies deeper than the program follows"
broken_entry:
	LA	r3, line
	TEXT	r4, "stopped: FST entry "
	bl	put_text
	mr	r4, r27
	bl	put_decimal
	li	r4, CHAR_SPACE
	bl	put_char
	mr	r4, r19
	bl	put_text
	bl	send_line

check_files_return:
	lmw	r14, 24(r1)
	lwz	r0, 100(r1)
	mtlr	r0
	addi	r1, r1, 96
	blr

# ---------------------------------------------------------------------------
# crc32: r3 = the CRC-32 (the zip one: reflected, polynomial 0xEDB88320) of
# the r4 bytes at r3.
crc32:
	li	r5, -1
	lis	r6, 0xEDB8
	ori	r6, r6, 0x8320
	cmpwi	r4, 0
	beq	3f
	mtctr	r4
1:	lbz	r7, 0(r3)
	addi	r3, r3, 1
	xor	r5, r5, r7
	li	r8, 8
2:	andi.	r9, r5, 1
	srwi	r5, r5, 1
	beq	4f
	xor	r5, r5, r6
4:	addi	r8, r8, -1
	cmpwi	r8, 0
	bne	2b
	bdnz	1b
3:	not	r3, r5
	blr

# ---------------------------------------------------------------------------
# The line being written: each put_* takes in r3 where the line goes on and
# returns there where it now ends.

put_char:				# r4: the byte
	stb	r4, 0(r3)
	addi	r3, r3, 1
	blr

put_text:				# r4: NUL-terminated text
1:	lbz	r5, 0(r4)
	cmpwi	r5, 0
	beqlr
	stb	r5, 0(r3)
	addi	r3, r3, 1
	addi	r4, r4, 1
	b	1b

put_bytes:				# r4: bytes, r5: how many
	cmpwi	r5, 0
	beqlr
	mtctr	r5
1:	lbz	r6, 0(r4)
	stb	r6, 0(r3)
	addi	r3, r3, 1
	addi	r4, r4, 1
	bdnz	1b
	blr

put_decimal:				# r4: an unsigned number
	LA	r7, digits_end
	li	r6, 10
1:	divwu	r8, r4, r6
	mullw	r9, r8, r6
	subf	r9, r9, r4
	addi	r9, r9, CHAR_0
	stbu	r9, -1(r7)
	mr	r4, r8
	cmpwi	r4, 0
	bne	1b
	LA	r8, digits_end
2:	lbz	r9, 0(r7)
	stb	r9, 0(r3)
	addi	r3, r3, 1
	addi	r7, r7, 1
	cmplw	r7, r8
	blt	2b
	blr

put_hex:				# r4: a word, as 8 hex digits
	li	r5, 8
	mtctr	r5
1:	rotlwi	r4, r4, 4
	andi.	r6, r4, 0xF
	cmpwi	r6, 10
	blt	2f
	addi	r6, r6, CHAR_A - 10 - CHAR_0
2:	addi	r6, r6, CHAR_0
	stb	r6, 0(r3)
	addi	r3, r3, 1
	bdnz	1b
	blr

# send_line: ends the line at r3 with a carriage return (which makes the
# UART's reader take it as a line) and sends it.
send_line:
	li	r4, CHAR_CR
	stb	r4, 0(r3)
	addi	r3, r3, 1
	LA	r4, line
	subf	r4, r4, r3		# its length
	LA	r3, line
	# fall through

# uart_write: the r4 bytes at r3 (at least one) to the UART: device 1 of
# EXI channel 0 selected, the UART's command, the bytes four at a time in
# immediate transfers, then the device let go.
uart_write:
	lis	r5, EXI0@h
	ori	r5, r5, EXI0@l
	li	r6, EXI_SELECT_UART
	stw	r6, EXI_CSR(r5)
	sync
	lis	r6, UART_COMMAND@h
	li	r7, 4
1:	stw	r6, EXI_DATA(r5)
	addi	r8, r7, -1		# transfer length - 1
	slwi	r8, r8, 4
	ori	r8, r8, EXI_WRITE
	stw	r8, EXI_CR(r5)
	sync
2:	lwz	r8, EXI_CR(r5)
	andi.	r8, r8, 1		# until the transfer is done
	bne	2b
	cmpwi	r4, 0
	beq	4f
	# The next (up to) four bytes, the first in the top byte of the word.
	li	r7, 0
	li	r6, 0
3:	lbz	r8, 0(r3)
	addi	r3, r3, 1
	addi	r4, r4, -1
	rlwimi	r6, r8, 0, 24, 31
	addi	r7, r7, 1
	cmpwi	r7, 4
	beq	1b
	slwi	r6, r6, 8
	cmpwi	r4, 0
	bne	3b
	# Fewer than four: move them to the top.
	subfic	r8, r7, 3
	slwi	r8, r8, 3
	slw	r6, r6, r8
	b	1b
4:	li	r6, 0
	stw	r6, EXI_CSR(r5)
	sync
	blr

# ---------------------------------------------------------------------------
	.bss
	.balign	32
path:		.space	PATH_ROOM + 64
line:		.space	PATH_ROOM + 64
directories:	.space	DIR_DEPTH * 8		# (end index, path length before it)
digits:		.space	12
digits_end:
