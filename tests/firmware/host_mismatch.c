/* Compiled with one library configuration and linked with another: must not link. */
#include <kivo/kivo.h>

int main(void) {
    TXDataRecord tx = {0};
    return SendData(&tx) == -1 ? 0 : 1;
}
