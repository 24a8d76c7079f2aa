// The tool's input byte streams: plain, gzip, zstd, xz and bzip2 recognized
// by their first bytes, damaged and binary input, and live input through a
// pipe.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compressed.h"
#include "decompress.h"
#include "tool_platform.h"
#include "test_support.h"

namespace {

using orvolog::test::Compressed;
using orvolog::test::TempDir;
using orvolog::test::bzip2;
using orvolog::test::bzip2Parts;
using orvolog::test::gzip;
using orvolog::test::gzipParts;
using orvolog::test::xz;
using orvolog::test::xzParts;
using orvolog::test::zstd;
using orvolog::test::zstdParts;
using orvolog::tool::ByteStream;
using orvolog::tool::DecodedStream;
using orvolog::tool::Encoding;
using Status = ByteStream::Status;

// Records enough for several read blocks, not all alike so that they do
// not compress to nothing.
std::string sampleRecords(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += R"({"time":)" + std::to_string(1766400000000 + i * 7919) + R"(,"text":"record )" +
                std::to_string(i * i) + "\"}\n";
    return text;
}


// What a stream gives up to its end, read in pieces of capacity bytes, and
// every error it reported.
struct Drained {
    std::string data;
    std::vector<std::string> errors;
    Encoding encoding = Encoding::kUndecided;
};

Drained drain(DecodedStream &stream, size_t capacity) {
    Drained out;
    std::vector<char> buffer(capacity);
    for (;;) {
        size_t got = 0;
        const Status status = stream.read(buffer.data(), buffer.size(), &got);
        if (status == Status::kData) out.data.append(buffer.data(), got);
        if (status == Status::kError) out.errors.push_back(stream.error());
        if (status == Status::kEnd || status == Status::kWouldBlock) break;
    }
    out.encoding = stream.encoding();
    // The end stays the end.
    size_t got = 0;
    EXPECT_EQ(stream.read(buffer.data(), buffer.size(), &got), Status::kEnd);
    return out;
}

Drained drainFile(const std::string &path, size_t capacity = 1 << 16) {
    const int fd = orvolog::tool::platform::openForReading(path, false);
    EXPECT_GE(fd, 0) << path;
    Drained out;
    {
        const auto stream = orvolog::tool::decodeFd(fd);
        out = drain(*stream, capacity);
    }
    close(fd);
    return out;
}

// A test's name: its case's name and the size of the reads.
template <typename Case>
std::string nameAndCapacity(const std::tuple<Case, size_t> &param) {
    return std::string(std::get<0>(param).name) + "_by_" + std::to_string(std::get<1>(param));
}

// ---- Readable input -------------------------------------------------------------

// An xz stream whose first block header asks for the dictionary that the
// LZMA2 property byte bits gives (32: 256 MiB), its check made anew.
std::string withXzDictionary(std::string bytes, uint8_t bits) {
    constexpr size_t kBlockHeader = 12;  // after the stream header
    const size_t size = (static_cast<uint8_t>(bytes[kBlockHeader]) + 1u) * 4u;
    // One filter, LZMA2 (0x21), with one property byte.
    EXPECT_EQ(bytes.substr(kBlockHeader + 2, 2), std::string("\x21\x01"));
    bytes[kBlockHeader + 4] = static_cast<char>(bits);
    const uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t *>(bytes.data() + kBlockHeader), size - 4, 0);
    for (int i = 0; i < 4; ++i) bytes[kBlockHeader + size - 4 + i] = static_cast<char>(crc >> (8 * i));
    return bytes;
}


struct ReadableCase {
    const char *name;
    std::string (*make)(const std::string &plain);
    Encoding encoding;
};

void PrintTo(const ReadableCase &testCase, std::ostream *out) { *out << testCase.name; }

