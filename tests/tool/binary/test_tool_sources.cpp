// orvolog-format end to end, its inputs: standard input and files in turn,
// long lines, records longer than --max-record-size, memory that cannot be
// had, input typed on a terminal, gzip, zstd, xz and bzip2 input,
// byte-order marks and NUL bytes, from files and standard input alike; and
// the rotated siblings of files (--rotated).
#if !defined(_WIN32)
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/resource.h>
#  include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "compressed.h"
#include "tool_test.h"

namespace {

using namespace orvolog::test;

TEST_F(ToolTest, ReadsStandardInputAndFilesInTurn) {
    const std::string a = write("a.jsonl", "{\"type\":0,\"text\":\"a1\"}\n{\"type\":0,\"text\":\"a2\"}\n");
    const std::string b = write("b.jsonl", "{\"type\":0,\"text\":\"b1\"}");  // no final newline
    const std::string input = "{\"type\":0,\"text\":\"s1\"}\r\n\n   \n{\"type\":\"x\"}\n";
    const struct {
        std::vector<std::string> files;
        std::string out, err;
    } cases[] = {
        {{}, "s1\n", "<stdin>:4: "},
        {{"-"}, "s1\n", "<stdin>:4: "},
        {{a, "-", b}, "a1\na2\ns1\nb1\n", "<stdin>:4: "},
        {{b, a}, "b1\na1\na2\n", ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const ToolRun result = run(args, input);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(result.exit, c.err.empty() ? 0 : 1);
    }
}

TEST_F(ToolTest, LongLinesAndMembersAreHandledWhole) {
    const std::string text(3 * 1024 * 1024 + 17, 't');
    const std::string who(5000, 'w');
    const std::string name(100000, 'n');
    const std::string file = write("r.jsonl", "{\"type\":0,\"text\":\"" + text + "\"}\n" +
                                                  "{\"type\":0,\"who\":\"" + who + "\",\"text\":\"tail\"}\n" +
                                                  "{\"type\":\"" + name + "\"}\n");
    const ToolRun result = run({"-f", "who,text", file});
    EXPECT_EQ(result.exit, 1);
    const std::vector<std::string> got = lines(result.out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], text);
    // The header is bounded by the library; the body comes whole behind it.
    EXPECT_EQ(got[1].substr(0, 2), "[w");
    EXPECT_EQ(got[1].substr(got[1].size() - 4), "tail");
    // A huge value is cut in the message that quotes it, after 200 characters.
    EXPECT_LT(result.err.size(), 600u) << result.err.substr(0, 600);
    EXPECT_NE(result.err.find("unknown type name \"" + std::string(200, 'n') + "...\" ("), std::string::npos)
        << result.err.substr(0, 600);
}

// A record whose line is size bytes long, its text of the letter fill.
std::string recordOfSize(size_t size, char fill) {
    const std::string frame = R"({"type":0,"text":""})";
    return R"({"type":0,"text":")" + std::string(size - frame.size(), fill) + "\"}";
}

// A record longer than --max-record-size is reported with its file, line
// and size and skipped, and the run goes on, from every kind of input: a
// plain file in chunks (one that runs on past a chunk too), standard
// input, compressed files, merged files. One at the limit is formatted.
TEST_F(ToolTest, RecordsLongerThanTheLimitAreReportedAndSkipped) {
    const std::string atLimit = recordOfSize(1024, 'k');
    const std::string records = R"({"type":0,"text":"before"})" "\n" + atLimit + "\n" + recordOfSize(1025, 'x') + "\n" +
                                recordOfSize(5000, 'y') + "\n" + recordOfSize(300 * 1024, 'z') + "\n" +
                                R"({"type":0,"text":"after"})" "\n";
    const std::string plain = write("r.jsonl", records), gz = write("r.jsonl.gz", orvolog::test::gzip(records));
    const std::string zst = write("r.zst", orvolog::test::zstd(records)), empty = write("empty.jsonl", "");
    const std::string expectedOut = "before\n" + std::string(1004, 'k') + "\nafter\n";
    const auto reports = [](const std::string &label) {
        return label + ":3: record too long: 1025 bytes (--max-record-size is 1024)\n" + label +
               ":4: record too long: 5000 bytes (--max-record-size is 1024)\n" + label +
               ":5: record too long: 307200 bytes (--max-record-size is 1024)\n"
               "orvolog-format: records: 6 read, 3 shown, 0 filtered out, 3 failed to parse, 0 failed to render\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string input, label;
    } cases[] = {
        {{"-j", "1", plain}, "", plain},
        {{"-j", "4", plain}, "", plain},
        {{"-j", "1"}, plain, "<stdin>"},
        {{"-j", "4"}, zst, "<stdin>"},
        {{"-j", "4", gz}, "", gz},
        {{"-j", "1", "-m", plain, empty}, "", plain},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text", "--summary", "--max-record-size", "1K"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = c.input.empty() ? run(args) : runReading(c.input, args);
        const std::string name = testing::PrintToString(c.args);
        EXPECT_EQ(result.exit, 1) << name;
        EXPECT_EQ(result.out, expectedOut) << name;
        const std::string said = result.err.substr(0, result.err.find("orvolog-format: by type"));
        EXPECT_EQ(said, reports(c.label)) << name;
    }
}

