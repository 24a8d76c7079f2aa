// Input byte streams: read(2) on a descriptor, and decoding by magic number
// through zlib, libzstd, liblzma and libbz2.
#include "decompress.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "tool_platform.h"

namespace orvolog::tool {

const size_t kBinaryCheckBytes = 4096;

ByteStream::Status ByteStream::read(char *into, size_t capacity, size_t *got) {
    *got = 0;
    if (finished_) return Status::kEnd;
    const Status status = readSome(into, capacity, got, &error_);
    if (status == Status::kData) {
        bytesRead_ += *got;
    } else {
        *got = 0;
        if (status == Status::kError || status == Status::kEnd) finished_ = true;
    }
    return status;
}

ByteStream::Status FdStream::readSome(char *into, size_t capacity, size_t *got, std::string *error) {
    for (;;) {
        const ssize_t n = ::read(fd_, into, capacity);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return Status::kData;
        }
        if (n == 0) return atEnd_ == AtEnd::kEnd ? Status::kEnd : Status::kWouldBlock;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::kWouldBlock;
        *error = std::string("cannot read: ") + std::strerror(errno);
        return Status::kError;
    }
}

bool FdStream::ready() const {
    return platform::readWouldNotWait(fd_);
}

// ---- Decoders -----------------------------------------------------------------

// One step of a compressed format's decoder: decodes some of in into out.
// false with a message when the data is damaged.
class DecodedStream::Decoder {
public:
    virtual ~Decoder() = default;
    virtual bool step(const char *in, size_t inSize, size_t *consumed, char *out, size_t outSize,
                      size_t *produced, std::string *error) = 0;
    // What an end of the raw stream after the bytes so far means: empty
    // when the data may end here, else the error (the data is truncated
    // inside a member, frame or stream, or its padding is wrong).
    virtual std::string atEnd() const = 0;
    virtual const char *name() const = 0;
};

namespace {

constexpr size_t kInputBlock = 64 * 1024;

constexpr const char *kUnsupported = " (not supported: only gzip, zstd, xz and bzip2 are read)";

std::string outOfMemory(const char *format) { return std::string("cannot decompress ") + format + " data: out of memory"; }

std::string truncated(const char *format, const char *unit) {
    return std::string("truncated ") + format + " data: the input ends inside a compressed " + unit;
}

// The most memory an xz stream may take to decode: what a dictionary of
// 128 MiB needs (xz -9 writes 64 MiB), the same bound as zstd's window, so
// that a small file cannot make the reader take gigabytes before the first
// byte. Whatever the data decodes to is handed out in the reader's pieces,
// never held, for every format.
constexpr uint64_t kXzMemoryLimit = (uint64_t{128} + 1) << 20;

class GzipDecoder final : public DecodedStream::Decoder {
public:
    GzipDecoder() {
        // 16 + MAX_WBITS: a gzip header and trailer, nothing else.
        ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipDecoder() override {
        if (ok_) inflateEnd(&z_);
    }

    bool step(const char *in, size_t inSize, size_t *consumed, char *out, size_t outSize, size_t *produced,
              std::string *error) override {
        *consumed = *produced = 0;
        if (!ok_) {
            *error = outOfMemory(name());
            return false;
        }
        // With no input, only output that a full buffer held back is left.
        if (inSize == 0 && !outputFull_) return true;
        // Zero bytes where the next member would begin pad the file after
        // its last member (tape and block devices leave them); gzip ignores
        // them, and so does this.
        if (ended_ && !inside_ && in[0] == '\0') {
            while (*consumed < inSize && in[*consumed] == '\0') ++*consumed;
            return true;
        }
        // zlib counts in uInt; a step takes what fits.
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        z_.avail_in = static_cast<uInt>(inSize < kInputBlock ? inSize : kInputBlock);
        z_.next_out = reinterpret_cast<Bytef *>(out);
        z_.avail_out = static_cast<uInt>(outSize < kInputBlock ? outSize : kInputBlock);
        const uInt inAvail = z_.avail_in, outAvail = z_.avail_out;
        const int rc = inflate(&z_, Z_NO_FLUSH);
        *consumed = inAvail - z_.avail_in;
        *produced = outAvail - z_.avail_out;
        outputFull_ = z_.avail_out == 0;
        if (*consumed > 0) inside_ = true;
        switch (rc) {
        case Z_OK:
        case Z_BUF_ERROR:  // no progress possible: more input is needed
            return true;
        case Z_STREAM_END:
            // A member ends; whatever follows is the next member.
            ended_ = true;
            inside_ = false;
            outputFull_ = false;
            inflateReset(&z_);
            return true;
        case Z_MEM_ERROR:
            *error = outOfMemory(name());
            return false;
        default:
            *error = std::string("damaged gzip data: ") + (z_.msg != nullptr ? z_.msg : "invalid data");
            return false;
        }
    }
    std::string atEnd() const override { return inside_ ? truncated(name(), "member") : std::string(); }
    const char *name() const override { return "gzip"; }

private:
    z_stream z_{};
    bool ok_ = false, inside_ = false, outputFull_ = false;
    bool ended_ = false;  // a member has ended
};

class ZstdDecoder final : public DecodedStream::Decoder {
public:
    ZstdDecoder() : stream_(ZSTD_createDStream()) {}
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }

