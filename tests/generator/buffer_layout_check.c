/* The layout header compiles as C, as the hook routines include it. */
#include "tgbuflayout.h"

uint32_t tgbufLayoutCheckFromC(void) {
    return TGBUF_HEADER_SIZE + TGBUF_THREAD_DATA_SIZE + TGBUF_CALL_STACK_ENTRY_SIZE + TGBUF_MAX_LENGTH_OF_EVENT;
}