#if defined(__linux__)
// A zstd stream of the lines before, a line of size bytes of the letter
// fill, and the lines after; made in pieces, so the line is never held.
std::string zstdAround(const std::string &before, uint64_t size, char fill, const std::string &after) {
    ZSTD_CCtx *context = ZSTD_createCCtx();
    std::string out;
    std::vector<char> buffer(ZSTD_CStreamOutSize());
    const std::string piece(1 << 20, fill);
    const auto put = [&](std::string_view bytes, ZSTD_EndDirective mode) {
        ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
        size_t left = 0;
        do {
            ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
            left = ZSTD_compressStream2(context, &output, &input, mode);
            EXPECT_FALSE(ZSTD_isError(left));
            out.append(buffer.data(), output.pos);
        } while (mode == ZSTD_e_end ? left != 0 : input.pos < input.size);
    };
    put(before, ZSTD_e_continue);
    for (uint64_t done = 0; done < size; done += piece.size())
        put(std::string_view(piece).substr(0, std::min<uint64_t>(piece.size(), size - done)), ZSTD_e_continue);
    put("\n" + after, ZSTD_e_end);
    ZSTD_freeCCtx(context);
    return out;
}

// The same for xz and bzip2: a stream of before, streams each of a piece
// of the line (one made once and repeated: what they decode to is many
// times their size), and a stream of the newline and after.
std::string concatenatedAround(std::string (*compress)(const std::string &), const std::string &before,
                               uint64_t size, char fill, const std::string &after) {
    constexpr uint64_t kPiece = uint64_t{64} << 20;
    const std::string piece = compress(std::string(kPiece, fill));
    std::string out = compress(before);
    for (uint64_t done = 0; done < size; done += kPiece) out += piece;
    return out + compress("\n" + after);
}

