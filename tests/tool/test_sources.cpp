// The sources stage: lines handed out as soon as they arrive, whatever
// their length, with the buffer back at its first size after a long one;
// whether the next line would have to wait; and the rotated siblings of a
// file, in the order they were written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#  include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "blocks.h"
#include "compressed.h"
#include "rotated.h"
#include "feed.h"
#include "sources.h"
#include "test_support.h"

namespace {

using namespace orvolog::tool;
using orvolog::test::TempDir;

class Pipe {
public:
    Pipe() { EXPECT_EQ(orvolog::test::openPipe(ends_), 0); }
    ~Pipe() {
        closeWriter();
        close(ends_[0]);
    }
    int reader() const { return ends_[0]; }
    void put(const std::string &bytes) const {
        EXPECT_EQ(::write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriter() {
        if (ends_[1] >= 0) close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int ends_[2] = {-1, -1};
};

// A line is handed out once its newline is there, while the writer keeps
// the pipe open; a reader that waited for a full block would never return.
TEST(LineReaderTest, HandsOutALineAsSoonAsItArrives) {
    Pipe pipe;
    FdStream stream(pipe.reader());
    LineReader reader(stream);
    pipe.put("first\nsec");
    std::future<std::string> got = std::async(std::launch::async, [&] {
        std::string_view line;
        return reader.next(&line) == LineStatus::kLine ? std::string(line) : std::string("<end>");
    });
    const bool arrived = got.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!arrived) pipe.closeWriter();  // lets the reader return, so the test can end
    EXPECT_TRUE(arrived) << "the first line did not come while the pipe stayed open";
    EXPECT_EQ(got.get(), "first");
    // The unfinished line waits for its newline, or for the end.
    pipe.put("ond\nlast");
    pipe.closeWriter();
    std::string_view line;
    ASSERT_EQ(reader.next(&line), LineStatus::kLine);
    EXPECT_EQ(line, "second");
    ASSERT_EQ(reader.next(&line), LineStatus::kLine);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(reader.next(&line), LineStatus::kEnd);
    EXPECT_EQ(reader.error(), "");
}

// ready() says whether next() would wait: it would while a line is
// unfinished, however much of it has arrived.
TEST(LineReaderTest, ReadySaysWhetherTheNextLineWouldWait) {
    Pipe pipe;
    FdStream stream(pipe.reader());
    LineReader reader(stream);
    EXPECT_FALSE(reader.ready());  // nothing has arrived
    pipe.put("unfini");
    EXPECT_FALSE(reader.ready());  // a part of a line
    pipe.put("shed\nnext");
    EXPECT_TRUE(reader.ready());
    std::string_view line;
    ASSERT_EQ(reader.next(&line), LineStatus::kLine);
    EXPECT_EQ(line, "unfinished");
    EXPECT_FALSE(reader.ready());
    pipe.closeWriter();
    EXPECT_TRUE(reader.ready());  // the end: the last line comes at once
    ASSERT_EQ(reader.next(&line), LineStatus::kLine);
    EXPECT_EQ(line, "next");
    EXPECT_EQ(reader.next(&line), LineStatus::kEnd);
}

TEST(LineReaderTest, GivesTheBufferBackAfterALongLine) {
    TempDir dir;
    const std::string longLine(5 * 1024 * 1024 + 3, 'x');
    const std::string path = dir.write("long.txt", "a\n" + longLine + "\nb\nc\n");
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FdStream stream(fd);
    LineReader reader(stream);
    const size_t first = reader.capacity();
    EXPECT_EQ(first, kLineBufferSize + kLinePadding);
    std::string_view line;
    ASSERT_EQ(reader.next(&line), LineStatus::kLine);
    EXPECT_EQ(line, "a");
    ASSERT_EQ(reader.next(&line), LineStatus::kLine);
    EXPECT_EQ(line, longLine);
    EXPECT_GT(reader.capacity(), longLine.size());
    ASSERT_EQ(reader.next(&line), LineStatus::kLine);
    EXPECT_EQ(line, "b");
    EXPECT_EQ(reader.capacity(), first);
    ASSERT_EQ(reader.next(&line), LineStatus::kLine);
    EXPECT_EQ(line, "c");
    EXPECT_EQ(reader.next(&line), LineStatus::kEnd);
    close(fd);
}

// A stream of given bytes handed out in pieces of at most piece bytes,
// then the end, or an error where the bytes end.
class PiecesStream final : public ByteStream {
public:
    PiecesStream(std::string bytes, size_t piece, bool failAtEnd = false)
        : bytes_(std::move(bytes)), piece_(piece), failAtEnd_(failAtEnd) {}

private:
    Status readSome(char *into, size_t capacity, size_t *got, std::string *error) override {
        if (at_ == bytes_.size()) {
            if (!failAtEnd_) return Status::kEnd;
            *error = "cannot read: Input/output error";
            return Status::kError;
        }
        *got = std::min({capacity, piece_, bytes_.size() - at_});
        std::memcpy(into, bytes_.data() + at_, *got);
        at_ += *got;
        return Status::kData;
    }
    std::string bytes_;
    size_t piece_, at_ = 0;
    bool failAtEnd_;
};

// The lines a reader gives up to its end, a line too long to hold as
// "<N bytes at OFFSET>"; and the largest its buffer was.
struct ReadLines {
    std::vector<std::string> lines;
    size_t largestBuffer = 0;
};

ReadLines readLines(ByteStream &stream, size_t maxLine) {
    LineReader reader(stream, maxLine);
    ReadLines read;
    std::string_view line;
    while (reader.next(&line) == LineStatus::kLine) {
        read.largestBuffer = std::max(read.largestBuffer, reader.capacity());
        if (reader.tooLong() == 0) {
            read.lines.emplace_back(line);
            continue;
        }
        EXPECT_EQ(line, "");
        read.lines.push_back("<" + std::to_string(reader.tooLong()) + " bytes at " +
                             std::to_string(reader.lineOffset()) + ">");
    }
    return read;
}

// A line longer than the limit comes empty with its length, in whatever
// pieces its bytes arrive, and the buffer never holds it: it stays within
// the limit and a read's worth more. A line at the limit comes whole.
TEST(LineReaderTest, ALineTooLongToHoldIsDroppedAndMeasured) {
    const std::string huge(3 * kLineBufferSize + 5, 'h');
    const struct {
        const char *name;
        std::string bytes;
        size_t maxLine;
        std::vector<std::string> lines;
    } cases[] = {
        {"at and past the limit", "short\n12345678\n123456789\r\nafter\n", 8,
         {"short", "12345678", "<10 bytes at 15>", "after"}},
        {"the last line, without a newline", "a\n1234567890", 8, {"a", "<10 bytes at 2>"}},
        {"empty lines around it", "\n123456789\n\n", 8, {"", "<9 bytes at 1>", ""}},
        {"far longer than the buffer", "a\n" + huge + "\nb\n" + huge, kLineBufferSize,
         {"a", "<" + std::to_string(huge.size()) + " bytes at 2>", "b",
          "<" + std::to_string(huge.size()) + " bytes at " + std::to_string(huge.size() + 5) + ">"}},
        {"held at the limit", "a\n" + huge + "\nb", huge.size(), {"a", huge, "b"}},
    };
    for (const auto &c : cases) {
        for (const size_t piece : {size_t{1}, size_t{5}, size_t{1} << 20}) {
            if (piece == 1 && c.bytes.size() > 100000) continue;  // a byte at a time only where it is quick
            PiecesStream stream(c.bytes, piece);
            const ReadLines read = readLines(stream, c.maxLine);
            EXPECT_EQ(read.lines, c.lines) << c.name << ", pieces of " << piece;
            EXPECT_LE(read.largestBuffer, c.maxLine + kLineBufferSize + kLinePadding) << c.name;
        }
    }
    // A read error inside a line too long to hold drops it: where the next
    // record would begin is not known.
    PiecesStream failing("a\n" + huge, 4096, true);
    EXPECT_EQ(readLines(failing, 8).lines, std::vector<std::string>{"a"});
    EXPECT_EQ(failing.error(), "cannot read: Input/output error");
}

// The lines of the blocks a BlockReader gives up to its end, a line too
// long to hold (behind a block or in it) as readLines gives it; each block checked against the
// stream's bytes at its offset, and to be followed by the padding.
std::vector<std::string> readBlocks(ByteStream &stream, const std::string &bytes, size_t blockBytes,
                                    size_t maxLine) {
    BlockReader reader(stream, blockBytes, maxLine);
    std::vector<std::string> lines;
    std::string block;
    ChunkSpan span;
    while (reader.next(&block, &span) == LineStatus::kLine) {
        EXPECT_GE(block.size(), span.length + kLinePadding);
        EXPECT_EQ(std::string_view(block).substr(0, span.length), std::string_view(bytes).substr(span.offset, span.length));
        EXPECT_TRUE(span.length > 0 || span.tooLong > 0);
        // A line too long to hold that came whole in a block is the
        // records library's to report, as in a plain file's chunk.
        forEachLine(std::string_view(block.data(), span.length), [&](std::string_view line) {
            if (line.size() <= maxLine) return lines.emplace_back(line), void();
            const uint64_t at = span.offset + static_cast<uint64_t>(line.data() - block.data());
            lines.push_back("<" + std::to_string(line.size()) + " bytes at " + std::to_string(at) + ">");
        });
        if (span.tooLong != 0)
            lines.push_back("<" + std::to_string(span.tooLong) + " bytes at " + std::to_string(span.offset + span.length) + ">");
    }
    return lines;
}

// Blocks hold the lines the line by line reading gives, whatever their
// size, the pieces the stream gives and the lines' lengths: empty and CR
// lines, lines longer than a block, lines too long to hold (at the start,
// between others, at the end without a newline), the last line without a
// newline, and after a read error the lines before the unfinished one.
TEST(BlockReaderTest, BlocksHoldTheLinesOfTheLineByLineReading) {
    const std::string huge(3 * kLineBufferSize + 5, 'h');
    std::string many;
    for (int k = 0; k < 300; ++k) many += std::string(static_cast<size_t>(k % 23), 'a' + k % 26) + (k % 7 ? "\n" : "\r\n");
    const struct {
        const char *name;
        std::string bytes;
        size_t maxLine;
    } cases[] = {
        {"many short lines", many, SIZE_MAX},
        {"empty lines and no newline at the end", "\n\n" + many + "\n\nlast", SIZE_MAX},
        {"at and past the limit", "short\n12345678\n123456789\r\nafter\n" + many, 8},
        {"too long first and last", "1234567890\n" + many + "1234567890", 8},
        {"longer than a block, and too long", "a\n" + huge + "\nb\n" + huge + "\n" + many, kLineBufferSize},
        {"held at the limit", many + huge + "\nb", huge.size()},
        {"nothing", "", SIZE_MAX},
    };
    for (const auto &c : cases) {
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            if (piece == 1 && c.bytes.size() > 100000) continue;  // a byte at a time only where it is quick
            for (const size_t blockBytes : {size_t{1}, size_t{100}, size_t{4096}, kLineBufferSize * 2}) {
                for (const bool fails : {false, true}) {
                    PiecesStream lineByLine(c.bytes, piece, fails), inBlocks(c.bytes, piece, fails);
                    EXPECT_EQ(readBlocks(inBlocks, c.bytes, blockBytes, c.maxLine), readLines(lineByLine, c.maxLine).lines)
                        << c.name << ", pieces of " << piece << ", blocks of " << blockBytes << (fails ? ", failing" : "");
                    EXPECT_EQ(inBlocks.error(), lineByLine.error()) << c.name;
                }
            }
        }
    }
}

// A block goes out as soon as whole lines have arrived and the stream
// would wait, however far it is from full; ready() says whether next()
// would wait.
TEST(BlockReaderTest, LiveInputIsNotHeldBack) {
    Pipe pipe;
    FdStream stream(pipe.reader());
    BlockReader reader(stream, 1 << 20, kDefaultMaxRecordSize);
    std::string block;
    ChunkSpan span;
    EXPECT_FALSE(reader.ready());
    pipe.put("first\nsecond\nthi");
    std::future<std::string> got = std::async(std::launch::async, [&] {
        return reader.next(&block, &span) == LineStatus::kLine ? block.substr(0, span.length) : std::string("<end>");
    });
    const bool arrived = got.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!arrived) pipe.closeWriter();  // lets the reader return, so the test can end
    EXPECT_TRUE(arrived) << "the block did not come while the pipe stayed open";
    EXPECT_EQ(got.get(), "first\nsecond\n");
    EXPECT_FALSE(reader.ready());  // an unfinished line
    pipe.put("rd\n");
    EXPECT_TRUE(reader.ready());
    ASSERT_EQ(reader.next(&block, &span), LineStatus::kLine);
    EXPECT_EQ(block.substr(0, span.length), "third\n");
    EXPECT_EQ(span.offset, 13u);
    pipe.closeWriter();
    EXPECT_EQ(reader.next(&block, &span), LineStatus::kEnd);
}

TEST(SourceTest, NumbersLinesAndSaysWhatFailed) {
    TempDir dir;
    Source source;
    std::string error;
    ASSERT_TRUE(source.open(dir.write("in.jsonl", "one\n\nthree"), &error));
    EXPECT_EQ(source.label(), dir.file("in.jsonl"));
    std::string_view line;
    for (const char *expected : {"one", "", "three"}) {
        ASSERT_EQ(source.next(&line), LineStatus::kLine);
        EXPECT_EQ(line, expected);
    }
    EXPECT_EQ(source.number(), 3u);
    EXPECT_EQ(source.next(&line), LineStatus::kEnd);
    EXPECT_EQ(source.failure(), "");

    Source missing;
    EXPECT_FALSE(missing.open(dir.file("none.jsonl"), &error));
    EXPECT_EQ(error, "cannot open " + dir.file("none.jsonl") + ": No such file or directory");

    Source folder;
#if defined(_WIN32)
    // Windows opens no folder as a file.
    EXPECT_FALSE(folder.open(dir.mkdir("folder"), &error));
    EXPECT_EQ(error.rfind("cannot open " + dir.file("folder") + ": ", 0), 0u) << error;
#else
    ASSERT_TRUE(folder.open(dir.mkdir("folder"), &error));
    EXPECT_EQ(folder.next(&line), LineStatus::kEnd);
    EXPECT_EQ(folder.failure(), "cannot read " + dir.file("folder") + ": Is a directory");
#endif

    Source input;
    ASSERT_TRUE(input.open(kStdinName, &error));
    EXPECT_EQ(input.label(), kStdinLabel);
}

// A UTF-8 byte-order mark that begins the input is no part of its first
// line; elsewhere it stays. A line too long to hold is numbered as any.
TEST(SourceTest, SkipsAByteOrderMarkAndNumbersALineTooLong) {
    TempDir dir;
    const std::string mark = "\xEF\xBB\xBF";
    Source source(10);
    std::string error;
    ASSERT_TRUE(source.open(dir.write("in.jsonl", mark + "one\n" + mark + "two\n0123456789A\nfour\n"), &error));
    std::string_view line;
    for (const std::string &expected : {std::string("one"), mark + "two", std::string(), std::string("four")}) {
        ASSERT_EQ(source.next(&line), LineStatus::kLine);
        EXPECT_EQ(line, expected);
        EXPECT_EQ(source.tooLong(), source.number() == 3 ? 11u : 0u) << source.number();
    }
    EXPECT_EQ(source.number(), 4u);
    EXPECT_EQ(withoutByteOrderMark(mark), "");
    EXPECT_EQ(withoutByteOrderMark("\xEF\xBB"), "\xEF\xBB");
}

// --max-record-size: bytes, or K, M or G (binary multiples, also KiB, MiB,
// GiB in any case) from 1 byte on; anything else is refused.
TEST(RecordSizeTest, TakesBytesAndBinaryMultiples) {
    const struct {
        const char *text;
        size_t size;
    } good[] = {
        {"1", 1},         {"1000", 1000},         {"1K", 1024},           {"1k", 1024},
        {"64M", 64u << 20}, {"2G", size_t{2} << 30}, {"3KiB", 3 * 1024}, {"5mib", 5u << 20},
    };
    for (const auto &g : good) {
        size_t size = 0;
        std::string error;
        EXPECT_TRUE(parseRecordSize(g.text, &size, &error)) << g.text << ": " << error;
        EXPECT_EQ(size, g.size) << g.text;
    }
    for (const char *bad : {"", "0", "0K", "-1", "+1", "1.5M", "M", "1KB", "1T", "1 K", "1Kib ", "99999999999999999999",
                            "2000000000G"}) {
        size_t size = 7;
        std::string error;
        EXPECT_FALSE(parseRecordSize(bad, &size, &error)) << bad;
        EXPECT_EQ(size, 7u) << bad;
        EXPECT_EQ(error.rfind("\"" + std::string(bad) + "\" is not a size", 0), 0u) << error;
    }
}

TEST(SourceTest, NoFilesMeansStandardInput) {
    EXPECT_EQ(inputNames({}), std::vector<std::string>{kStdinName});
    EXPECT_EQ(inputNames({"a", "-", "b"}), (std::vector<std::string>{"a", "-", "b"}));
}

// The lines a feed gives, each as "label:number:line", up to its end; a
// merge's beginning and its inputs' ends as "begins at FIRST: COUNT" and
// "N ends[: failure]", a chunk as "label chunk OFFSET+LENGTH", each line or
// chunk merged at once when window is given.
std::vector<std::string> fedLines(Feed &feed, MergeWindow *window = nullptr) {
    std::vector<std::string> got;
    FedLine fed;
    while (feed.next(&fed) == LineStatus::kLine) {
        switch (fed.kind) {
        case FedLine::Kind::kLine:
            got.push_back(fed.source->label() + ":" + std::to_string(fed.source->number()) + ":" + std::string(fed.line));
            if (window != nullptr) window->merged(fed.mergeInput);
            break;
        case FedLine::Kind::kMergeBegins:
            got.push_back("begins at " + std::to_string(fed.mergeInput) + ": " + std::to_string(fed.count));
            break;
        case FedLine::Kind::kInputEnds:
            got.push_back(std::to_string(fed.mergeInput) + " ends" + (fed.failure.empty() ? "" : ": " + fed.failure));
            break;
        case FedLine::Kind::kInputWaits:
            got.push_back(std::to_string(fed.mergeInput) + " waits");
            break;
        case FedLine::Kind::kChunk:
            got.push_back(fed.file->label() + " chunk " + std::to_string(fed.chunk.offset) + "+" +
                          std::to_string(fed.chunk.length) + (fed.chunk.tooLong != 0 ? " too long" : ""));
            if (window != nullptr) window->merged(fed.mergeInput);
            break;
        }
    }
    return got;
}

// In turn, each input's lines with their own numbers; an input that cannot
// be opened or read is told once and the others are read. Merged, each
// input on its own with the same numbers, its end told in its place; the
// merge's inputs are numbered on from those of the window's merges before.
TEST(FeedTest, InTurnAndMergedLinesKeepTheirInputAndNumber) {
    TempDir dir;
    const std::string a = dir.write("a", "1 a\n3 a\n"), b = dir.write("b", "2 b\nb untimed\n3 b\n");
    const std::string missing = dir.file("missing"), folder = dir.mkdir("folder");
    std::vector<std::string> faults;
    const InputFault tell = [&faults](const std::string &what) { faults.push_back(what); };
    Feed::Options inTurn;
    Feed sequential({a, missing, folder, b}, inTurn, tell);
    EXPECT_EQ(fedLines(sequential),
              (std::vector<std::string>{a + ":1:1 a", a + ":2:3 a", b + ":1:2 b", b + ":2:b untimed", b + ":3:3 b"}));
    // Windows opens no folder as a file.
    const std::string folderFault = ORVOLOG_TEST_NATIVE("cannot read " + folder + ": Is a directory",
                                                        "cannot open " + folder + ": Permission denied");
    EXPECT_EQ(faults, (std::vector<std::string>{"cannot open " + missing + ": No such file or directory", folderFault}));
    faults.clear();
    MergeWindow window(4);
    window.add(3);  // a merge before this one
    Feed::Options merge;
    merge.merge = true;
    merge.window = &window;
    Feed merged({a, missing, folder, b}, merge, tell);
    // A folder is read and fails at its end, or (Windows) is not opened.
    std::vector<std::string> expected{a + ":1:1 a", a + ":2:3 a", "3 ends"};
    if (faults.size() == 1) expected.push_back("4 ends: " + folderFault);
    const std::string last = std::to_string(3 + expected.size() - 2);
    expected.insert(expected.begin(), "begins at 3: " + std::to_string(expected.size() - 1));
    for (const std::string line : {":1:2 b", ":2:b untimed", ":3:3 b"}) expected.push_back(b + line);
    expected.push_back(last + " ends");
    EXPECT_EQ(fedLines(merged, &window), expected);
    EXPECT_EQ(faults.size(), ORVOLOG_TEST_NATIVE(1u, 2u));
    EXPECT_GT(merged.bytesRead(), 0u);
}

// A merge's window bounds the lines of each input read and not yet merged:
// the feed reads on in another input, and says that it must wait for room
// once none has any.
TEST(FeedTest, MergedInputsAreReadNoFurtherThanTheirWindow) {
    TempDir dir;
    const std::string a = dir.write("a", "a1\na2\na3\n"), b = dir.write("b", "b1\n");
    MergeWindow window(2);
    Feed::Options merge;
    merge.merge = true;
    merge.window = &window;
    Feed merged({a, b}, merge, [](const std::string &) {});
    FedLine fed;
    std::vector<std::string> got;
    const auto nextLine = [&] {
        EXPECT_EQ(merged.next(&fed), LineStatus::kLine);
        return fed.kind == FedLine::Kind::kLine ? std::string(fed.line) : "(not a line)";
    };
    nextLine();  // the merge begins
    for (int k = 0; k < 3; ++k) got.push_back(nextLine());
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "a2", "b1"}));
    EXPECT_TRUE(merged.hasRoom());  // b has, for its end
    EXPECT_EQ(nextLine(), "(not a line)");
    EXPECT_EQ(fed.kind, FedLine::Kind::kInputEnds);
    EXPECT_FALSE(merged.hasRoom());
    window.merged(0);
    EXPECT_TRUE(merged.hasRoom());
    EXPECT_EQ(nextLine(), "a3");
    window.stop();
    EXPECT_EQ(merged.next(&fed), LineStatus::kEnd);  // no room, and the run stopped
}

