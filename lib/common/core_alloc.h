// Blocks of the logging core's allocator inside the formatting library: one
// overflow-checked zeroing allocation and one owning guard, so that every
// early return gives its blocks back.
#ifndef ORVOLOG_CORE_ALLOC_H
#define ORVOLOG_CORE_ALLOC_H

#include <cstdint>
#include <cstring>

#include "orvoLogCore.h"

namespace orvolog {

// count * size zeroed bytes from the core, or null (also on overflow).
inline void *AllocZeroed(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void *block = orvoLogMalloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}

template <typename T>
inline T *AllocZeroedArray(size_t count) {
    return static_cast<T *>(AllocZeroed(count, sizeof(T)));
}

// Owns one block of the core's allocator until release() hands it on.
template <typename T>
class CoreBlock {
public:
    CoreBlock() = default;
    explicit CoreBlock(T *block) : block_(block) {}
    CoreBlock(const CoreBlock &) = delete;
    CoreBlock &operator=(const CoreBlock &) = delete;
    ~CoreBlock() { orvoLogFree(block_); }

    T *get() const { return block_; }
    T **out() { reset(); return &block_; }  // for a call that fills an out place
    void reset(T *block = nullptr) { orvoLogFree(block_); block_ = block; }
    T *release() { T *block = block_; block_ = nullptr; return block; }
    explicit operator bool() const { return block_ != nullptr; }

private:
    T *block_ = nullptr;
};

using CoreText = CoreBlock<char>;

}  // namespace orvolog

#endif  // ORVOLOG_CORE_ALLOC_H
