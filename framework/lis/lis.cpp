// The LIS library: a text id and a list of typed arguments, built by hosts
// and read through an iterator that is one pointer-sized word.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "orvoLis.h"

// An argument and its text are one piece: the text follows the argument.
struct LisArg {
    int32_t kind;
    uint32_t size;  // of the piece, text and all, rounded up to the alignment of the next
    union {
        int64_t integer;
        double real;
    };
    char *text;       // UTF-8 and native kinds
    wchar_t *wtext;   // wide kind
    LisArg *next;
};
static_assert(sizeof(LisArg) % alignof(wchar_t) == 0, "a wide text right after its argument is aligned");

namespace {

// The LIS library keeps its own blocks: it sits below the logging core.
void *allocate(size_t size) { return std::malloc(size); }
void release(void *block) { std::free(block); }

constexpr int kNone = 1;
constexpr int kInvalidArg = 3;
constexpr int kNoMemory = 4;

const LisArg *current(const LisArgIterator *it) {
    return it == nullptr ? nullptr : reinterpret_cast<const LisArg *>(*it);
}

// A LIS and room for its first arguments, so that a LIS of a few short
// arguments is one block. The arguments take the room in turn; the first
// that does not fit, and every one after it, is a block of its own.
constexpr size_t kArgRoom = 192;
struct LisBlock {
    LIS lis;
    alignas(LisArg) unsigned char room[kArgRoom];
};

LisBlock *blockOf(LIS *lis) { return reinterpret_cast<LisBlock *>(lis); }

bool inRoom(LIS *lis, const LisArg *arg) {
    const unsigned char *room = blockOf(lis)->room, *at = reinterpret_cast<const unsigned char *>(arg);
    return at >= room && at < room + kArgRoom;
}

// Room for an argument of size bytes in the LIS's block, or null.
void *takeRoom(LIS *lis, size_t size) {
    if (lis->last != nullptr && !inRoom(lis, lis->last)) return nullptr;  // the room ran out before
    const size_t used = lis->last == nullptr ? 0
                                              : static_cast<size_t>(reinterpret_cast<unsigned char *>(lis->last) -
                                                                    blockOf(lis)->room) + lis->last->size;
    return size <= kArgRoom - used ? blockOf(lis)->room + used : nullptr;
}

// An argument with room for textSize bytes of text after it.
LisArg *newArg(LIS *lis, int32_t kind, size_t textSize = 0) {
    const size_t size = (sizeof(LisArg) + textSize + alignof(LisArg) - 1) / alignof(LisArg) * alignof(LisArg);
    if (size < textSize || size > UINT32_MAX) return nullptr;
    void *place = takeRoom(lis, size);
    auto *arg = static_cast<LisArg *>(place != nullptr ? place : allocate(size));
    if (arg != nullptr) {
        std::memset(arg, 0, sizeof *arg);
        arg->kind = kind;
        arg->size = static_cast<uint32_t>(size);
    }
    return arg;
}

void append(LIS *lis, LisArg *arg) {
    if (lis->last != nullptr) lis->last->next = arg;
    else lis->first = arg;
    lis->last = arg;
    ++lis->argCount;
}

int addText(LIS *lis, int32_t kind, const char *text) {
    if (lis == nullptr) return kInvalidArg;
    const size_t size = text != nullptr ? std::strlen(text) + 1 : 0;
    LisArg *arg = newArg(lis, kind, size);
    if (arg == nullptr) return kNoMemory;
    if (text != nullptr) arg->text = static_cast<char *>(std::memcpy(arg + 1, text, size));
    append(lis, arg);
    return 0;
}

int readText(const LisArgIterator *it, int32_t kind, const char **text) {
    const LisArg *arg = current(it);
    if (arg == nullptr || text == nullptr) return kInvalidArg;
    if (arg->kind != kind || arg->text == nullptr) return kNone;
    *text = arg->text;
    return 0;
}

}  // namespace

