// rigsh's memory and processor-register commands, the scope trigger, the pin
// exerciser front end and the FPGA image converters: the handlers of their
// main-table rows, and the trigger routine other commands use.
#pragma once

// Byte 5 of the FPGA window: 0x80 for a non-zero value, 0x00 for zero, as one
// byte write.  Does nothing when the window is not mapped or is shorter than
// 6 bytes.
void trigger(int value);

// peek and immrr: size (b, w, s), offset [, count]; poke and immrw: size,
// offset, value.  peek and poke work on peek_window, immrr and immrw on the
// processor's register block.
int sys_peek(int argc, char **argv);
int sys_poke(int argc, char **argv);
int sys_immrr(int argc, char **argv);
int sys_immrw(int argc, char **argv);

int sys_trigger(int argc, char **argv);
int sys_pec(int argc, char **argv);

// bit2mcs and bit2hex: input.bit output.
int sys_bit2mcs(int argc, char **argv);
int sys_bit2hex(int argc, char **argv);
// mcs2bin and mcs2hex: input.mcs output.
int sys_mcs2bin(int argc, char **argv);
int sys_mcs2hex(int argc, char **argv);