const ReadableCase kReadable[] = {
    {"plain", [](const std::string &plain) { return plain; }, Encoding::kPlain},
    {"gzip", gzip, Encoding::kGzip},
    // Members one after the other, as `gzip -c a b c` writes them.
    {"gzip_members",
     [](const std::string &plain) {
         const size_t third = plain.size() / 3;
         return gzip(plain.substr(0, third)) + gzip(plain.substr(third, third)) + gzip(plain.substr(2 * third));
     },
     Encoding::kGzip},
    // Zero bytes after the last member and between members pad the file.
    {"gzip_zero_padded",
     [](const std::string &plain) {
         const size_t half = plain.size() / 2;
         return gzip(plain.substr(0, half)) + std::string(3, '\0') + gzip(plain.substr(half)) + std::string(70000, '\0');
     },
     Encoding::kGzip},
    {"zstd", zstd, Encoding::kZstd},
    {"zstd_frames",
     [](const std::string &plain) {
         const size_t half = plain.size() / 2;
         return zstd(plain.substr(0, half)) + zstd("") + zstd(plain.substr(half));
     },
     Encoding::kZstd},
    // A skippable frame (magic 0x184D2A5B, 4 bytes of content) first.
    {"zstd_skippable",
     [](const std::string &plain) { return std::string("\x5b\x2a\x4d\x18\x04\0\0\0skip", 12) + zstd(plain); },
     Encoding::kZstd},
    {"xz", xz, Encoding::kXz},
    // Streams one after the other (`xz -c a b`), with stream padding in
    // fours between and after them, and an empty stream among them.
    {"xz_streams",
     [](const std::string &plain) {
         const size_t half = plain.size() / 2;
         return xz(plain.substr(0, half)) + std::string(8, '\0') + xz("") + xz(plain.substr(half)) +
                std::string(4, '\0');
     },
     Encoding::kXz},
    // The largest dictionary read (128 MiB), which the decoder takes.
    {"xz_dictionary_of_128_MiB",
     [](const std::string &plain) { return plain.empty() ? xz(plain) : withXzDictionary(xz(plain), 30); },
     Encoding::kXz},
    {"bzip2", bzip2, Encoding::kBzip2},
    // Streams one after the other (`bzip2 -c a b`), the first of several
    // blocks of 100 kB.
    {"bzip2_streams",
     [](const std::string &plain) {
         const size_t half = plain.size() / 2;
         return bzip2Parts({plain.substr(0, half)}, 1).bytes + bzip2("") + bzip2(plain.substr(half));
     },
     Encoding::kBzip2},
};

class Readable : public testing::TestWithParam<std::tuple<ReadableCase, size_t>> {};