extern "C" {

LIS *orvoLisCreate(uint32_t textId) {
    auto *block = static_cast<LisBlock *>(allocate(sizeof(LisBlock)));
    LIS *lis = block != nullptr ? &block->lis : nullptr;
    if (lis != nullptr) {
        std::memset(lis, 0, sizeof *lis);
        lis->textId = textId;
    }
    return lis;
}

void orvoLisDestroy(LIS *lis) {
    if (lis == nullptr) return;
    for (LisArg *arg = lis->first; arg != nullptr;) {
        LisArg *next = arg->next;
        if (!inRoom(lis, arg)) release(arg);
        arg = next;
    }
    release(lis);
}

int orvoLisAddUtf8String(LIS *lis, const char *text) { return addText(lis, ORVOLIS_ARG_UTF8, text); }

int orvoLisAddNativeString(LIS *lis, const char *text) { return addText(lis, ORVOLIS_ARG_NATIVE, text); }

int orvoLisAddWString(LIS *lis, const wchar_t *text) {
    if (lis == nullptr) return kInvalidArg;
    const size_t size = text != nullptr ? (std::wcslen(text) + 1) * sizeof(wchar_t) : 0;
    LisArg *arg = newArg(lis, ORVOLIS_ARG_WSTRING, size);
    if (arg == nullptr) return kNoMemory;
    if (text != nullptr) arg->wtext = static_cast<wchar_t *>(std::memcpy(arg + 1, text, size));
    append(lis, arg);
    return 0;
}

int orvoLisAddInt64(LIS *lis, int64_t value) {
    if (lis == nullptr) return kInvalidArg;
    LisArg *arg = newArg(lis, ORVOLIS_ARG_INT64);
    if (arg == nullptr) return kNoMemory;
    arg->integer = value;
    append(lis, arg);
    return 0;
}

int orvoLisAddDouble(LIS *lis, double value) {
    if (lis == nullptr) return kInvalidArg;
    LisArg *arg = newArg(lis, ORVOLIS_ARG_DOUBLE);
    if (arg == nullptr) return kNoMemory;
    arg->real = value;
    append(lis, arg);
    return 0;
}

int orvoLisGetTextId(const LIS *lis, uint32_t *textId) {
    if (lis == nullptr || textId == nullptr) return kInvalidArg;
    *textId = lis->textId;
    return 0;
}

int orvoLisGetArgsBegin(const LIS *lis, LisArgIterator *it) {
    if (lis == nullptr || it == nullptr) return kInvalidArg;
    if (lis->first == nullptr) return kNone;
    *it = reinterpret_cast<LisArgIterator>(lis->first);
    return 0;
}

int orvoLisGetNextArg(LisArgIterator *it) {
    const LisArg *arg = current(it);
    if (arg == nullptr) return kInvalidArg;
    if (arg->next == nullptr) return kNone;
    *it = reinterpret_cast<LisArgIterator>(arg->next);
    return 0;
}

int orvoLisGetArgTypeId(const LisArgIterator *it, int32_t *kind) {
    const LisArg *arg = current(it);
    if (arg == nullptr || kind == nullptr) return kInvalidArg;
    *kind = arg->kind;
    return 0;
}

int orvoLisGetArg_utf8string(const LisArgIterator *it, const char **text) {
    return readText(it, ORVOLIS_ARG_UTF8, text);
}

int orvoLisGetArg_nativeString(const LisArgIterator *it, const char **text) {
    return readText(it, ORVOLIS_ARG_NATIVE, text);
}

int orvoLisGetArg_wstring(const LisArgIterator *it, const wchar_t **text) {
    const LisArg *arg = current(it);
    if (arg == nullptr || text == nullptr) return kInvalidArg;
    if (arg->kind != ORVOLIS_ARG_WSTRING || arg->wtext == nullptr) return kNone;
    *text = arg->wtext;
    return 0;
}

int orvoLisGetArg_int64(const LisArgIterator *it, int64_t *value) {
    const LisArg *arg = current(it);
    if (arg == nullptr || value == nullptr) return kInvalidArg;
    if (arg->kind != ORVOLIS_ARG_INT64) return kNone;
    *value = arg->integer;
    return 0;
}

int orvoLisGetArg_double(const LisArgIterator *it, double *value) {
    const LisArg *arg = current(it);
    if (arg == nullptr || value == nullptr) return kInvalidArg;
    if (arg->kind != ORVOLIS_ARG_DOUBLE) return kNone;
    *value = arg->real;
    return 0;
}

}  // extern "C"