    bool step(const char *in, size_t inSize, size_t *consumed, char *out, size_t outSize, size_t *produced,
              std::string *error) override {
        *consumed = *produced = 0;
        if (stream_ == nullptr) {
            *error = outOfMemory(name());
            return false;
        }
        // With no input, only output that a full buffer held back is left
        // (libzstd's hint is 0 once a frame is decoded and flushed).
        if (inSize == 0 && !(outputFull_ && hint_ != 0)) return true;
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, outSize, 0};
        const size_t hint = ZSTD_decompressStream(stream_, &output, &input);
        if (ZSTD_isError(hint)) {
            // libzstd's default limit, which the zstd program keeps too:
            // larger windows come only from `zstd --long`.
            if (ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge)
                *error = "zstd data written with a window above 128 MiB (zstd --long) is not read";
            else
                *error = std::string("damaged zstd data: ") + ZSTD_getErrorName(hint);
            return false;
        }
        hint_ = hint;
        *consumed = input.pos;
        *produced = output.pos;
        outputFull_ = output.pos == outSize;
        return true;
    }
    std::string atEnd() const override { return hint_ != 0 ? truncated(name(), "frame") : std::string(); }
    const char *name() const override { return "zstd"; }

private:
    ZSTD_DStream *stream_;
    size_t hint_ = 0;
    bool outputFull_ = false;
};

// xz streams one after the other, as `xz -c a b` writes them, with zero
// bytes between and after them in fours (stream padding), as xz reads
// them; padding of another length is damage, as xz says.
class XzDecoder final : public DecodedStream::Decoder {
public:
    XzDecoder() { ok_ = start(); }
    ~XzDecoder() override { lzma_end(&stream_); }

