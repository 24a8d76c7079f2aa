// fuzz_line: a message built directly through the core's setters from the
// input's bytes, formatted by LogFormatMessage up to four times through one
// handle, each call under a flag word, locale, time zone, registry, context
// titles, resource folder, override and allocation failure that the input
// chooses; later calls meet the localizers, libraries and catalogs that
// earlier ones left in the registry. Every returned line must end within its
// block, a line without the text field must keep to the header's limit, a
// plain body must close the line, and once the lines, the message and the
// handle are freed the core's live blocks must be back where they were.
//
// The input is read front to back; what runs out reads as zero.
//   u32 fields: bit i sets field i of kFields in that order
//   each field set: its value (see the readers below)
//   u8 calls: 1 + calls % 4, and for each call:
//     u32 flags; u8 locale choice [text]; u8 zone choice [text]
//     u8 setup: 1 registry, 2 context titles, 4 sample catalog folder,
//               8 folder from a text, 16 override, 32 override without
//               settings, 64 a failing allocation, 128 and every one after
//     [text: the folder]; [u8: the override's settings, of kOverrides]
//     [u16 n: the nth allocation of the call fails]
// A text is u8 n and n bytes, or for n >= 0xF0 u8 m, u16 count and m bytes
// repeated count times (texts far beyond the header's 1,023 bytes).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_support.h"
#include "orvoLogFormatMsg.h"

namespace {

using namespace orvolog;

constexpr size_t kHeaderLimit = 1023;
constexpr size_t kLongTextMax = 1 << 16;
constexpr size_t kMaxLisArgs = 8;
constexpr size_t kMaxWideUnits = 64;
constexpr size_t kMaxCalls = 4;

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }

    // An integer of the next sizeof(T) bytes, least significant first.
    template <typename T>
    T raw() {
        std::make_unsigned_t<T> value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<std::make_unsigned_t<T>>(u8()) << (8 * i);
        return static_cast<T>(value);
    }

    std::string bytes(size_t count) {
        const size_t taken = count < size_ - at_ ? count : size_ - at_;
        std::string text(reinterpret_cast<const char *>(data_ + at_), taken);
        at_ += taken;
        return text;
    }

    // Any bytes, invalid UTF-8 and NULs included (a NUL ends the C text).
    std::string text() {
        const uint8_t length = u8();
        if (length < 0xF0) return bytes(length);
        const uint8_t unit = u8();
        const auto count = raw<uint16_t>();
        const std::string pattern = bytes(unit == 0 ? 1 : unit);
        std::string text;
        for (uint16_t i = 0; i < count && text.size() + pattern.size() <= kLongTextMax; ++i) text += pattern;
        return text;
    }

    // A value from table at the choice's index, else a raw value.
    template <typename T, size_t N>
    T choose(const T (&table)[N]) {
        const uint8_t choice = u8();
        return choice < N ? table[choice] : raw<T>();
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Values where the formatter's rules have edges: types without labels,
// timestamps at the calendar's ends and around the epoch, ids the registry
// knows or refuses.
constexpr int32_t kTypes[] = {0, 1, 2, 3, 4, 5, -1, 6, 7, 255, INT32_MIN, INT32_MAX};
constexpr int64_t kTimestamps[] = {
    0, -1, 1, 999, -999, -1000, -1001, 1797892800000,
    253402300799999,   // 9999-12-31 23:59:59.999
    253402300800000,   // 10000-01-01
    -62135596800000,   // 0001-01-01
    -62135596800001,   // the millisecond before
    INT64_MIN, INT64_MAX, INT64_MIN + 999, INT64_MAX - 999,
};
constexpr uint32_t kProducts[] = {fuzz::kSampleProduct, 0, 77, UINT32_MAX};
constexpr uint32_t kOriginators[] = {fuzz::kSampleOriginator, 0, fuzz::kSecondOriginator, UINT32_MAX};
constexpr int32_t kSeverities[] = {0, 1, 2, 3, 4, 5, -1, INT32_MIN, INT32_MAX};
constexpr uint32_t kContexts[] = {fuzz::kSampleContext, fuzz::kSampleContext + 1, 0};
// Audit numbers 0 to 13, the sample catalog's ids, and ids split in the
// unique message id.
constexpr uint32_t kTextIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1001, 1002,
                                 1003, 1004, 1005, 1006, 0x10000u + 1001, UINT32_MAX};
