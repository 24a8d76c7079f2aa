// Following files as tail -F does: growth, rotation by rename, truncation
// (also when the file is written past the position read before the
// follower looks), a file made later, a file that cannot be read and the
// next one the path names, several files at once, and the changes the
// system tells.
#include <unistd.h>
#if defined(__linux__)
#  include <sys/inotify.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "follow.h"
#include "test_support.h"

namespace {

using orvolog::test::TempDir;
using orvolog::tool::ByteStream;
using orvolog::tool::FollowedFile;
using orvolog::tool::Follower;
using orvolog::tool::FollowOptions;
using Status = ByteStream::Status;

void append(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Checks every time the file is at its end, so that no test waits on the
// interval; the notices are kept.
class Follow : public testing::Test {
protected:
    FollowOptions options() {
        FollowOptions options;
        options.interval = options.settle = std::chrono::milliseconds(0);
        options.notify = [this](const std::string &path, std::string_view notice) {
            notices_.push_back(path + ": " + std::string(notice));
        };
        return options;
    }

    // The bytes the file gives until there are want of them (or it fails
    // or ends), polling for at most ten seconds.
    static std::string readUntil(ByteStream &stream, size_t want, Status *last = nullptr) {
        std::string data;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Status status = Status::kWouldBlock;
        while (data.size() < want && std::chrono::steady_clock::now() < deadline) {
            size_t got = 0;
            status = stream.read(buffer, sizeof buffer, &got);
            if (status == Status::kData) data.append(buffer, got);
            else if (status == Status::kWouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else break;
        }
        if (last != nullptr) *last = status;
        return data;
    }

    // A read of a file that has nothing new: it would block, not end.
    static void expectNothingNew(ByteStream &stream) {
        char buffer[64];
        size_t got = 0;
        EXPECT_EQ(stream.read(buffer, sizeof buffer, &got), Status::kWouldBlock);
    }

    TempDir dir_;
    std::vector<std::string> notices_;
};

TEST_F(Follow, AppendsComeAsTheFileGrows) {
    const std::string path = dir_.write("app.log", "one\n");
    FollowedFile file(path, options());
    EXPECT_EQ(readUntil(file, 4), "one\n");
    expectNothingNew(file);
    append(path, "two\nthr");
    EXPECT_EQ(readUntil(file, 7), "two\nthr");
    append(path, "ee\n");
    EXPECT_EQ(readUntil(file, 3), "ee\n");
    expectNothingNew(file);
    EXPECT_EQ(notices_, std::vector<std::string>());
}

// Rotation by rename: what is written to the old file after the rename is
// read, before the new file and after it too while the path names nothing;
// the old file is read to its end before the new one from its top.
TEST_F(Follow, RotationByRenameDrainsTheOldFileFirst) {
    const std::string path = dir_.write("app.log", "one\n");
    const std::string rotated = dir_.file("app.log.1");
    FollowedFile file(path, options());
    EXPECT_EQ(readUntil(file, 4), "one\n");

    ASSERT_EQ(std::rename(path.c_str(), rotated.c_str()), 0);
    append(rotated, "two\n");
    EXPECT_EQ(readUntil(file, 4), "two\n");
    expectNothingNew(file);

    append(path, "new one\n");
    append(rotated, "last old\n");
    EXPECT_EQ(readUntil(file, 17), "last old\nnew one\n");
    append(path, "new two\n");
    EXPECT_EQ(readUntil(file, 8), "new two\n");
    EXPECT_EQ(notices_, std::vector<std::string>{path + ": replaced; following the new file"});
}

// A writer that opens the path again only a while after the rename (when
// a signal tells it to) writes to the old file meanwhile: that is read, and
// the new file waits until the old one has been quiet for the settle time
// (here an hour).
TEST_F(Follow, OldFileIsReadOnUntilItsWriterLetsGo) {
    const std::string path = dir_.write("app.log", "one\n");
    FollowOptions patient = options();
    patient.settle = std::chrono::hours(1);
    FollowedFile file(path, patient);
    EXPECT_EQ(readUntil(file, 4), "one\n");
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    dir_.write("app.log", "new\n");
    expectNothingNew(file);
    append(path + ".1", "late\n");
    EXPECT_EQ(readUntil(file, 5), "late\n");
    expectNothingNew(file);
    append(path + ".1", "later\n");
    EXPECT_EQ(readUntil(file, 6), "later\n");
    EXPECT_EQ(notices_, std::vector<std::string>());
}

// Windows removes an open file's name only when its last handle (the
// follower's) is closed: no new file can take the name while it is
// followed.
#if !defined(_WIN32)
// A file removed and made anew is the same as a rotation.
TEST_F(Follow, ReplacedFileIsReadFromTheTop) {
    const std::string path = dir_.write("app.log", "old\n");
    FollowedFile file(path, options());
    EXPECT_EQ(readUntil(file, 4), "old\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    expectNothingNew(file);
    dir_.write("app.log", "fresh\n");
    EXPECT_EQ(readUntil(file, 6), "fresh\n");
}
#endif

TEST_F(Follow, TruncatedFileIsReadAgainFromTheTop) {
    const std::string path = dir_.write("app.log", "a long first line\n");
    FollowedFile file(path, options());
    EXPECT_EQ(readUntil(file, 18), "a long first line\n");
    std::filesystem::resize_file(path, 0);
    expectNothingNew(file);
    append(path, "short\n");
    EXPECT_EQ(readUntil(file, 6), "short\n");
    append(path, "more\n");
    EXPECT_EQ(readUntil(file, 5), "more\n");
    EXPECT_EQ(notices_, std::vector<std::string>{path + ": file truncated"});
}

// A copytruncate while the writer goes on: by the time the follower reads
// again the file holds more than the position read. The bytes before that
// position are no longer those read, so nothing of the new file is read as
// the rest of the old one; the interval does not hold this back.
TEST_F(Follow, FileWrittenPastThePositionAfterATruncationIsReadFromTheTop) {
    const std::string path = dir_.write("app.log", "record 1\nrecord 2\n");
    FollowOptions slow = options();
    slow.interval = std::chrono::hours(1);
    FollowedFile file(path, slow);
    EXPECT_EQ(readUntil(file, 18), "record 1\nrecord 2\n");
    expectNothingNew(file);
    std::filesystem::resize_file(path, 0);
    append(path, "record 3\nrecord 4\nrecord 5\n");
    EXPECT_EQ(readUntil(file, 27), "record 3\nrecord 4\nrecord 5\n");
    append(path, "record 6\n");
    EXPECT_EQ(readUntil(file, 9), "record 6\n");
    EXPECT_EQ(notices_, std::vector<std::string>{path + ": file truncated"});
}

TEST_F(Follow, FileMadeLaterIsWaitedFor) {
    const std::string path = dir_.file("later.log");
    FollowedFile file(path, options());
    expectNothingNew(file);
    expectNothingNew(file);
    dir_.write("later.log", "hello\n");
    EXPECT_EQ(readUntil(file, 6), "hello\n");
    EXPECT_EQ(notices_,
              (std::vector<std::string>{path + ": does not exist; waiting for it", path + ": appeared; following it"}));
}

// The bytes are decoded as any input is. A file that cannot be read on
// (binary data, a folder) is told once and held; the next file the path
// names is read from the top, and so is the same file once it is
// truncated. A line the file left unfinished ends at the fault.
TEST_F(Follow, UnreadableFileIsToldOnceAndThePathWatchedAgain) {
    const std::string path = dir_.write("app.log", std::string("\x7f" "ELF\x02\x01\x01\0", 8));
    FollowedFile file(path, options());
    expectNothingNew(file);
    expectNothingNew(file);
    EXPECT_EQ(file.error(), "");
    const std::string fresh = dir_.write("fresh.log", "first\nunfini");
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
    EXPECT_EQ(readUntil(file, 12), "first\nunfini");
    append(path, std::string("shed\0", 5));  // a NUL byte within the first bytes: binary after all
    EXPECT_EQ(readUntil(file, 1), "\n");
    expectNothingNew(file);
    std::filesystem::resize_file(path, 0);
    append(path, "again\n");
    EXPECT_EQ(readUntil(file, 6), "again\n");
    const std::string ending = "; waiting for another file";
    EXPECT_EQ(notices_, (std::vector<std::string>{
                            path + ": looks like an ELF binary, not log records" + ending,
                            path + ": replaced; following the new file",
                            path + ": looks like binary data, not log records: a NUL byte at offset 16" + ending,
                            path + ": file truncated"}));
}

// Windows opens no folder to read, so a folder there is a path that cannot
// be opened, waited out as one; and a removed file keeps its name while it
// is open.
#if !defined(_WIN32)
TEST_F(Follow, PathThatBecomesAFolderIsWaitedOut) {
    const std::string path = dir_.write("app.log", "old\n");
    FollowedFile file(path, options());
    EXPECT_EQ(readUntil(file, 4), "old\n");
    ASSERT_EQ(unlink(path.c_str()), 0);
    std::filesystem::create_directory(path);
    expectNothingNew(file);
    expectNothingNew(file);
    std::filesystem::remove(path);
    expectNothingNew(file);
    dir_.write("app.log", "new\n");
    EXPECT_EQ(readUntil(file, 4), "new\n");
    EXPECT_EQ(notices_, (std::vector<std::string>{path + ": replaced; following the new file",
                                                  path + ": cannot read: Is a directory; waiting for another file",
                                                  path + ": replaced; following the new file"}));
}
#endif

TEST_F(Follow, SeveralFilesAtOnce) {
    const std::string first = dir_.write("a.log", "a1\n");
    const std::string second = dir_.file("b.log");
    Follower follower({first, second}, options());
    ASSERT_EQ(follower.size(), 2u);
    EXPECT_EQ(follower.file(1).path(), second);
    EXPECT_EQ(readUntil(follower.file(0), 3), "a1\n");
    expectNothingNew(follower.file(1));

    append(second, "b1\n");
    append(first, "a2\n");
    EXPECT_EQ(readUntil(follower.file(1), 3), "b1\n");
    EXPECT_EQ(readUntil(follower.file(0), 3), "a2\n");
    follower.wait();
    expectNothingNew(follower.file(0));
    expectNothingNew(follower.file(1));
}

#if defined(__linux__)
// Where the system tells changes, a rename rotation and a file made later
// are seen when the follower waits, before the interval is over (here an
// hour: without the watches the wait would last it).
TEST_F(Follow, ChangesTheSystemTellsAreSeenAtOnce) {
    const int probe = inotify_init1(IN_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "the system does not tell changes of files here";
    close(probe);
    FollowOptions slow = options();
    slow.interval = std::chrono::hours(1);
    const std::string first = dir_.write("a.log", "a1\n"), second = dir_.file("b.log"), third = dir_.file("c.log");
    Follower follower({first, second, third}, slow);
    EXPECT_EQ(readUntil(follower.file(0), 3), "a1\n");
    for (size_t i = 0; i < follower.size(); ++i) expectNothingNew(follower.file(i));
    follower.wait();  // the watches begin

    ASSERT_EQ(std::rename(first.c_str(), (first + ".1").c_str()), 0);
    dir_.write("a.log", "a new\n");
    dir_.write("b.log", "b1\n");
    dir_.write("c.log", "c1\n");
    follower.wait();
    EXPECT_EQ(readUntil(follower.file(0), 6), "a new\n");
    EXPECT_EQ(readUntil(follower.file(1), 3), "b1\n");
    EXPECT_EQ(readUntil(follower.file(2), 3), "c1\n");

    // And again with the new files, each watched since it was opened.
    ASSERT_EQ(std::rename(first.c_str(), (first + ".2").c_str()), 0);
    dir_.write("a.log", "a newer\n");
    follower.wait();
    EXPECT_EQ(readUntil(follower.file(0), 8), "a newer\n");
}
#endif

}  // namespace