// Memory that cannot be had (here: under an address-space limit, with a
// record limit far above it) ends the run with one message and exit status
// 2, never an abort, whichever thread asked for it: the only one, the
// reader of a compressed input, a worker reading a chunk. The lines made
// before it are written. Within the record limit the same input is read,
// from every compression, in flat memory however far it expands.
TEST_F(ToolTest, MemoryThatCannotBeHadEndsTheRunWithOneMessage) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
    constexpr uint64_t kHuge = uint64_t{1} << 30;
    constexpr rlim_t kAddressSpace = rlim_t{512} << 20;
    const std::string before = R"({"type":0,"text":"before"})" "\n", after = R"({"type":0,"text":"after"})" "\n";
    const std::string zst = write("huge.zst", zstdAround(before, kHuge, 'a', after));
    const std::string xz = write("huge.xz", concatenatedAround(orvolog::test::xz, before, kHuge, 'a', after));
    const std::string bz2 = write("huge.bz2", concatenatedAround(orvolog::test::bzip2, before, kHuge, 'a', after));
    // A line of letters and then zero bytes, past the first 4 KiB (looked at
    // for binary data), which the file holds as a hole.
    const std::string sparse = write("sparse.jsonl", before + std::string(5000, 'a'));
    std::filesystem::resize_file(sparse, before.size() + kHuge);
    std::ofstream(sparse, std::ios::binary | std::ios::app) << "\n" + after;
    const auto runLimited = [&](const std::vector<std::string> &args, const std::string &input) {
        rlimit old{};
        EXPECT_EQ(getrlimit(RLIMIT_AS, &old), 0);
        rlimit limited = old;
        limited.rlim_cur = std::min(kAddressSpace, old.rlim_max);
        EXPECT_EQ(setrlimit(RLIMIT_AS, &limited), 0);  // the tool's process takes it over
        const ToolRun result = input.empty() ? run(args) : runReading(input, args);
        EXPECT_EQ(setrlimit(RLIMIT_AS, &old), 0);
        return result;
    };
    const std::string tooLong = ": record too long: " + std::to_string(kHuge) + " bytes (--max-record-size is 67108864)\n";
    const struct {
        std::vector<std::string> args;
        std::string input, err;
    } cases[] = {
        {{"-j", "1"}, zst, "<stdin>:2" + tooLong},
        {{"-j", "4", sparse}, "", sparse + ":2" + tooLong},
        {{"-j", "1", xz}, "", xz + ":2" + tooLong},
        {{"-j", "4"}, bz2, "<stdin>:2" + tooLong},
        {{"-j", "1", "--max-record-size", "16G"}, zst, "orvolog-format: out of memory\n"},
        {{"-j", "4", "--max-record-size", "16G"}, zst, "orvolog-format: out of memory\n"},
        {{"-j", "4", "--max-record-size", "16G", sparse}, "", "orvolog-format: out of memory\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = runLimited(args, c.input);
        const std::string name = testing::PrintToString(c.args);
        const bool outOfMemory = c.err.find("out of memory") != std::string::npos;
        EXPECT_EQ(result.exit, outOfMemory ? 2 : 1) << name;
        EXPECT_EQ(result.err, c.err) << name;
        if (outOfMemory) {
            EXPECT_EQ(std::string("before\nafter\n").rfind(result.out, 0), 0u) << name << ": " << result.out;
        } else {
            EXPECT_EQ(result.out, "before\nafter\n") << name;
        }
    }
    // The lines read before it on one thread or on the reader's are written.
    EXPECT_EQ(runLimited({"-f", "text", "-j", "4", "--max-record-size", "16G"}, zst).out, "before\n");
}

// Newest first holds nothing of a plain file it reads from its end, and
// standard input and a merge's lines in a temporary file, not in memory:
// the peak memory of a run over 64 MiB of records stays far below their
// size (holding them all took more than their size), from a plain file on
// one thread and on four, from standard input and merged; and a temporary
// file is gone from $TMPDIR while the run goes on and after it.
TEST_F(ToolTest, ReverseKeepsItsMemoryFlat) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory and quarantine grow with all the run allocates";
    constexpr long kPeakKiB = 40 * 1024;
    // Written a line at a time: the peak a child reports starts from this
    // process's own when it is started.
    const std::string file = dir_.file("big.jsonl");
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; out.tellp() < (std::streamoff{64} << 20); ++i)
            out << R"({"type":0,"time":)" << 1797892800000 + i << R"(,"text":"record )" << i << std::string(150, 'p')
                << "\"}\n";
    }
    const std::string spool = dir_.file("spool"), err = dir_.file("err.txt");
    std::filesystem::create_directory(spool);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-r", "-j", "1", file}, {"-r", "-j", "4", file}, {"-r", "-j", "4"}, {"-r", "-m", "-j", "4", file}}) {
        long peakKiB = 0;
        const int exit =
            runMeasured(args, {"TMPDIR=" + spool}, args.back() != file ? file : "/dev/null", err, &peakKiB);
        const std::string name = testing::PrintToString(args);
        EXPECT_EQ(exit, 0) << name << ": " << slurp(err);
        EXPECT_LT(peakKiB, kPeakKiB) << name << ": peak KiB";
        EXPECT_TRUE(std::filesystem::is_empty(spool)) << name;
    }
}
#endif

