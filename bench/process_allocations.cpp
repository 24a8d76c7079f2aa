// The bench process's own malloc, calloc, realloc and aligned forms: each
// forwards to glibc's implementation (exported as __libc_malloc and so on)
// and counts the call, so that a line's allocations include those the
// plug-in, ICU and the C++ runtime make next to the core's allocator.
#include "process_allocations.h"

#include <cerrno>
#include <cstddef>

#if defined(__GLIBC__)

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

namespace {
// Each thread's own count: a shared atomic counter would add a locked
// instruction to every malloc and slow down the lines it measures. The
// lines are made on the thread that reads the count.
thread_local long tAllocations = 0;
void *counted(void *block) noexcept {
    ++tAllocations;
    return block;
}
}  // namespace

extern "C" {
void *malloc(size_t size) noexcept { return counted(__libc_malloc(size)); }
void *calloc(size_t count, size_t size) noexcept { return counted(__libc_calloc(count, size)); }
void *realloc(void *block, size_t size) noexcept { return counted(__libc_realloc(block, size)); }
void free(void *block) noexcept { __libc_free(block); }
void *memalign(size_t alignment, size_t size) noexcept { return counted(__libc_memalign(alignment, size)); }
void *aligned_alloc(size_t alignment, size_t size) noexcept { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *block = counted(__libc_memalign(alignment, size));
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}
}

long processAllocations() { return tAllocations; }

#else

long processAllocations() { return -1; }

#endif