// A merge of plain files read to their end, with chunkBytes, reads each in
// chunks of whole lines (their size shared out by the window), and its
// window counts chunks; when one input is compressed, or a file cannot be
// opened, every input is read line by line as before (the fault told).
TEST(FeedTest, MergedPlainFilesAreReadInChunks) {
    TempDir dir;
    std::string aText;
    for (int k = 0; k < 6000; ++k) aText += "a line of the first file " + std::to_string(k) + "\n";
    const std::string a = dir.write("a", aText), b = dir.write("b", "b1\nb2");
    const std::string bGz = dir.write("b.gz", orvolog::test::gzip("b1\nb2"));
    std::vector<std::string> faults;
    const InputFault tell = [&faults](const std::string &what) { faults.push_back(what); };
    Feed::Options merge;
    merge.merge = true;
    merge.chunkBytes = 8192;
    MergeWindow window(MergeWindow::linesFor(2));
    merge.window = &window;
    Feed chunked({a, b}, merge, tell);
    FedLine fed;
    ASSERT_EQ(chunked.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.kind, FedLine::Kind::kMergeBegins);
    // a is read in chunks up to its window, then b, then (the merge having
    // taken a chunk of a) a again.
    std::vector<std::string> kinds;
    uint64_t planned = 0;
    for (size_t k = 0; k < MergeWindow::chunksFor(2); ++k) {
        ASSERT_EQ(chunked.next(&fed), LineStatus::kLine);
        ASSERT_EQ(fed.kind, FedLine::Kind::kChunk);
        EXPECT_EQ(fed.file->label(), a);
        EXPECT_EQ(fed.chunk.offset, planned);
        planned += fed.chunk.length;
        EXPECT_EQ(aText[planned - 1], '\n');  // whole lines
        EXPECT_LE(fed.chunk.length, 8192u + 64);
    }
    ASSERT_EQ(chunked.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.file->label(), b);
    EXPECT_EQ(fed.chunk.length, 5u);
    ASSERT_EQ(chunked.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.kind, FedLine::Kind::kInputEnds);
    EXPECT_EQ(fed.mergeInput, 1u);
    EXPECT_FALSE(chunked.hasRoom());
    window.merged(0);
    ASSERT_EQ(chunked.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.kind, FedLine::Kind::kChunk);
    EXPECT_EQ(fed.chunk.offset, planned);
    EXPECT_EQ(chunked.bytesRead(), planned + fed.chunk.length + 5);
    window.stop();
    EXPECT_TRUE(faults.empty());
    // Line by line when one cannot be read in chunks.
    for (const std::string &other : {bGz, dir.file("missing")}) {
        MergeWindow lines(MergeWindow::linesFor(2));
        merge.window = &lines;
        Feed byLine({b, other}, merge, tell);
        const std::vector<std::string> got = fedLines(byLine, &lines);
        ASSERT_GE(got.size(), 3u) << other;
        EXPECT_EQ(got[1], b + ":1:b1") << other;
        EXPECT_EQ(got[2], b + ":2:b2") << other;
    }
    EXPECT_EQ(faults, std::vector<std::string>{"cannot open " + dir.file("missing") + ": No such file or directory"});
}