TEST_P(Readable, GivesThePlainBytes) {
    const auto &[format, capacity] = GetParam();
    TempDir dir;
    for (const std::string &plain : {sampleRecords(3000), std::string()}) {
        const Drained read = drainFile(dir.write("input", format.make(plain)), capacity);
        EXPECT_EQ(read.errors, std::vector<std::string>());
        EXPECT_TRUE(read.data == plain) << "got " << read.data.size() << " of " << plain.size() << " bytes";
        // An empty file is plain, whatever it would have held.
        if (!plain.empty()) {
            EXPECT_EQ(read.encoding, format.encoding);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Readable,
                         testing::Combine(testing::ValuesIn(kReadable), testing::Values(size_t{1} << 16, size_t{7})),
                         [](const auto &info) { return nameAndCapacity(info.param); });

// Input that only begins like a magic number is plain text.
TEST(Decoding, ShortMagicLookalikesArePlain) {
    TempDir dir;
    for (const std::string text : {"\x1f", "PK\n", "BZh\n", "\x7f" "EL", "%PDF"}) {
        const Drained read = drainFile(dir.write("input", text));
        EXPECT_EQ(read.errors, std::vector<std::string>()) << text;
        EXPECT_EQ(read.data, text);
        EXPECT_EQ(read.encoding, Encoding::kPlain);
    }
}

// ---- Damaged and binary input -----------------------------------------------------

struct BadCase {
    const char *name;
    std::string (*make)(const std::string &plain);
    const char *error;      // the one error's text begins with this
    bool prefixOfPlain;     // what came before the error is the plain text's start
};

void PrintTo(const BadCase &testCase, std::ostream *out) { *out << testCase.name; }

std::string flipped(std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    return bytes;
}

const BadCase kBad[] = {
    {"gzip_cut_in_a_block", [](const std::string &plain) { const std::string z = gzip(plain); return z.substr(0, z.size() / 2); },
     "truncated gzip data: the input ends inside a compressed member", true},
    {"gzip_without_trailer", [](const std::string &plain) { const std::string z = gzip(plain); return z.substr(0, z.size() - 8); },
     "truncated gzip data", true},
    {"gzip_second_member_cut", [](const std::string &plain) { return gzip(plain) + gzip(plain).substr(0, 20); },
     "truncated gzip data", false},
    {"gzip_damaged", [](const std::string &plain) { return flipped(gzip(plain)); }, "damaged gzip data: ", false},
    {"gzip_then_garbage", [](const std::string &plain) { return gzip(plain) + "not gzip\n"; }, "damaged gzip data: ", true},
    {"gzip_zeros_then_garbage",
     [](const std::string &plain) { return gzip(plain) + std::string(9, '\0') + "not gzip\n"; }, "damaged gzip data: ",
     true},
    {"zstd_cut", [](const std::string &plain) { const std::string z = zstd(plain); return z.substr(0, z.size() / 2); },
     "truncated zstd data: the input ends inside a compressed frame", true},
    {"zstd_damaged", [](const std::string &plain) { return flipped(zstd(plain)); }, "damaged zstd data: ", false},
    // A frame of unknown size (written in two flushes) names its window.
    {"zstd_long_window", [](const std::string &plain) { return zstdParts({plain, plain}, 28).bytes; },
     "zstd data written with a window above 128 MiB (zstd --long) is not read", false},
    {"elf", [](const std::string &) { return std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0", 12); },
     "looks like an ELF binary, not log records", false},
    {"png", [](const std::string &) { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); },
     "looks like a PNG image, not log records", false},
    {"zip", [](const std::string &) { return std::string("PK\x03\x04\x14\0\0\0", 8); }, "looks like a zip archive", false},
    {"xz_cut", [](const std::string &plain) { const std::string z = xz(plain); return z.substr(0, z.size() / 2); },
     "truncated xz data: the input ends inside a compressed stream", true},
    // Without the stream footer (12 bytes), after the index.
    {"xz_without_footer", [](const std::string &plain) { const std::string z = xz(plain); return z.substr(0, z.size() - 12); },
     "truncated xz data: the input ends inside a compressed stream", false},
    {"xz_damaged", [](const std::string &plain) { return flipped(xz(plain)); }, "damaged xz data: ", false},
    {"xz_then_garbage", [](const std::string &plain) { return xz(plain) + "not xz data, these bytes\n"; },
     "damaged xz data: no stream header where a stream begins", true},
    // Fewer bytes than a stream header, as xz says: the input ends early.
    {"xz_then_a_few_bytes", [](const std::string &plain) { return xz(plain) + "not xz\n"; },
     "truncated xz data: the input ends inside a compressed stream", true},
    // Stream padding is zero bytes in fours, after the last stream as
    // between two.
    {"xz_odd_padding_at_the_end", [](const std::string &plain) { return xz(plain) + std::string(3, '\0'); },
     "damaged xz data: zero bytes after a stream that are not a multiple of four", true},
    {"xz_odd_padding_between", [](const std::string &plain) { return xz(plain) + std::string(5, '\0') + xz(plain); },
     "damaged xz data: zero bytes after a stream that are not a multiple of four", true},
    // A dictionary of 256 MiB in the block header: refused before it is
    // taken, as a zstd window above 128 MiB is.
    {"xz_huge_dictionary", [](const std::string &plain) { return withXzDictionary(xz(plain), 32); },
     "xz data written with a dictionary above 128 MiB is not read (it needs 257 MiB to decompress)", false},
    {"bzip2_cut", [](const std::string &plain) { const std::string z = bzip2(plain); return z.substr(0, z.size() / 2); },
     "truncated bzip2 data: the input ends inside a compressed stream", true},
    // The first block's check (after "BZh9" and the block's magic number)
    // does not match what the block decodes to.
    {"bzip2_damaged",
     [](const std::string &plain) {
         std::string z = bzip2(plain);
         z[10] = static_cast<char>(z[10] ^ 0x55);
         return z;
     },
     "damaged bzip2 data: the compressed data is corrupt", true},
    {"bzip2_then_garbage", [](const std::string &plain) { return bzip2(plain) + "not bzip2\n"; },
     "damaged bzip2 data: no stream header where a stream begins", true},
    {"lz4", [](const std::string &) { return std::string("\x04\x22\x4d\x18\x64\x40\xa7", 7); },
     "lz4-compressed data (not supported: only gzip, zstd, xz and bzip2 are read)", false},
    {"utf16", [](const std::string &) { return std::string("\xff\xfe{\0\"\0", 6); }, "looks like UTF-16 text", false},
    {"nul_in_text", [](const std::string &) { return std::string("{\"time\":1}\n{\"te") + '\0' + "xt\":2}\n"; },
     "looks like binary data, not log records: a NUL byte at offset 15", false},
    {"nul_in_gzip", [](const std::string &) { return gzip(std::string("{}\n\0\0\0\0", 7)); },
     "looks like binary data, not log records: a NUL byte at offset 3 of the decompressed gzip data", false},
};

class Bad : public testing::TestWithParam<BadCase> {};

// One error, saying what is wrong, and then the end: never one per line.
TEST_P(Bad, GivesOneErrorThenTheEnd) {
    const BadCase &bad = GetParam();
    const std::string plain = sampleRecords(3000);
    TempDir dir;
    const Drained read = drainFile(dir.write("input", bad.make(plain)));
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_EQ(read.errors[0].rfind(bad.error, 0), 0u) << read.errors[0];
    if (bad.prefixOfPlain) {
        EXPECT_EQ(plain.compare(0, read.data.size(), read.data), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Bad, testing::ValuesIn(kBad), [](const auto &info) { return info.param.name; });

// ---- Live input ----------------------------------------------------------------------

struct LiveCase {
    const char *name;
    Compressed (*make)(const std::vector<std::string> &parts);
    Encoding encoding;
};

void PrintTo(const LiveCase &testCase, std::ostream *out) { *out << testCase.name; }

const LiveCase kLive[] = {
    {"plain",
     [](const std::vector<std::string> &parts) {
         Compressed out;
         for (const std::string &part : parts) {
             out.bytes += part;
             out.ends.push_back(out.bytes.size());
         }
         return out;
     },
     Encoding::kPlain},
    {"gzip", gzipParts, Encoding::kGzip},
    {"zstd", [](const std::vector<std::string> &parts) { return zstdParts(parts); }, Encoding::kZstd},
    {"xz", [](const std::vector<std::string> &parts) { return xzParts(parts); }, Encoding::kXz},
    // A bzip2 stream cannot be flushed (a block's last bits wait for what
    // follows it), so a live writer ends a stream for each part: each is
    // handed out when it has arrived.
    {"bzip2_streams",
     [](const std::vector<std::string> &parts) {
         Compressed out;
         for (const std::string &part : parts) {
             out.bytes += bzip2(part);
             out.ends.push_back(out.bytes.size());
         }
         return out;
     },
     Encoding::kBzip2},
};

class Live : public testing::TestWithParam<std::tuple<LiveCase, size_t>> {};

// Windows' C library has no pipe that reads without blocking.
#if !defined(_WIN32)
// What a non-blocking stream gives until it would block or ends, read in
// pieces of capacity bytes.
std::string readAvailable(ByteStream &stream, size_t capacity, Status *last) {
    std::string data;
    std::vector<char> buffer(capacity);
    for (;;) {
        size_t got = 0;
        *last = stream.read(buffer.data(), buffer.size(), &got);
        if (*last != Status::kData) return data;
        data.append(buffer.data(), got);
    }
}

// A pipe written in pieces: each record is handed out as soon as the
// bytes that encode it have arrived, with the pipe still open. A first
// byte that could begin a magic number waits for more; '{' is plain at
// once. Read a byte at a time, what a decoder holds back because the
// reader's buffer was full comes without more input.
TEST_P(Live, HandsOutEachRecordAsItArrives) {
    const std::vector<std::string> parts = {R"({"time":1,"text":"one"})" "\n", R"({"time":2,"text":"two"})" "\n",
                                            R"({"time":3,"text":"three"})" "\n"};
    const auto &[live, capacity] = GetParam();
    const Compressed encoded = live.make(parts);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
    auto stream = orvolog::tool::decodeFd(pipeFds[0]);

    Status last = Status::kData;
    EXPECT_EQ(readAvailable(*stream, capacity, &last), "");
    EXPECT_EQ(last, Status::kWouldBlock);
    ASSERT_EQ(write(pipeFds[1], encoded.bytes.data(), 1), 1);
    std::string got = readAvailable(*stream, capacity, &last);
    EXPECT_EQ(last, Status::kWouldBlock);
    if (live.encoding == Encoding::kPlain) {
        EXPECT_EQ(got, "{");
        EXPECT_EQ(stream->encoding(), Encoding::kPlain);
    } else {
        EXPECT_EQ(got, "");
        EXPECT_EQ(stream->encoding(), Encoding::kUndecided);
    }

    std::string expected;
    size_t written = 1;
    for (size_t k = 0; k < parts.size(); ++k) {
        const size_t size = encoded.ends[k] - written;
        ASSERT_EQ(write(pipeFds[1], encoded.bytes.data() + written, size), static_cast<ssize_t>(size));
        written = encoded.ends[k];
        expected += parts[k];
        got += readAvailable(*stream, capacity, &last);
        EXPECT_EQ(got, expected) << "after part " << k;
        EXPECT_EQ(last, Status::kWouldBlock);
    }
    EXPECT_EQ(stream->encoding(), live.encoding);
    close(pipeFds[1]);
    EXPECT_EQ(readAvailable(*stream, capacity, &last), "");
    EXPECT_EQ(last, Status::kEnd);
    EXPECT_TRUE(stream->error().empty()) << stream->error();
    EXPECT_EQ(stream->rawBytesRead(), encoded.bytes.size());
    stream.reset();
    close(pipeFds[0]);
}

// Compressed bytes arriving one at a time: after each, a stream read a
// byte at a time has handed out as much as one read with room to spare,
// so whatever a full buffer made the decoder hold back comes without
// waiting for more input, at every point the input may pause.
TEST_P(Live, ByteByByteSmallReadsKeepUpWithLargeOnes) {
    const auto &[live, capacity] = GetParam();
    std::string text;
    for (int i = 0; i < 40; ++i) text += R"({"time":1,"text":"the same long text again and again"})" "\n";
    const std::string encoded = live.make({text}).bytes;
    int small[2], large[2];
    ASSERT_EQ(pipe2(small, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(large, O_CLOEXEC | O_NONBLOCK), 0);
    {
        const auto smallReads = orvolog::tool::decodeFd(small[0]);
        const auto largeReads = orvolog::tool::decodeFd(large[0]);
        std::string bySmall, byLarge;
        Status last = Status::kData;
        for (size_t i = 0; i < encoded.size(); ++i) {
            ASSERT_EQ(write(small[1], &encoded[i], 1), 1);
            ASSERT_EQ(write(large[1], &encoded[i], 1), 1);
            bySmall += readAvailable(*smallReads, capacity, &last);
            byLarge += readAvailable(*largeReads, 1 << 16, &last);
            ASSERT_EQ(bySmall.size(), byLarge.size()) << "after byte " << i;
        }
        EXPECT_EQ(bySmall, text);
    }
    for (const int fd : {small[0], small[1], large[0], large[1]}) close(fd);
}
#endif

// A blocking pipe, as standard input is: a record is handed out while the
// writer waits for it to be seen before it writes the next one (at most
// ten seconds: a stream that held the record back fails, it does not
// hang).
TEST_P(Live, BlockingPipeHandsOutARecordBeforeTheNext) {
    const auto &[live, capacity] = GetParam();
    const std::vector<std::string> parts = {R"({"time":1,"text":"first"})" "\n", R"({"time":2,"text":"second"})" "\n"};
    const Compressed encoded = live.make(parts);
    int pipeFds[2];
    ASSERT_EQ(orvolog::test::openPipe(pipeFds), 0);
    std::promise<void> firstSeen;
    bool seenInTime = false;
    std::thread writer([&] {
        EXPECT_EQ(write(pipeFds[1], encoded.bytes.data(), encoded.ends[0]), static_cast<ssize_t>(encoded.ends[0]));
        seenInTime = firstSeen.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        const size_t rest = encoded.bytes.size() - encoded.ends[0];
        EXPECT_EQ(write(pipeFds[1], encoded.bytes.data() + encoded.ends[0], rest), static_cast<ssize_t>(rest));
        close(pipeFds[1]);
    });
    std::string got;
    {
        const auto stream = orvolog::tool::decodeFd(pipeFds[0]);
        std::vector<char> buffer(capacity);
        bool told = false;
        for (;;) {
            size_t size = 0;
            if (stream->read(buffer.data(), buffer.size(), &size) != Status::kData) break;
            got.append(buffer.data(), size);
            if (!told && got.size() >= parts[0].size()) {
                firstSeen.set_value();
                told = true;
            }
        }
        EXPECT_TRUE(stream->error().empty()) << stream->error();
    }
    writer.join();
    close(pipeFds[0]);
    EXPECT_TRUE(seenInTime);
    EXPECT_EQ(got, parts[0] + parts[1]);
}

INSTANTIATE_TEST_SUITE_P(Formats, Live, testing::Combine(testing::ValuesIn(kLive), testing::Values(size_t{4096}, size_t{1})),
                         [](const auto &info) { return nameAndCapacity(info.param); });

}  // namespace
