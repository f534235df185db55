/* ARM MPS2 AN385 (Cortex-M3) as qemu emulates it: code in SSRAM1 from 0, data in SSRAM2/3. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}
STACK_RESERVE = 4K;
INCLUDE sections.ld
