/* Sections of every board's image; the board's script gives MEMORY (FLASH, RAM) and includes
 * this. The vector table comes first in flash; the stack takes the top of RAM, below _estack. */
ENTRY(Reset_Handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.isr_vector))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    /* The image runs no constructors: the start-up code neither has nor calls any. Every state
     * of the library and the node is constant-initialised, and the link fails if anything
     * needs a constructor after all. */
    .init_array (NOLOAD) : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) } > FLASH
    ASSERT(SIZEOF(.init_array) == 0, "a constructor would never run: this image has no .init_array")

    .data :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM

    _estack = ORIGIN(RAM) + LENGTH(RAM);
    /* newlib-nano's heap would start here; the firmware allocates nothing. */
    end = _ebss;
    ASSERT(_ebss + STACK_RESERVE <= _estack, "RAM left for the stack is below STACK_RESERVE")

    /DISCARD/ : { *(.fini_array*) *(.preinit_array*) }
}