// Pseudo-terminals are POSIX's: on Windows a console is no file the test
// can hold the other side of.
#if !defined(_WIN32)
TEST_F(ToolTest, TerminalInputGetsOneHint) {
    Terminal keyboard;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, keyboard.name().c_str(), O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir_.file("typed.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.file("typed.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const pid_t pid = spawn({"-f", "text"}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    const std::string typed = "{\"type\":0,\"text\":\"typed\"}\n\x04";  // Ctrl-D ends the input
    ASSERT_EQ(::write(keyboard.master(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(wait(pid), 0);
    EXPECT_EQ(slurp(dir_.file("typed.stdout")), "typed\n");
    EXPECT_EQ(slurp(dir_.file("typed.stderr")),
              "orvolog-format: reads records from standard input, one JSON object a line; Ctrl-D ends them\n");
}
#endif

// gzip, zstd, xz and bzip2 files, whatever their names, and standard
// input, give what the plain file gives; damaged compressed data and
// binary input give one error and exit 2, after the whole records before
// the damage.
TEST_F(ToolTest, CompressedInputIsReadLikePlain) {
    const std::string records = kChoiceRecords;
    const std::string plain = write("r.jsonl", records);
    const ToolRun expected = run({"-f", "text", plain});
    const std::string gz = orvolog::test::gzip(records), zst = orvolog::test::zstd(records);
    const std::string xz = orvolog::test::xz(records), bz2 = orvolog::test::bzip2(records);
    for (const auto &[name, bytes] : {std::pair<std::string, std::string>{"r.gz", gz}, {"r.log", zst}, {"r.xz", xz},
                                      {"r.bz2.gz", bz2}}) {
        const std::string file = write(name, bytes);
        const ToolRun fromFile = run({"-f", "text", file});
        EXPECT_EQ(fromFile.out, expected.out) << name;
        EXPECT_EQ(fromFile.exit, 1) << name;
        EXPECT_EQ(fromFile.err.rfind(file + ":7: not valid JSON", 0), 0u) << fromFile.err;
        const ToolRun fromStdin = runReading(file, {"-f", "text"});
        EXPECT_EQ(fromStdin.out, expected.out) << name << " on standard input";
    }
    const struct {
        const char *name;
        std::string bytes, error;
    } faults[] = {
        {"cut.gz", gz.substr(0, gz.size() - 12), "truncated gzip data: "},
        {"cut.zst", zst.substr(0, zst.size() / 2), "truncated zstd data: "},
        {"cut.xz", xz.substr(0, xz.size() / 2), "truncated xz data: "},
        {"damaged.bz2", bz2.substr(0, 10) + "\x55" + bz2.substr(11), "damaged bzip2 data: "},
        {"binary.jsonl", std::string("\0\0\0\x01records", 11), "looks like binary data, not log records: "},
    };
    for (const auto &fault : faults) {
        const std::string file = write(fault.name, fault.bytes);
        const ToolRun result = run({"-f", "text", file});
        EXPECT_EQ(result.exit, 2) << fault.name;
        const std::vector<std::string> said = lines(result.err);
        ASSERT_EQ(said.size(), 1u) << fault.name << ": " << result.err;
        EXPECT_EQ(said[0].rfind("orvolog-format: " + file + ": " + fault.error, 0), 0u) << said[0];
        EXPECT_EQ(expected.out.rfind(result.out, 0), 0u) << fault.name << " gives lines the plain file has not";
    }
}

// The lines of a run in reverse.
std::string linesReversed(const std::string &text) {
    std::vector<std::string> all = lines(text);
    std::reverse(all.begin(), all.end());
    std::string reversed;
    for (const std::string &line : all) reversed += line + "\n";
    return reversed;
}

// What standard error of a run newest first says, from the forward run's:
// the records' reports (FILE:LINE: ...) in reverse, as the records are met,
// then the tool's own lines (the summary) as they were.
std::string reportsReversed(const std::string &err) {
    std::string reports, own;
    for (const std::string &line : lines(err)) (line.rfind("orvolog-format: ", 0) == 0 ? own : reports) += line + "\n";
    return linesReversed(reports) + own;
}

// Newest first (-r) gives the lines the same run gives oldest first, in
// reverse, with the same counts and exit status, and the same reports in
// the order the records are met (a merge's in the forward order): from
// plain files (in chunks with -j 4) read from their end, standard input
// and gzip decoded into a temporary file first, several files in turn or
// merged, with the last N and filters; over chunks and blocks, a record
// longer than a block, CR LF, blank lines, a last line without a newline
// and a record too long to hold.
TEST_F(ToolTest, ReverseGivesTheRunNewestFirst) {
    std::string records, later, tooLong;
    for (int i = 0; i < 4000; ++i) {
        const std::string tail = R"(,"severity":)" + std::to_string(i % 4) + R"(,"text":"record )" +
                                 std::to_string(i) + " " + std::string(static_cast<size_t>(i % 300), 'p');
        const int64_t time = 1797892800000 + int64_t{1000} * i;
        records += R"({"type":0,"time":)" + std::to_string(time) + tail + "\"}" + (i % 7 == 0 ? "\r\n" : "\n");
        later += R"({"type":0,"time":)" + std::to_string(time + 500) + tail + " later\"}\n";
        if (i % 500 == 3) records += "\n\r\n  \nnot json\n";
        if (i == 2000) records += recordOfSize(size_t{3} << 19, 'L') + "\n";  // 1.5 MiB
        if (i == 2500) {
            records += recordOfSize(size_t{3} << 20, 'T') + "\n";  // past --max-record-size
            tooLong = ":" + std::to_string(std::count(records.begin(), records.end(), '\n')) + ": record too long: ";
        }
    }
    records += R"({"type":0,"text":"last, without a newline"})";
    const std::string plain = write("r.jsonl", records), other = write("later.jsonl", later);
    const std::string gz = write("r.jsonl.gz", orvolog::test::gzip(records));
    const struct {
        std::vector<std::string> args;
        bool fromStdin;
    } cases[] = {
        {{plain}, false},
        {{"-j", "4", plain}, false},
        {{"-j", "1", plain, other, gz}, false},
        {{"-j", "4", "--summary=text", other, plain}, false},
        {{}, true},
        {{"-j", "4"}, true},
        {{gz}, false},
        {{"-m", plain, other}, false},
        {{"-m", "-j", "4", "--summary=text", gz, other}, false},
        {{"-n", "100", plain, other}, false},
        {{"-n", "100", "-m", "-j", "4", other, plain}, false},
        {{"-p", "warning..", "-g", "record 1", "--summary=text", plain, gz}, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--max-record-size", "2M"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string name = testing::PrintToString(args);
        const ToolRun forward = run(args, c.fromStdin ? records : "");
        args.insert(args.begin(), "-r");
        const ToolRun reversed = run(args, c.fromStdin ? records : "");
        ASSERT_FALSE(forward.out.empty()) << name << ": " << forward.err;
        EXPECT_NE(forward.err.find(tooLong), std::string::npos)
            << name << ": " << forward.err;
        EXPECT_TRUE(reversed.out == linesReversed(forward.out)) << name;
        const auto has = [&](const char *option) { return std::find(args.begin(), args.end(), option) != args.end(); };
        // The last N of files in turn are the first met: the reading stops
        // there, before any line that is not JSON (those of later.jsonl are).
        const bool stopsEarly = has("-n") && !has("-m") && !has("--summary=text");
        EXPECT_EQ(reversed.err, has("-m") ? forward.err : stopsEarly ? "" : reportsReversed(forward.err)) << name;
        EXPECT_EQ(reversed.exit, stopsEarly ? 0 : forward.exit) << name;
    }
#if !defined(_WIN32)  // Windows' temporary folder is the system's
    // A plain file needs no temporary file; standard input and a merge's
    // outputs do.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-"}, {"-m", plain}, {gz, plain}}) {
        std::vector<std::string> reversed = {"-r", "-f", "text"};
        reversed.insert(reversed.end(), args.begin(), args.end());
        const ToolRun nowhere = run(reversed, records, {"TMPDIR=" + dir_.file("none")});
        const std::string name = testing::PrintToString(args);
        EXPECT_EQ(nowhere.exit, 2) << name;
        EXPECT_NE(nowhere.err.find("orvolog-format: cannot make the records held for --reverse in a temporary file "
                                   "in " + dir_.file("none") + ": No such file or directory\n"),
                  std::string::npos)
            << name << ": " << nowhere.err;
        // The plain file, read first, is read without one.
        EXPECT_EQ(nowhere.out.empty(), args.back() != plain || args[0] == "-m") << name;
    }
    const ToolRun plainOnly = run({"-r", "-f", "text", plain}, "", {"TMPDIR=" + dir_.file("none")});
    EXPECT_EQ(plainOnly.exit, 1) << plainOnly.err;
    EXPECT_EQ(plainOnly.err.find("temporary file"), std::string::npos) << plainOnly.err;
#endif
}

// Read from its end, a file gives the same lines newest first at its
// edges too: a record too long to hold that is its first line or its last
// without a newline, two of them side by side, a byte-order mark, CR LF
// and blank lines only, no lines at all; from the file itself and from
// standard input, on one thread and on four. The once-per-input warning
// names the first record met with the fault: the newest.
TEST_F(ToolTest, ReverseReadsTheEdgesOfAFile) {
    const std::string record = R"({"type":0,"text":"r"})", huge = recordOfSize(size_t{300} << 10, 'T');
    const std::string contents[] = {
        huge + "\n" + record + "\n" + record + "\n",
        record + "\n" + record + "\n" + huge,
        record + "\n" + huge + "\n" + huge + "\r\n" + record + "\n",
        "\xEF\xBB\xBF" + record + "\r\n\r\n" + record,
        "\n\r\n  \n",
        "",
        "not json",
    };
    for (const std::string &content : contents) {
        const std::string file = write("edge.jsonl", content);
        for (const char *jobs : {"1", "4"}) {
            for (const bool fromStdin : {false, true}) {
                std::vector<std::string> args = {"-f", "text", "--max-record-size", "1K", "-j", jobs};
                if (!fromStdin) args.push_back(file);
                const std::string name = testing::PrintToString(args) + " on " + std::to_string(content.size()) +
                                         " bytes beginning " + testing::PrintToString(content.substr(0, 24));
                const ToolRun forward = run(args, fromStdin ? content : "");
                args.insert(args.begin(), "-r");
                const ToolRun reversed = run(args, fromStdin ? content : "");
                EXPECT_TRUE(reversed.out == linesReversed(forward.out)) << name << ": " << reversed.out;
                EXPECT_EQ(reversed.err, reportsReversed(forward.err)) << name;
                EXPECT_EQ(reversed.exit, forward.exit) << name;
            }
        }
    }
    const std::string invalid = write("invalid.jsonl", "{\"type\":0,\"text\":\"a\xff\"}\n" + record +
                                                         "\n{\"type\":0,\"text\":\"c\xfe\"}\n");
    const ToolRun warned = run({"-r", "-f", "text", invalid});
    // U+FFFD as the output's character set shows it.
    EXPECT_EQ(warned.out, linesReversed(run({"-f", "text", invalid}).out));
    EXPECT_EQ(lines(warned.out).size(), 3u) << warned.out;
    EXPECT_EQ(warned.err.rfind("orvolog-format: warning: " + invalid + ":3: invalid UTF-8", 0), 0u) << warned.err;
    EXPECT_EQ(lines(warned.err).size(), 1u) << warned.err;
}

// -r -n N stops reading once N records are shown, as it reads from the
// end: the lines before them that are not JSON are never reported, from a
// plain file or standard input, on one thread or four. With --summary the
// whole run is read and counted, the records past N not shown.
TEST_F(ToolTest, ReverseLinesStopsAtTheNewest) {
    std::string records;
    for (int i = 0; i < 20000; ++i) records += "not json " + std::string(200, 'x') + "\n";
    for (int i = 0; i < 50; ++i) records += R"({"type":0,"text":"record )" + std::to_string(i) + "\"}\n";
    const std::string file = write("tail.jsonl", records);
    for (const char *jobs : {"1", "4"}) {
        for (const bool fromStdin : {false, true}) {
            std::vector<std::string> args = {"-r", "-n", "3", "-f", "text", "-j", jobs};
            if (!fromStdin) args.push_back(file);
            const std::string name = testing::PrintToString(args);
            const ToolRun newest = run(args, fromStdin ? records : "");
            EXPECT_EQ(newest.out, "record 49\nrecord 48\nrecord 47\n") << name;
            EXPECT_EQ(newest.err, "") << name;
            EXPECT_EQ(newest.exit, 0) << name;
            args.push_back("--summary=text");
            const ToolRun counted = run(args, fromStdin ? records : "");
            args.erase(args.begin());
            const ToolRun forward = run(args, fromStdin ? records : "");
            EXPECT_EQ(counted.out, newest.out) << name;
            EXPECT_EQ(counted.exit, 1) << name;
            EXPECT_EQ(counted.err, reportsReversed(forward.err)) << name;
            EXPECT_NE(counted.err.find("records: 20050 read, 3 shown, 47 filtered out, 20000 failed to parse"),
                      std::string::npos)
                << name << ": " << counted.err.substr(counted.err.size() - std::min<size_t>(counted.err.size(), 400));
        }
    }
}

// --rotated reads each file's rotated siblings first, oldest first:
// numbered ones from the highest number, then dated ones by date; each
// compressed or not, told by its first bytes whatever its suffix; then the
// file itself, and the next file's siblings and that file. With --merge
// the siblings are merged with the rest by time.
TEST_F(ToolTest, RotatedSiblingsAreReadOldestFirst) {
    using orvolog::test::bzip2;
    using orvolog::test::gzip;
    using orvolog::test::xz;
    using orvolog::test::zstd;
    const std::string app = write("logs/app.log", textRecord("app", 9000));
    write("logs/app.log.1", textRecord("app.1", 5000));
    write("logs/app.log.2.gz", xz(textRecord("app.2", 4000)));  // xz, whatever its name says
    write("logs/app.log.10.zst", zstd(textRecord("app.10", 1000)));
    write("logs/app.log-20261220.bz2", bzip2(textRecord("app-20261220", 6000)));
    write("logs/app.log-20261221.xz", textRecord("app-20261221", 8000));  // plain
    write("logs/app.log.old", textRecord("not a sibling"));
    write("logs/app.log.3.lz4", textRecord("not a sibling"));
    const std::string db = write("db.log", textRecord("db", 7000));
    write("db.log.1.gz", gzip(textRecord("db.1", 3000)));
    write("db.log.2.bz2", bzip2(textRecord("db.2", 2000)));
    const std::string inTurn = "app.10\napp.2\napp.1\napp-20261220\napp-20261221\napp\ndb.2\ndb.1\ndb\n";
    const std::string merged = "app.10\ndb.2\ndb.1\napp.2\napp.1\napp-20261220\ndb\napp-20261221\napp\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-R", "-j", "1", app, db}, inTurn},
        {{"--rotated", "-j", "4", app, db}, inTurn},
        {{"-R", "-m", app, db}, merged},
        {{"-R", "-m", "-j", "4", db, app}, merged},
        {{"-R", "-r", app, db}, [&] {
             std::vector<std::string> shown = lines(inTurn);
             std::reverse(shown.begin(), shown.end());
             std::string out;
             for (const std::string &line : shown) out += line + "\n";
             return out;
         }()},
        {{app}, "app\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = run(args);
        const std::string name = testing::PrintToString(c.args);
        EXPECT_EQ(result.out, c.out) << name;
        EXPECT_EQ(result.err, "") << name;
        EXPECT_EQ(result.exit, 0) << name;
    }
    // A sibling's faults name it; standard input has no siblings.
    write("logs/app.log.1", gzip(textRecord("app.1")).substr(0, 20));
    const ToolRun damaged = run({"-f", "text", "-R", app});
    EXPECT_EQ(damaged.out, "app.10\napp.2\napp-20261220\napp-20261221\napp\n");
    EXPECT_EQ(damaged.err.rfind("orvolog-format: " + app + ".1: truncated gzip data: ", 0), 0u) << damaged.err;
    EXPECT_EQ(damaged.exit, 2);
    EXPECT_EQ(runReading(app, {"-f", "text", "-R"}).out, "app\n");
}

// --rotated with --follow reads the rotated siblings to their end, then
// follows the file itself as it grows. The last N that --follow starts
// with are of each file and its siblings together, as tail -n gives them
// of the files one after the other.
TEST_F(ToolTest, RotatedSiblingsAreReadBeforeTheFileIsFollowed) {
    const struct {
        std::vector<std::string> lines;
        std::string first;
    } cases[] = {
        {{}, "two\none\ncurrent\nother.1\nother\n"},
        {{"-n", "2"}, "one\ncurrent\nother.1\nother\n"},
        {{"-n", "1"}, "current\nother\n"},
    };
    for (const auto &c : cases) {
        const std::string name = testing::PrintToString(c.lines);
        const std::string app = write("app.log", textRecord("current"));
        write("app.log.1", orvolog::test::xz(textRecord("one")));
        write("app.log.2.gz", orvolog::test::gzip(textRecord("two")));
        const std::string other = write("other.log", textRecord("other"));
        write("other.log.1", textRecord("other.1"));
        std::vector<std::string> args = {"-f", "text", "-R", "-F", app, other};
        args.insert(args.begin(), c.lines.begin(), c.lines.end());
        PipeEnd out{}, err{};
        const Process tool = start(args, &out, &err);
        std::string shown;
        EXPECT_TRUE(waitFor(out, &shown, "other\n", std::chrono::seconds(10))) << name << ": " << shown;
        std::ofstream(app, std::ios::binary | std::ios::app) << textRecord("appended");
        EXPECT_TRUE(waitFor(out, &shown, "appended\n", std::chrono::seconds(10))) << name << ": " << shown;
        EXPECT_EQ(terminate(tool), kTerminated);
        std::string said;
        waitFor(err, &said, "\n", std::chrono::milliseconds(100));
        closeEnd(out);
        closeEnd(err);
        EXPECT_EQ(shown, c.first + "appended\n") << name;
        EXPECT_EQ(said, "") << name;
    }
}

// A UTF-8 byte-order mark that begins a file or a stream is skipped, and
// zero bytes that pad a gzip file after its last member are ignored, as
// gzip ignores them.
TEST_F(ToolTest, AByteOrderMarkAndGzipPaddingAreAccepted) {
    const std::string records = R"({"type":0,"text":"one"})" "\n" R"({"type":0,"text":"two"})" "\n";
    const std::string marked = "\xEF\xBB\xBF" + records;
    const std::string plain = write("marked.jsonl", marked);
    const std::string gz = write("marked.jsonl.gz", orvolog::test::gzip(marked));
    const std::string padded = write("padded.jsonl.gz", orvolog::test::gzip(records) + std::string(1024, '\0'));
    const struct {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"-j", "1", plain}, ""}, {{"-j", "4", plain}, ""}, {{"-m", plain}, ""}, {{}, plain},
        {{gz}, ""},               {{}, gz},                 {{padded}, ""},     {{"-j", "4"}, padded},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-f", "text"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun result = c.input.empty() ? run(args) : runReading(c.input, args);
        const std::string name = testing::PrintToString(c.args) + " " + c.input;
        EXPECT_EQ(result.exit, 0) << name;
        EXPECT_EQ(result.out, "one\ntwo\n") << name;
        EXPECT_EQ(result.err, "") << name;
    }
}