    bool step(const char *in, size_t inSize, size_t *consumed, char *out, size_t outSize, size_t *produced,
              std::string *error) override {
        *consumed = *produced = 0;
        if (!ok_) {
            *error = outOfMemory(name());
            return false;
        }
        if (inSize == 0 && !outputFull_) return true;
        size_t zeros = 0;
        if (ended_ && !inside_) {
            while (zeros < inSize && in[zeros] == '\0') ++zeros;
            padding_ += zeros;
            if (zeros == inSize) {
                *consumed = zeros;
                return true;
            }
            if (padding_ % 4 != 0) {
                *error = padError();
                return false;
            }
            padding_ = 0;  // the next stream begins after the zeros
        }
        stream_.next_in = reinterpret_cast<const uint8_t *>(in + zeros);
        stream_.avail_in = inSize - zeros;
        stream_.next_out = reinterpret_cast<uint8_t *>(out);
        stream_.avail_out = outSize;
        const lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
        *consumed = inSize - stream_.avail_in;
        *produced = outSize - stream_.avail_out;
        outputFull_ = stream_.avail_out == 0;
        if (*consumed > zeros) inside_ = true;
        switch (rc) {
        case LZMA_OK:
        case LZMA_BUF_ERROR:  // no progress possible: more input is needed
            return true;
        case LZMA_STREAM_END:
            ended_ = true;
            inside_ = outputFull_ = false;
            if (start()) return true;
            *error = outOfMemory(name());
            return false;
        case LZMA_MEM_ERROR:
            *error = outOfMemory(name());
            return false;
        case LZMA_MEMLIMIT_ERROR:
            *error = "xz data written with a dictionary above 128 MiB is not read (it needs " +
                     std::to_string((lzma_memusage(&stream_) + (1 << 20) - 1) >> 20) + " MiB to decompress)";
            return false;
        case LZMA_FORMAT_ERROR:
            *error = "damaged xz data: no stream header where a stream begins";
            return false;
        case LZMA_OPTIONS_ERROR:
            *error = "damaged xz data: options this reader does not know";
            return false;
        default:
            *error = "damaged xz data: the compressed data is corrupt";
            return false;
        }
    }
    std::string atEnd() const override {
        if (inside_) return truncated(name(), "stream");
        return padding_ % 4 != 0 ? padError() : std::string();
    }
    const char *name() const override { return "xz"; }

private:
    bool start() { return lzma_stream_decoder(&stream_, kXzMemoryLimit, 0) == LZMA_OK; }
    static std::string padError() { return "damaged xz data: zero bytes after a stream that are not a multiple of four"; }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ok_ = false, inside_ = false, outputFull_ = false;
    bool ended_ = false;  // a stream has ended
    uint64_t padding_ = 0;  // zero bytes since the last stream ended
};

// bzip2 streams one after the other, as `bzip2 -c a b` writes them. Its
// decoder takes at most about 3.6 MiB whatever the input (blocks are at
// most 900 kB).
class Bzip2Decoder final : public DecodedStream::Decoder {
public:
    Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK; }
    ~Bzip2Decoder() override {
        if (ok_) BZ2_bzDecompressEnd(&bz_);
    }

    bool step(const char *in, size_t inSize, size_t *consumed, char *out, size_t outSize, size_t *produced,
              std::string *error) override {
        *consumed = *produced = 0;
        if (!ok_) {
            *error = outOfMemory(name());
            return false;
        }
        if (inSize == 0 && !outputFull_) return true;
        // libbz2 counts in unsigned int; a step takes what fits.
        bz_.next_in = const_cast<char *>(in);
        bz_.avail_in = static_cast<unsigned>(inSize < kInputBlock ? inSize : kInputBlock);
        bz_.next_out = out;
        bz_.avail_out = static_cast<unsigned>(outSize < kInputBlock ? outSize : kInputBlock);
        const unsigned inAvail = bz_.avail_in, outAvail = bz_.avail_out;
        const int rc = BZ2_bzDecompress(&bz_);
        *consumed = inAvail - bz_.avail_in;
        *produced = outAvail - bz_.avail_out;
        outputFull_ = bz_.avail_out == 0;
        if (*consumed > 0) inside_ = true;
        switch (rc) {
        case BZ_OK:
            return true;
        case BZ_STREAM_END:
            // A stream ends; whatever follows is the next stream.
            inside_ = outputFull_ = false;
            BZ2_bzDecompressEnd(&bz_);
            bz_ = bz_stream{};
            ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
            return true;
        case BZ_MEM_ERROR:
            *error = outOfMemory(name());
            return false;
        case BZ_DATA_ERROR_MAGIC:
            *error = "damaged bzip2 data: no stream header where a stream begins";
            return false;
        default:
            *error = "damaged bzip2 data: the compressed data is corrupt";
            return false;
        }
    }
    std::string atEnd() const override { return inside_ ? truncated(name(), "stream") : std::string(); }
    const char *name() const override { return "bzip2"; }

private:
    bz_stream bz_{};
    bool ok_ = false, inside_ = false, outputFull_ = false;
};

// ---- Recognition ----------------------------------------------------------------