constexpr const char *kLocales[] = {nullptr, "en", "de", "fr_CA", "de_AT", "root", "", "x-bogus@calendar=hebrew"};
constexpr const char *kZones[] = {nullptr, "UTC", "Europe/Berlin", "UTC+05:30", "GMT-8", "Z",
                                  "America/St_Johns", "UTC+99", "UTC+5:30", "GMT+530"};

LIS *readLis(Input &in) {
    LIS *lis = orvoLisCreate(in.choose(kTextIds));
    if (lis == nullptr) fuzz::fail("no LIS");
    const size_t count = in.u8() % (kMaxLisArgs + 1);
    for (size_t i = 0; i < count; ++i) {
        switch (in.u8() % 8) {
        case 0: orvoLisAddInt64(lis, in.raw<int64_t>()); break;
        case 1: {
            const auto bits = in.raw<uint64_t>();  // NaNs and infinities included
            double value;
            std::memcpy(&value, &bits, sizeof value);
            orvoLisAddDouble(lis, value);
            break;
        }
        case 2: orvoLisAddUtf8String(lis, in.text().c_str()); break;
        case 3: orvoLisAddNativeString(lis, in.text().c_str()); break;
        case 4: {
            // Any 32-bit units: surrogates, values past U+10FFFF, negatives.
            std::vector<wchar_t> wide(in.u8() % (kMaxWideUnits + 1) + 1, L'\0');
            for (size_t k = 0; k + 1 < wide.size(); ++k) wide[k] = static_cast<wchar_t>(in.raw<uint32_t>());
            orvoLisAddWString(lis, wide.data());
            break;
        }
        case 5: orvoLisAddUtf8String(lis, nullptr); break;
        case 6: orvoLisAddNativeString(lis, nullptr); break;
        default: orvoLisAddWString(lis, nullptr); break;
        }
    }
    return lis;
}

// One field of the message; the order is the order of the bits.
using FieldReader = void (*)(Input &, LogMessage *);

template <typename T, int (*Set)(LogMessage *, T)>
void raw(Input &in, LogMessage *m) { Set(m, in.raw<T>()); }
template <typename T, int (*Set)(LogMessage *, T), const auto &table>
void chosen(Input &in, LogMessage *m) { Set(m, in.choose(table)); }
template <int (*Set)(LogMessage *, const char *)>
void text(Input &in, LogMessage *m) { Set(m, in.text().c_str()); }

constexpr FieldReader kFields[] = {
    chosen<int32_t, orvoLogSetMsgType, kTypes>,
    chosen<int64_t, orvoLogSetMsgTimestamp, kTimestamps>,
    chosen<uint32_t, orvoLogSetMsgProductId, kProducts>,
    chosen<uint32_t, orvoLogSetMsgOriginatorId, kOriginators>,
    raw<uint32_t, orvoLogSetMsgPid>,
    raw<uint32_t, orvoLogSetMsgTid>,
    raw<uint32_t, orvoLogSetMsgFid>,
    raw<int32_t, orvoLogSetMsgDebugLevel>,
    raw<int32_t, orvoLogSetMsgDiagLevel>,
    chosen<int32_t, orvoLogSetMsgAppAttrSeverity, kSeverities>,
    chosen<uint32_t, orvoLogSetMsgContextToken, kContexts>,
    text<orvoLogSetMsgContextAttrToken>,
    text<orvoLogSetMsgDebugAttrWho>,
    text<orvoLogSetMsgDiagAttrWho>,
    text<orvoLogSetMsgAppAttrWho>,
    text<orvoLogSetMsgText>,
    text<orvoLogSetMsgDefaultText>,
    text<orvoLogSetMsgAuditWho>,
    raw<int32_t, orvoLogSetMsgAuditOutcome>,
    [](Input &in, LogMessage *m) { orvoLogSetMsgLis(m, readLis(in)); },
};

struct MessageDeleter {
    void operator()(LogMessage *m) const { orvoLogDestroyMessage(m); }
};

// A text chosen from table, or read from the input past its end.
struct Choice {
    std::optional<std::string> read;
    const char *value = nullptr;
};

template <size_t N>
void choose(Input &in, const char *const (&table)[N], Choice *choice) {
    const uint8_t index = in.u8();
    if (index < N) {
        choice->value = table[index];
    } else {
        choice->read = in.text();
        choice->value = choice->read->c_str();
    }
}

