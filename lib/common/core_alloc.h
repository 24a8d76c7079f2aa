// Blocks of the logging core's allocator inside the formatting library: one
// overflow-checked zeroing allocation, blocks on cache lines of their own for
// what every worker reads, and one owning guard, so that every early return
// gives its blocks back.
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

// A block that every worker thread reads on every record (a registry's
// nodes) gets cache lines of its own: beside the blocks a worker keeps
// writing, each of those writes would take the shared line from the other
// readers' caches. One block of the core, a line larger than the object
// rounded up to whole lines; the object starts at the first line boundary
// past the core's block start, and the word before it keeps that start for
// FreeLineAligned. (The core's blocks are aligned to at least a word, so
// that word lies inside the block.)
constexpr size_t kCacheLine = 64;

inline void *AllocLineAlignedBytes(size_t size) {
    if (size > SIZE_MAX - 2 * kCacheLine) return nullptr;
    const size_t lines = (size + kCacheLine - 1) / kCacheLine * kCacheLine;
    auto *start = static_cast<unsigned char *>(orvoLogMalloc(lines + kCacheLine));
    if (start == nullptr) return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    unsigned char *object = start + (kCacheLine - address % kCacheLine);
    std::memcpy(object - sizeof start, &start, sizeof start);
    std::memset(object, 0, lines);
    return object;
}

template <typename T>
inline T *AllocLineAligned() {
    return static_cast<T *>(AllocLineAlignedBytes(sizeof(T)));
}

// A copy of text on lines of its own (null for null, or when memory ran
// out), for a key that every worker compares on every record.
inline char *LineAlignedStrdup(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(AllocLineAlignedBytes(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

// Gives back a block of AllocLineAligned (nothing for null).
inline void FreeLineAligned(void *object) {
    if (object == nullptr) return;
    unsigned char *start = nullptr;
    std::memcpy(&start, static_cast<unsigned char *>(object) - sizeof start, sizeof start);
    orvoLogFree(start);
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