// The siblings logrotate leaves, oldest first: numbered ones by number
// from the highest, then dated ones by date and time; any compressed
// suffix; the same number or date in the order of the names.
TEST(RotatedTest, SiblingsComeOldestFirst) {
    const struct {
        const char *what;
        std::vector<std::string> names, order;
    } cases[] = {
        {"numbered, with delaycompress and start 0",
         {"app.log", "app.log.1", "app.log.10.gz", "app.log.2.gz", "app.log.0", "app.log.3.zst"},
         {"app.log.10.gz", "app.log.3.zst", "app.log.2.gz", "app.log.1", "app.log.0"}},
        {"dated: days, hours, seconds, dashes",
         {"app.log-20261221.gz", "app.log-2026122023.bz2", "app.log-20261220", "app.log-2026-12-19.xz",
          "app.log-20261221-1766361600", "app.log-20261221-1766300000", "app.log-20261221120000"},
         {"app.log-2026-12-19.xz", "app.log-20261220", "app.log-2026122023.bz2", "app.log-20261221.gz",
          "app.log-20261221-1766300000", "app.log-20261221-1766361600", "app.log-20261221120000"}},
        {"both kinds: the numbered ones first",
         {"app.log-20261221", "app.log.1", "app.log.2.gz", "app.log-20261201.gz"},
         {"app.log.2.gz", "app.log.1", "app.log-20261201.gz", "app.log-20261221"}},
        {"the same number twice: by name", {"app.log.1.gz", "app.log.1", "app.log.1.bz2"},
         {"app.log.1", "app.log.1.bz2", "app.log.1.gz"}},
        {"no siblings",
         {"app.log", "app.log.gz", "app.log.1.old", "app.log.1.lz4", "app.log.1.gz.gz", "app.log.", "app.log.-1",
          "app.log.1234567890", "app.log-2026122", "app.log-202612211", "app.log-20261221-", "app.log-2026-12-2",
          "app.log-20261221-12a", "app.logs.1", "xapp.log.1", "app.log1", "app.log-.gz"},
         {}},
    };
    for (const auto &c : cases) EXPECT_EQ(rotationOrder("app.log", c.names), c.order) << c.what;
}

