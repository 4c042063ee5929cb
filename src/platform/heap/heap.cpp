/*
 * Has glibc's malloc_trim release free heap memory, with no extra padding kept.
 */
#include "platform/heap/heap.h"

#include <malloc.h>

namespace platform {

void returnFreedMemory() { (void)malloc_trim(0); }

}  // namespace platform