// A magic number, and what the input is when its first bytes match it.
struct Magic {
    std::string_view bytes;
    Encoding encoding;      // kUndecided: not readable, the error says why
    std::string_view what;  // what the input is, for the error
    bool compression;       // a compression this tool does not read
    std::string_view mask;  // bits compared per byte; beyond it (or empty) all
};

using namespace std::string_view_literals;

constexpr Magic kMagics[] = {
    {"\x1f\x8b"sv, Encoding::kGzip, {}, false, {}},
    {"\x28\xb5\x2f\xfd"sv, Encoding::kZstd, {}, false, {}},
    // Skippable frames 0x184D2A50 to 0x184D2A5F, which libzstd skips.
    {"\x50\x2a\x4d\x18"sv, Encoding::kZstd, {}, false, "\xf0"sv},
    {"\xfd" "7zXZ\0"sv, Encoding::kXz, {}, false, {}},
    // "BZh" and a block size digit.
    {"BZh0"sv, Encoding::kBzip2, {}, false, "\xff\xff\xff\xf0"sv},
    {"\x04\x22\x4d\x18"sv, Encoding::kUndecided, "lz4-compressed data", true, {}},
    {"\x1f\x9d"sv, Encoding::kUndecided, "compress (.Z) data", true, {}},
    {"7z\xbc\xaf\x27\x1c"sv, Encoding::kUndecided, "looks like a 7z archive", false, {}},
    {"PK\x03\x04"sv, Encoding::kUndecided, "looks like a zip archive", false, {}},
    {"\x7f" "ELF"sv, Encoding::kUndecided, "looks like an ELF binary", false, {}},
    {"\x89PNG\r\n\x1a\n"sv, Encoding::kUndecided, "looks like a PNG image", false, {}},
    {"\xff\xd8\xff"sv, Encoding::kUndecided, "looks like a JPEG image", false, {}},
    {"GIF8"sv, Encoding::kUndecided, "looks like a GIF image", false, {}},
    {"%PDF-"sv, Encoding::kUndecided, "looks like a PDF document", false, {}},
    {"SQLite format 3\0"sv, Encoding::kUndecided, "looks like an SQLite database", false, {}},
    {"\xff\xfe"sv, Encoding::kUndecided, "looks like UTF-16 text (records are read as UTF-8)", false, {}},
    {"\xfe\xff"sv, Encoding::kUndecided, "looks like UTF-16 text (records are read as UTF-8)", false, {}},
};

// Whether the first count bytes of head agree with the magic number.
bool matchesPrefix(const Magic &magic, std::string_view head, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned mask = i < magic.mask.size() ? static_cast<unsigned char>(magic.mask[i]) : 0xffu;
        if ((static_cast<unsigned char>(head[i]) & mask) != static_cast<unsigned char>(magic.bytes[i])) return false;
    }
    return true;
}

// The magic number the head starts with, or null: then *waiting says
// whether more bytes could still make it one.
const Magic *recognizeHead(std::string_view head, bool *waiting) {
    *waiting = false;
    for (const Magic &magic : kMagics) {
        if (head.size() >= magic.bytes.size()) {
            if (matchesPrefix(magic, head, magic.bytes.size())) return &magic;
        } else if (matchesPrefix(magic, head, head.size())) {
            *waiting = true;
        }
    }
    return nullptr;
}

}  // namespace

// ---- The decoding stream ---------------------------------------------------------

DecodedStream::DecodedStream(std::unique_ptr<ByteStream> raw) : raw_(std::move(raw)), input_(kInputBlock) {}

DecodedStream::~DecodedStream() = default;

bool DecodedStream::ready() const {
    return (encoding_ == Encoding::kPlain && inputBegin_ < inputEnd_) || raw_->ready();
}

ByteStream::Status DecodedStream::fillInput(std::string *error) {
    if (inputBegin_ > 0) {
        std::memmove(input_.data(), input_.data() + inputBegin_, inputEnd_ - inputBegin_);
        inputEnd_ -= inputBegin_;
        inputBegin_ = 0;
    }
    size_t got = 0;
    const Status status = raw_->read(input_.data() + inputEnd_, input_.size() - inputEnd_, &got);
    inputEnd_ += got;
    if (status == Status::kError) *error = raw_->error();
    return status;
}

