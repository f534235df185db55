/* memcpy and memset for the images, byte by byte: newlib-nano's word-at-a-time forms take
 * several times the flash, and the node only ever copies records of a few dozen bytes. Kept from
 * being turned back into calls to themselves. */
#include <stddef.h>

#define PLAIN_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))

PLAIN_LOOP void* memcpy(void* to, const void* from, size_t n) {
    unsigned char* d = to;
    const unsigned char* s = from;
    while (n-- > 0)
        *d++ = *s++;
    return to;
}

PLAIN_LOOP void* memset(void* to, int value, size_t n) {
    unsigned char* d = to;
    while (n-- > 0)
        *d++ = (unsigned char)value;
    return to;
}