// Past the first 4 KiB, which are looked at for binary data, a NUL byte
// is in a record: that record is reported as any record fault and the
// stream goes on, from a pipe, a gzip stream and a followed file alike.
TEST_F(ToolTest, ANulByteAfterTheFirstBytesIsARecordFault) {
    std::string records;
    unsigned long number = 0;
    while (records.size() <= 4096) {
        records += R"({"type":0,"text":"padding"})" "\n";
        ++number;
    }
    records += std::string("{\"type\":0,\"text\":\"a\0b\"}\n", 24) + R"({"type":0,"text":"after"})" "\n";
    const std::string fault = ":" + std::to_string(number + 1) + ": not valid JSON: ";
    const auto check = [&](const std::string &kind, const std::string &label, const std::string &out,
                           const std::string &err) {
        EXPECT_EQ(occurrences(out, "padding\n"), number) << kind;
        EXPECT_EQ(out.substr(out.size() - 6), "after\n") << kind;
        EXPECT_EQ(err.rfind(label + fault, 0), 0u) << kind << ": " << err;
        EXPECT_EQ(lines(err).size(), 1u) << kind << ": " << err;
    };
    for (const char *jobs : {"1", "4"}) {
        PipeEnd input{}, out{}, err{};
        const Process tool = start({"-f", "text", "-j", jobs}, &out, &err, &input);
        EXPECT_TRUE(writeTo(input, records));
        closeEnd(input);
        std::string shown, said;
        EXPECT_TRUE(waitFor(out, &shown, "after\n", std::chrono::seconds(10))) << shown;
        EXPECT_EQ(wait(tool), 1);
        waitFor(err, &said, "\n", std::chrono::seconds(1));
        closeEnd(out);
        closeEnd(err);
        check(std::string("a pipe, -j ") + jobs, "<stdin>", shown, said);
    }
    const std::string gz = write("r.jsonl.gz", orvolog::test::gzip(records));
    const ToolRun fromGzip = run({"-f", "text", gz});
    EXPECT_EQ(fromGzip.exit, 1);
    check("a gzip stream", gz, fromGzip.out, fromGzip.err);
    const std::string followed = write("followed.jsonl", records);
    PipeEnd out{}, err{};
    const Process tool = start({"-F", "-n", "all", "-f", "text", followed}, &out, &err);
    std::string shown, said;
    EXPECT_TRUE(waitFor(out, &shown, "after\n", std::chrono::seconds(10))) << shown;
    EXPECT_TRUE(waitFor(err, &said, "\n", std::chrono::seconds(1))) << said;
    EXPECT_EQ(terminate(tool), kTerminated);
    closeEnd(out);
    closeEnd(err);
    check("a followed file", followed, shown, said);
}

}  // namespace