ByteStream::Status DecodedStream::recognize(std::string *error) {
    for (;;) {
        const std::string_view head(input_.data() + inputBegin_, inputEnd_ - inputBegin_);
        bool waiting = false;
        const Magic *magic = recognizeHead(head, &waiting);
        if (magic == nullptr && waiting) {
            const Status status = fillInput(error);
            if (status == Status::kData) continue;
            // At the end, a short head that began like a magic number is
            // plain text after all.
            if (status != Status::kEnd) return status;
            magic = recognizeHead(std::string_view(input_.data() + inputBegin_, inputEnd_ - inputBegin_), &waiting);
        }
        if (magic == nullptr) {
            encoding_ = Encoding::kPlain;
        } else if (magic->encoding == Encoding::kUndecided) {
            *error = std::string(magic->what) + (magic->compression ? kUnsupported : ", not log records");
            return Status::kError;
        } else {
            encoding_ = magic->encoding;
            switch (encoding_) {
            case Encoding::kGzip: decoder_ = std::make_unique<GzipDecoder>(); break;
            case Encoding::kZstd: decoder_ = std::make_unique<ZstdDecoder>(); break;
            case Encoding::kXz: decoder_ = std::make_unique<XzDecoder>(); break;
            default: decoder_ = std::make_unique<Bzip2Decoder>(); break;
            }
        }
        return Status::kData;
    }
}

bool DecodedStream::checkBinary(const char *data, size_t size, std::string *error) {
    if (checked_ >= kBinaryCheckBytes) return true;
    const size_t span = static_cast<size_t>(kBinaryCheckBytes - checked_) < size
                            ? static_cast<size_t>(kBinaryCheckBytes - checked_)
                            : size;
    const void *nul = std::memchr(data, '\0', span);
    if (nul != nullptr) {
        const uint64_t offset = checked_ + static_cast<uint64_t>(static_cast<const char *>(nul) - data);
        *error = "looks like binary data, not log records: a NUL byte at offset " + std::to_string(offset);
        if (decoder_ != nullptr) *error += std::string(" of the decompressed ") + decoder_->name() + " data";
        return false;
    }
    checked_ += span;
    return true;
}

ByteStream::Status DecodedStream::readSome(char *into, size_t capacity, size_t *got, std::string *error) {
    if (encoding_ == Encoding::kUndecided) {
        const Status status = recognize(error);
        if (status != Status::kData) return status;
    }
    for (;;) {
        size_t consumed = 0, produced = 0;
        const char *in = input_.data() + inputBegin_;
        const size_t inSize = inputEnd_ - inputBegin_;
        if (decoder_ != nullptr) {
            if (!decoder_->step(in, inSize, &consumed, into, capacity, &produced, error)) return Status::kError;
        } else if (inSize > 0) {
            // Plain bytes read while recognizing them.
            produced = consumed = inSize < capacity ? inSize : capacity;
            std::memcpy(into, in, produced);
        } else {
            // Plain bytes from then on go straight through.
            const Status status = raw_->read(into, capacity, &produced);
            if (status == Status::kError) *error = raw_->error();
            if (status != Status::kData) return status;
        }
        inputBegin_ += consumed;
        if (produced > 0) {
            if (!checkBinary(into, produced, error)) return Status::kError;
            *got = produced;
            return Status::kData;
        }
        if (consumed > 0) continue;  // a header, or a block that gave no bytes yet
        const Status status = fillInput(error);
        if (status == Status::kData) continue;
        if (status == Status::kEnd) {
            *error = decoder_->atEnd();
            if (!error->empty()) return Status::kError;
        }
        return status;
    }
}

std::unique_ptr<DecodedStream> decodeFd(int fd) { return std::make_unique<DecodedStream>(std::make_unique<FdStream>(fd)); }

}  // namespace orvolog::tool
