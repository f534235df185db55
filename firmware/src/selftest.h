/* The node firmware's self-test: the library as configured for this image, run over the wire
 * format's test vectors and the node's own exchanges. Portable C; the board or host supplies the
 * output. */
#ifndef KIVO_FIRMWARE_SELFTEST_H
#define KIVO_FIRMWARE_SELFTEST_H

/* Writes one line of text (without its newline). */
typedef void (*SelfTestLogFn)(const char* line);

/* Runs every check once, from the library's state at load: it must be the first use of the
 * library. Logs each failure and a summary line; returns the number of failures. */
int SelfTest(SelfTestLogFn log);

#endif