// Siblings are named as the file is, folders among them are none, and
// standard input has none; with --follow a feed reads the siblings of each
// followed file to their end first, then follows the file.
TEST(RotatedTest, SiblingsAreFoundBesideTheFileAndReadBeforeItIsFollowed) {
    TempDir dir;
    const std::string file = dir.write("logs/app.log", "1 current\n");
    dir.write("logs/app.log.1", "1 one\n");
    dir.write("logs/app.log-20261221", "1 dated\n");
    dir.write("logs/other.log.1", "1 other\n");
    dir.mkdir("logs/app.log.2");
    EXPECT_EQ(rotatedSiblings(file), (std::vector<std::string>{file + ".1", file + "-20261221"}));
    EXPECT_EQ(rotatedSiblings(kStdinName), std::vector<std::string>());
    EXPECT_EQ(rotatedSiblings(dir.file("missing/app.log")), std::vector<std::string>());
    EXPECT_EQ(withRotatedSiblings({file, kStdinName}),
              (std::vector<std::string>{file + ".1", file + "-20261221", file, kStdinName}));

    // Followed, each line tells the file it is of: a sibling's is the file's
    // it was rotated from (--follow's first records count them together).
    const std::string other = dir.write("logs/other.log", "1 other now\n");
    Feed::Options followed;
    followed.follow = followed.rotated = true;
    std::vector<std::string> faults;
    Feed feed({file, other}, followed, [&faults](const std::string &what) { faults.push_back(what); });
    std::vector<std::string> got;
    FedLine fed;
    for (LineStatus status; (status = feed.next(&fed)) != LineStatus::kWouldBlock;) {
        ASSERT_EQ(status, LineStatus::kLine);
        got.push_back(std::to_string(fed.input) + " " + fed.source->label() + ":" + std::string(fed.line));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"0 " + file + ".1:1 one", "0 " + file + "-20261221:1 dated",
                                             "1 " + other + ".1:1 other", "0 " + file + ":1 current",
                                             "1 " + other + ":1 other now"}));
    EXPECT_EQ(faults, std::vector<std::string>());
}

