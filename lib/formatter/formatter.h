// Record formatting: the line formatter and the localized fields and body it
// delegates. Everything here runs inside one call of LogFormatMessage.
#ifndef ORVOLOG_FORMATTER_H
#define ORVOLOG_FORMATTER_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/core_alloc.h"
#include "orvoLogCore.h"

struct LocalizerNode;

namespace orvolog {

// The header of a line is built in a buffer of this size; with its NUL it
// never passes it, and a field that does not fit is cut.
inline constexpr size_t kHeaderCapacity = 1024;

// The header being built: its text and length, at most kHeaderCapacity - 1
// bytes, written through a HeaderRun. Nothing is zero-filled and nothing
// allocated.
class HeaderText {
public:
    const char *data() const { return text_; }
    size_t length() const { return length_; }

private:
    friend class HeaderRun;
    alignas(64) char text_[kHeaderCapacity];
    size_t length_ = 0;
};

// Appends to a header. Each append adds what still fits and cuts the rest,
// as a bounded printf-style append into the whole buffer would. The run keeps
// the text's end in a local (a register) rather than reloading it from the
// header after every byte it writes, and the header learns its new length
// when the run ends: a field's appends are one run.
class HeaderRun {
public:
    explicit HeaderRun(HeaderText &header) : header_(header), at_(header.text_ + header.length_) {}
    ~HeaderRun() { header_.length_ = static_cast<size_t>(at_ - header_.text_); }
    HeaderRun(const HeaderRun &) = delete;
    HeaderRun &operator=(const HeaderRun &) = delete;

    void append(const char *text, size_t length) {
        const size_t room = static_cast<size_t>(end() - at_);
        const size_t taken = length < room ? length : room;
        CopyPiece(at_, text, taken);
        at_ += taken;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void append(char c) {
        if (at_ != end()) *at_++ = c;
    }
    // Straight into the text while the digits fit; where they would pass
    // the end, through a scratch, so that they are cut as any other piece.
    template <typename Integer>
    void appendNumber(Integer value) {
        const std::to_chars_result written = std::to_chars(at_, end(), value);
        if (written.ec == std::errc()) {
            at_ = written.ptr;
            return;
        }
        char digits[24];
        const std::to_chars_result cut = std::to_chars(digits, digits + sizeof digits, value);
        append(digits, static_cast<size_t>(cut.ptr - digits));
    }
    // "[text] "
    void appendBracketed(std::string_view text) {
        append('[');
        append(text);
        append("] ");
    }

private:
    char *end() const { return header_.text_ + kHeaderCapacity - 1; }

    // Most pieces are a few bytes (a label, a name, digits): copied here as
    // two overlapping words rather than through a call of the C library's
    // copy, which costs more than such a piece.
    static void CopyPiece(char *to, const char *from, size_t length) {
        if (length >= 8 && length <= 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + length - 8, from + length - 8, 8);
        } else if (length >= 4 && length < 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + length - 4, from + length - 4, 4);
        } else if (length < 4) {
            for (size_t i = 0; i < length; ++i) to[i] = from[i];
        } else {
            std::memcpy(to, from, length);
        }
    }

    HeaderText &header_;
    char *at_;
};

// The body of a line: up to four pieces that go into the line one after the
// other, and what is given back once they are there (a block of the core's
// allocator, a text of a localization library).
class LineBody {
public:
    LineBody() = default;
    LineBody(const LineBody &) = delete;
    LineBody &operator=(const LineBody &) = delete;
    ~LineBody();

    void add(std::string_view piece) {
        if (count_ < kMaxPieces) pieces_[count_++] = piece;
    }
    // A block that the pieces point into, freed with the body.
    void own(char *block) { owned_.reset(block); }
    // A localization library's text that the pieces point into, handed back
    // to the localizer's library with the body.
    void handBack(LocalizerNode *localizer, char *text) {
        localizer_ = localizer;
        libraryText_ = text;
    }
    size_t length() const {
        size_t total = 0;
        for (size_t i = 0; i < count_; ++i) total += pieces_[i].size();
        return total;
    }
    // Copies the pieces to out, which has room for length() bytes.
    void copyTo(char *out) const {
        for (size_t i = 0; i < count_; ++i) {
            std::memcpy(out, pieces_[i].data(), pieces_[i].size());
            out += pieces_[i].size();
        }
    }

private:
    static constexpr size_t kMaxPieces = 4;
    std::string_view pieces_[kMaxPieces];
    size_t count_ = 0;
    CoreText owned_;
    LocalizerNode *localizer_ = nullptr;
    char *libraryText_ = nullptr;
};

// The message's own pair of ids, read once a line, and its localizer once
// the line found it, for its short names and its body.
struct PairLocalizer {
    bool pairRead = false;
    uint32_t productId = 0;
    uint32_t originatorId = 0;
    LocalizerNode *node = nullptr;
};

// What one call of LogFormatMessage works on.
struct LineRequest {
    LocalizerRegistry *registry;           // may be null
    const ContextTitleList *contextTitles; // may be null
    const char *locale;                    // may be null
    const char *timeZone;                  // may be null
    const char *resourceDir;               // may be null
    const LogMessage *message;
    const LocalizationOverride *override_; // may be null
    int32_t msgType;                       // as read at the start; -1 when unreadable
    HeaderText &header;
    PairLocalizer &messageLocalizer;
};

// Localized header fields, each appended to the header under its flag.
void AppendMsgTypeLabel(const LineRequest &request);
void AppendShortName(const LineRequest &request, uint16_t item);
void AppendContextTitle(const LineRequest &request);
void AppendContextAttrToken(const LineRequest &request);
void AppendSeverityLabel(const LineRequest &request);

// The body of a message whose LIS carries a text id, in body (empty for a
// line without body): 0, or any other status, which ends the call with that
// status and no line.
int RenderLisBody(const LineRequest &request, const LIS *lis, LineBody &body);

// The unique message id "Q-<originator>-<text id> " (the text id split into
// its high and low 16 bits above 0xFFFF) in out; its length, 0 when either
// id is 0.
inline constexpr size_t kUmiCapacity = 32;
size_t FormatUmi(uint32_t originatorId, uint32_t textId, char (&out)[kUmiCapacity]);

// The offset (seconds east of UTC) in force in zone at the instant seconds
// after the epoch: false when the core does not understand the zone, which
// then gives local time. A zone of the time-zone database gives the offset
// its rules give at that instant; a fixed offset the core's value.
bool ZoneOffsetAt(const char *zone, int64_t seconds, int32_t *offset);

// Deletes every kept zone entry and makes every thread's kept period stale;
// for orvoLog_cleanup.
void ReleaseZoneCache();

}  // namespace orvolog

#endif  // ORVOLOG_FORMATTER_H