enum Setup : uint8_t {
    kWithRegistry = 1,
    kWithTitles = 2,
    kWithSampleFolder = 4,
    kWithFolderText = 8,
    kWithOverride = 16,
    kWithEmptyOverride = 32,
    kWithFailingAllocation = 64,
    kWithFailingAllocations = 128,
};

bool endsWith(const char *line, const char *tail) {
    const size_t lineLength = std::strlen(line), tailLength = std::strlen(tail);
    return lineLength >= tailLength && std::memcmp(line + lineLength - tailLength, tail, tailLength) == 0;
}

// Settings an override may carry: the sample pair itself, a pair without
// configuration that shares the sample library, one without a library, and
// the sample library with a catalog it cannot find.
const LocalizationSettings kOverrides[] = {
    {fuzz::kSampleProduct, fuzz::kSampleOriginator, fuzz::sampleLibrary(), fuzz::kSampleCatalog,
     fuzz::sampleCatalogFolder()},
    {77, 1, fuzz::sampleLibrary(), fuzz::kSampleCatalog, fuzz::sampleCatalogFolder()},
    {77, 2, nullptr, fuzz::kSampleCatalog, nullptr},
    {fuzz::kSampleProduct, fuzz::kSecondOriginator, fuzz::sampleLibrary(), "missing", nullptr},
};

// One call of LogFormatMessage on the message, with the input's choices.
void formatCall(Input &in, const LogMessage *message, LogHandle *handle) {
    const auto flags = in.raw<uint32_t>();
    Choice locale, zone, folder;
    choose(in, kLocales, &locale);
    choose(in, kZones, &zone);
    const uint8_t setup = in.u8();
    if ((setup & kWithFolderText) != 0) {
        folder.read = in.text();
        folder.value = folder.read->c_str();
    } else if ((setup & kWithSampleFolder) != 0) {
        folder.value = fuzz::sampleCatalogFolder();
    }
    const LocalizationOverride override_{
        (setup & kWithOverride) != 0 ? &kOverrides[in.u8() % std::size(kOverrides)] : nullptr};
    const bool overridden = (setup & (kWithOverride | kWithEmptyOverride)) != 0;
    const uint16_t failingAllocation = (setup & kWithFailingAllocation) != 0 ? in.raw<uint16_t>() : 0;

    char *line = nullptr;
    // Running out of memory anywhere in the call must still give a line or
    // a status, and leak nothing.
    orvoLogTestFailAllocation(failingAllocation, (setup & kWithFailingAllocations) != 0);
    const int status = LogFormatMessage((setup & kWithRegistry) != 0 ? &handle->registry : nullptr,
                                        (setup & kWithTitles) != 0 ? &handle->contextTitles : nullptr,
                                        locale.value, zone.value, flags, folder.value, message,
                                        overridden ? &override_ : nullptr, &line);
    const bool ranOut = orvoLogTestInjectedFailures() != 0;
    orvoLogTestFailAllocation(0, 0);
    if (status == ORVOLOG_OK) {
        fuzz::checkLine(line);
        if ((flags & ORVOLOG_FMT_TEXT) == 0 && std::strlen(line) > kHeaderLimit)
            fuzz::fail("a header longer than its limit");
        const char *plain = message->text;
        // (A copy of the body that cannot be made leaves the line without it.)
        if ((flags & ORVOLOG_FMT_TEXT) != 0 && (message->lis == nullptr || message->lis->textId == 0) &&
            plain != nullptr && !ranOut && !endsWith(line, plain))
            fuzz::fail("a plain body that does not close its line");
    } else if (line != nullptr) {
        fuzz::fail("a line with a failure status");
    }
    orvoLogFree(line);
}

void formatMessage(Input &in) {
    std::unique_ptr<LogMessage, MessageDeleter> message(orvoLogCreateMessage());
    if (!message) fuzz::fail("no message");
    const auto fields = in.raw<uint32_t>();
    for (size_t i = 0; i < std::size(kFields); ++i)
        if ((fields & (1u << i)) != 0) kFields[i](in, message.get());

    fuzz::ScopedHandle handle;
    const size_t calls = 1 + in.u8() % kMaxCalls;
    for (size_t i = 0; i < calls; ++i) formatCall(in, message.get(), handle.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::setUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::runInput([&] {
        Input in(data, size);
        formatMessage(in);
    });
    return 0;
}