// ready() says whether next() would wait for an input: a merge waits while
// the input it reads next has no whole line, whatever the others hold; the
// input read next is the one read before while it has room in its window.
TEST(FeedTest, ReadySaysWhetherAnInputWouldHoldTheNextLineBack) {
    TempDir dir;
    const std::string file = dir.write("file", "1 file\n4 file\n");
#if defined(_WIN32)
    // A named pipe stands in for the FIFO; the feed opens it by its name.
    const std::string fifo = "\\\\.\\pipe\\orvolog-feed-" + std::to_string(GetCurrentProcessId());
    const HANDLE writer = CreateNamedPipeA(fifo.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const auto put = [writer](const std::string &bytes) {
        ConnectNamedPipe(writer, nullptr);  // the feed has opened it already: at once
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        EXPECT_EQ(written, bytes.size());
    };
    const auto closeWriter = [writer] { CloseHandle(writer); };
#else
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR);  // so that opening it to read does not wait
    ASSERT_GE(writer, 0);
    const auto put = [writer](const std::string &bytes) {
        EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    const auto closeWriter = [writer] { close(writer); };
#endif
    MergeWindow window(1);
    Feed::Options merge;
    merge.merge = true;
    merge.window = &window;
    Feed merged({file, fifo}, merge, [](const std::string &) {});
    FedLine fed;
    ASSERT_EQ(merged.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.kind, FedLine::Kind::kMergeBegins);
    EXPECT_TRUE(merged.ready());  // the file's first line
    ASSERT_EQ(merged.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.line, "1 file");
    EXPECT_FALSE(merged.ready());  // the file has no room: the pipe's line comes next
    put("2 pi");
    EXPECT_FALSE(merged.ready());
    put("pe\n");
    EXPECT_TRUE(merged.ready());
    ASSERT_EQ(merged.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.line, "2 pipe");
    window.merged(0);
    EXPECT_TRUE(merged.ready());  // the file has room again
    ASSERT_EQ(merged.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.line, "4 file");
    window.merged(0);
    window.merged(1);
    ASSERT_EQ(merged.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.kind, FedLine::Kind::kInputEnds);  // the file's
    EXPECT_FALSE(merged.ready());  // the pipe's next line
    closeWriter();
    EXPECT_TRUE(merged.ready());  // its end
    ASSERT_EQ(merged.next(&fed), LineStatus::kLine);
    EXPECT_EQ(fed.kind, FedLine::Kind::kInputEnds);
    EXPECT_EQ(merged.next(&fed), LineStatus::kEnd);
}

}  // namespace
