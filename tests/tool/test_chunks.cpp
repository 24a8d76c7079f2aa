// Chunks of a plain file: they tile the file, each but the last ends just
// after a newline, and their lines are the lines the line by line reading
// gives, whatever the chunk size; only plain regular files are read so;
// and a file that changes while it is read gives each of its lines once.
// Planned from the end, they tile it backwards the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunks.h"
#include "compressed.h"
#include "sources.h"
#include "test_support.h"
#include "tool_platform.h"

namespace {

using namespace orvolog::tool;
using orvolog::test::TempDir;

// The lines of a file as the line by line reading gives them.
std::vector<std::string> linesByLine(const std::string &path) {
    const int fd = platform::openForReading(path, false);
    EXPECT_GE(fd, 0) << path;
    std::vector<std::string> lines;
    {
        FdStream stream(fd);
        LineReader reader(stream);
        std::string_view line;
        while (reader.next(&line) == LineStatus::kLine) lines.emplace_back(line);
    }
    ::close(fd);
    return lines;
}

// The same holding no line longer than maxLine, each line too long to
// hold as "<N>".
std::vector<std::string> linesHeld(const std::string &path, size_t maxLine) {
    const int fd = platform::openForReading(path, false);
    EXPECT_GE(fd, 0) << path;
    std::vector<std::string> lines;
    {
        FdStream stream(fd);
        LineReader reader(stream, maxLine);
        std::string_view line;
        while (reader.next(&line) == LineStatus::kLine)
            lines.push_back(reader.tooLong() == 0 ? std::string(line) : "<" + std::to_string(reader.tooLong()) + ">");
    }
    ::close(fd);
    return lines;
}

// The chunks of an open file, and the lines read from them.
struct Chunked {
    std::vector<ChunkSpan> chunks;
    std::vector<std::string> chunkBytes;
    std::vector<std::string> lines;
};

Chunked readChunks(ChunkedFile &file, size_t chunkBytes, size_t maxLine = SIZE_MAX) {
    Chunked read;
    ChunkSpan chunk;
    std::string fault, buffer;
    while (file.nextChunk(chunkBytes, maxLine, &chunk, &fault)) {
        size_t got = 0;
        EXPECT_TRUE(file.read(chunk, kLinePadding, &buffer, &got, &fault)) << fault;
        EXPECT_GE(buffer.size(), got + kLinePadding);
        read.chunks.push_back(chunk);
        read.chunkBytes.emplace_back(buffer.data(), got);
        forEachLine(std::string_view(buffer.data(), got), [&](std::string_view line) { read.lines.emplace_back(line); });
    }
    EXPECT_EQ(fault, "");
    return read;
}

TEST(ChunksTest, LinesAreTheLineByLineReadingsWhereverAChunkEnds) {
    const std::string longLine(300, 'x');
    const struct {
        const char *name;
        std::string content;
    } cases[] = {
        {"lines", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n"},
        {"no final newline", "one\ntwo\nthree"},
        {"CR LF and empty lines", "one\r\n\r\n\n\ntwo\r\nthree\r\n\n"},
        {"a line longer than a chunk", "short\n" + longLine + "\nafter\n" + longLine},
        {"only newlines", "\n\n\n"},
        {"a single byte", "x"},
        {"not UTF-8", "caf\xe9\n\xff\xfe\n\x80"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        const std::string path = dir.write("lines.jsonl", c.content);
        const std::vector<std::string> expected = linesByLine(path);
        for (size_t chunkBytes = 1; chunkBytes <= c.content.size() + 1; ++chunkBytes) {
            const std::shared_ptr<ChunkedFile> file = ChunkedFile::open(path);
            ASSERT_NE(file, nullptr) << c.name;
            EXPECT_EQ(file->label(), path);
            const Chunked read = readChunks(*file, chunkBytes);
            EXPECT_EQ(read.lines, expected) << c.name << ", chunks of " << chunkBytes;
            uint64_t at = 0;
            for (size_t k = 0; k < read.chunks.size(); ++k) {
                EXPECT_EQ(read.chunks[k].offset, at) << c.name << ", chunks of " << chunkBytes;
                EXPECT_EQ(read.chunkBytes[k], c.content.substr(at, read.chunks[k].length));
                at += read.chunks[k].length;
                const bool last = k + 1 == read.chunks.size();
                if (!last) {
                    EXPECT_EQ(read.chunkBytes[k].back(), '\n') << c.name << ", chunks of " << chunkBytes;
                    // A chunk ends at the first newline from its planned end on.
                    EXPECT_EQ(read.chunkBytes[k].find('\n', chunkBytes - 1), read.chunkBytes[k].size() - 1)
                        << c.name << ", chunks of " << chunkBytes;
                }
            }
            EXPECT_EQ(at, c.content.size()) << c.name << ", chunks of " << chunkBytes;
        }
    }
}

// A chunk ends just after a newline, however far the line goes on past the
// window it is looked for in.
TEST(ChunksTest, AChunkGrowsToTheEndOfAVeryLongLine) {
    TempDir dir;
    const std::string huge(100 * 1024 + 7, 'y');
    const std::string content = "a\n" + huge + "\nb\n" + huge;
    const std::string path = dir.write("long.jsonl", content);
    const std::shared_ptr<ChunkedFile> file = ChunkedFile::open(path);
    ASSERT_NE(file, nullptr);
    const Chunked read = readChunks(*file, 4);
    ASSERT_EQ(read.chunks.size(), 2u);
    EXPECT_EQ(read.chunks[0].length, 2 + huge.size() + 1);
    EXPECT_EQ(read.chunks[1].length, 2 + huge.size());
    EXPECT_EQ(read.lines, (std::vector<std::string>{"a", huge, "b", huge}));
}

// A line that runs on past a chunk's planned end for more than the longest
// line held ends the chunk unread, with its length, which the line by line
// reading gives too; so no chunk is longer than its planned size and that
// limit, however long the lines.
TEST(ChunksTest, ALineTooLongToHoldEndsTheChunkUnread) {
    constexpr size_t kMaxLine = 10;
    const std::string content = "short\n0123456789\n" + std::string(25, 'x') + "\nmid\n" + std::string(11, 'y') +
                                "\n\n" + std::string(40, 'z');
    TempDir dir;
    const std::string path = dir.write("long.jsonl", content);
    const std::vector<std::string> expected = linesHeld(path, kMaxLine);
    ASSERT_EQ(expected, (std::vector<std::string>{"short", "0123456789", "<25>", "mid", "<11>", "", "<40>"}));
    for (size_t chunkBytes = 1; chunkBytes <= content.size() + 1; ++chunkBytes) {
        const std::shared_ptr<ChunkedFile> file = ChunkedFile::open(path);
        ASSERT_NE(file, nullptr);
        std::vector<std::string> got;
        ChunkSpan chunk;
        std::string fault, buffer;
        uint64_t at = 0;
        while (file->nextChunk(chunkBytes, kMaxLine, &chunk, &fault)) {
            EXPECT_EQ(chunk.offset, at) << "chunks of " << chunkBytes;
            EXPECT_LE(chunk.length, chunkBytes + kMaxLine + 1) << "chunks of " << chunkBytes;
            size_t read = 0;
            ASSERT_TRUE(file->read(chunk, kLinePadding, &buffer, &read, &fault)) << fault;
            // The worker tells a line too long to hold inside its chunk.
            forEachLine(std::string_view(buffer.data(), read), [&](std::string_view line) {
                got.push_back(line.size() > kMaxLine ? "<" + std::to_string(line.size()) + ">" : std::string(line));
            });
            if (chunk.tooLong != 0) got.push_back("<" + std::to_string(chunk.tooLong) + ">");
            at += chunk.length + chunk.tooLong;
            if (chunk.tooLong != 0 && at < content.size()) ++at;  // its newline
        }
        EXPECT_EQ(fault, "");
        EXPECT_EQ(got, expected) << "chunks of " << chunkBytes;
        EXPECT_EQ(at, content.size()) << "chunks of " << chunkBytes;
    }
}

// Planned from the end, the chunks tile the file from its end back to its
// start, each beginning at a line's start, and give its lines newest first
// with the line count it was found to have; a line of more than the longest
// held that crosses a chunk's planned start is a chunk of its own, unread;
// so no chunk is longer than its planned size and that limit. A decoded
// input spooled into a temporary file gives what the plain file gives.
TEST(ChunksTest, PlannedFromTheEndTheChunksTileTheFileBackwards) {
    constexpr size_t kMaxLine = 10;
    const std::string contents[] = {
        "short\n0123456789\n" + std::string(25, 'x') + "\nmid\n" + std::string(11, 'y') + "\n\n" +
            std::string(40, 'z'),
        std::string(30, 'w') + "\n" + std::string(30, 'v') + "\r\none\n",
        "one\r\n\r\n\n\ntwo\r\nthree\r\n\n",
        "x",
        "",
    };
    TempDir dir;
    for (const std::string &content : contents) {
        const std::string path = dir.write("back.jsonl", content);
        const std::string gz = dir.write("back.gz", orvolog::test::gzip(content));
        // Newest first.
        std::vector<std::string> expected = linesHeld(path, kMaxLine);
        std::reverse(expected.begin(), expected.end());
        const std::string name = testing::PrintToString(content.substr(0, 20));
        for (size_t chunkBytes = 1; chunkBytes <= content.size() + 1; ++chunkBytes) {
            for (const bool spooled : {false, true}) {
                std::string fault;
                std::shared_ptr<ChunkedFile> file = spooled ? ChunkedFile::spooled(gz, &fault) : ChunkedFile::open(path);
                ASSERT_NE(file, nullptr) << fault;
                EXPECT_EQ(fault, "");
                if (!spooled) {
                    EXPECT_TRUE(file->planFromEnd(&fault)) << fault;
                }
                EXPECT_EQ(file->size(), content.size());
                EXPECT_EQ(file->lines(), expected.size()) << name;
                std::vector<std::string> got;
                ChunkSpan chunk;
                std::string buffer;
                uint64_t end = content.size();
                while (file->previousChunk(chunkBytes, kMaxLine, &chunk, &fault)) {
                    const std::string at = name + ", chunks of " + std::to_string(chunkBytes) + " at " +
                                           std::to_string(chunk.offset) + (spooled ? ", spooled" : "");
                    EXPECT_TRUE(chunk.offset == 0 || content[chunk.offset - 1] == '\n') << at;
                    EXPECT_LE(chunk.length, chunkBytes + kMaxLine + 1) << at;
                    if (chunk.tooLong != 0) {
                        EXPECT_EQ(chunk.length, 0u) << at;
                        EXPECT_EQ(chunk.offset + chunk.tooLong + (end < content.size() ? 1 : 0), end) << at;
                        got.push_back("<" + std::to_string(chunk.tooLong) + ">");
                    } else {
                        EXPECT_EQ(chunk.offset + chunk.length, end) << at;
                        size_t read = 0;
                        ASSERT_TRUE(file->read(chunk, kLinePadding, &buffer, &read, &fault)) << fault;
                        std::vector<std::string> lines;
                        forEachLine(std::string_view(buffer.data(), read), [&](std::string_view line) {
                            lines.push_back(line.size() > kMaxLine ? "<" + std::to_string(line.size()) + ">"
                                                                   : std::string(line));
                        });
                        got.insert(got.end(), lines.rbegin(), lines.rend());
                    }
                    end = chunk.offset;
                }
                EXPECT_EQ(fault, "");
                EXPECT_EQ(end, 0u) << name << ", chunks of " << chunkBytes;
                EXPECT_EQ(got, expected) << name << ", chunks of " << chunkBytes << (spooled ? ", spooled" : "");
            }
        }
    }
}

// Compressed and binary inputs, and what is no regular file, are read line
// by line, where the decoding stream tells what they are; so are files
// that cannot be opened. A NUL byte past the bytes checked is plain text.
TEST(ChunksTest, OnlyPlainRegularFilesAreChunked) {
    TempDir dir;
    const std::string late(kBinaryCheckBytes, 'z');
    EXPECT_NE(ChunkedFile::open(dir.write("plain.jsonl", "{}\n")), nullptr);
    EXPECT_NE(ChunkedFile::open(dir.write("late-nul.jsonl", late + std::string("\0\n", 2))), nullptr);
    const struct {
        const char *name;
        std::string content;
    } notPlain[] = {
        {"gzip", orvolog::test::gzip("{}\n")},
        {"a NUL byte among the first bytes", std::string("{}\n\0\n", 5)},
        {"ELF", "\x7f" "ELF\2\1\1"},
    };
    for (const auto &c : notPlain)
        EXPECT_EQ(ChunkedFile::open(dir.write("input", c.content)), nullptr) << c.name;
    EXPECT_EQ(ChunkedFile::open(dir.file("missing.jsonl")), nullptr);
    EXPECT_EQ(ChunkedFile::open(dir.mkdir("folder")), nullptr);
#if !defined(_WIN32)
    // A FIFO is left to the line by line reading without being opened,
    // which would wait for a writer.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::future<bool> chunked = std::async(std::launch::async, [&] { return ChunkedFile::open(fifo) != nullptr; });
    const bool answered = chunked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!answered) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the open return
    EXPECT_TRUE(answered) << "the FIFO was opened";
    EXPECT_FALSE(chunked.get());
#endif
}

// Bytes written behind the size the file had when opened are not read; a
// file that shrinks gives the lines of what is left of it, each once.
TEST(ChunksTest, AFileThatChangesWhileReadGivesEachLineOnce) {
    TempDir dir;
    std::string content;
    for (int i = 0; i < 100; ++i) content += "{\"n\":" + std::to_string(i) + "}\n";
    std::vector<std::string> all;
    forEachLine(content, [&](std::string_view line) { all.emplace_back(line); });

    const std::string grows = dir.write("grows.jsonl", content);
    const std::shared_ptr<ChunkedFile> growing = ChunkedFile::open(grows);
    ASSERT_NE(growing, nullptr);
    std::ofstream(grows, std::ios::binary | std::ios::app) << "{\"late\":1}\n";
    EXPECT_EQ(readChunks(*growing, 64).lines, all);

    for (const size_t keep : {content.size() / 2, content.size() / 2 + 3, size_t{0}}) {
        const std::string shrinks = dir.write("shrinks.jsonl", content);
        const std::shared_ptr<ChunkedFile> shrinking = ChunkedFile::open(shrinks);
        ASSERT_NE(shrinking, nullptr);
        std::filesystem::resize_file(shrinks, keep);
        std::vector<std::string> left;
        forEachLine(std::string_view(content).substr(0, keep), [&](std::string_view line) { left.emplace_back(line); });
        EXPECT_EQ(readChunks(*shrinking, 64).lines, left) << "kept " << keep;
    }
}

}  // namespace
