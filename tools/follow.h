// Following files as `tail -F` does: reading on as a file grows, and on
// across rotation, replacement and truncation, for several files at once.
#ifndef ORVOLOG_TOOL_FOLLOW_H
#define ORVOLOG_TOOL_FOLLOW_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decompress.h"

namespace orvolog::tool {

struct FollowOptions {
    // How often a file at its end is checked for rotation and replacement
    // (and a missing path for its file) when the system tells no change,
    // and how long Follower::wait() pauses at most.
    std::chrono::milliseconds interval{100};
    // How long the old file of a rotation (renamed away, or replaced) must
    // have stopped growing before the path's new file is read: its writer
    // may still write to it for a while (until a signal makes it open the
    // path again). One that never lets go of it holds the new file back at
    // most ten times as long.
    std::chrono::milliseconds settle{100};
    // Told what happened to a path, in words for the operator: "file
    // truncated", "replaced; following the new file", "does not exist;
    // waiting for it", "appeared; following it", "cannot open: Permission
    // denied; retrying", "cannot read: Is a directory; waiting for another
    // file". May be empty.
    std::function<void(const std::string &path, std::string_view notice)> notify;
};

// One followed path, as a byte stream of the decoded bytes (decompress.h:
// plain, gzip or zstd, recognized afresh for each file the path names) that
// says kWouldBlock where a plain stream would end, and never ends.
//
// - It reads the file from the top. At the file's end it gives kWouldBlock;
//   more bytes written to the file come with later reads.
// - A path that does not exist yet, or cannot be opened, is waited for: the
//   stream gives kWouldBlock until it can be opened.
// - When the path names another file (compared by device and inode: a
//   rename rotation, or a file removed and made anew), the rest of the old
//   file is read first, also what its writer still writes to it until it
//   lets go of it (see FollowOptions::settle), then the new file from the
//   top. Bytes of the two follow each other with nothing between them.
// - When the file no longer holds what was read from it, it is read again
//   from the top: it is shorter than the position read (truncated, as
//   copytruncate rotation does), or the last bytes read (up to a
//   kilobyte) are no longer there (truncated and written past the position
//   read before this stream looked). Every read after one that
//   found the end looks first. A file written anew with the same bytes up
//   to the position read is read on from there.
// - While the path names nothing (after a rename, before the new file is
//   made), the open file is read on, so what its writer still writes is not
//   lost.
// - A file that cannot be read (a folder, a read error) or whose data cannot
//   be decoded (decompress.h: binary input, damaged compressed data) is told
//   once, and the path is watched again: the next file it names is read
//   from the top (the file told of, truncated, too). A line the file left
//   unfinished ends there (the stream gives a newline).
// Whether the path names another file is looked at when the file is at its
// end, at most once per interval unless changed() says that it changed.
class FollowedFile final : public ByteStream {
public:
    FollowedFile(std::string path, FollowOptions options);
    ~FollowedFile() override;

    const std::string &path() const { return path_; }
    // Where the file read now begins in the stream: the number of bytes
    // handed out before its first (0 until a rotation or truncation), so
    // that a reader can number the lines of each file from 1.
    uint64_t fileStart() const { return fileStart_; }
    // The file or the path changed (the system said so): the next read at
    // the file's end looks at once, not after the interval.
    void changed() { checked_ = false; }

private:
    friend class Follower;  // watches the file read now
    class RawBytes;

    Status readSome(char *into, size_t capacity, size_t *got, std::string *error) override;
    bool checkDue();
    void open();
    void startReading();
    void close();
    // Whether the path names another file: the open one is then read to its
    // end before the new one.
    bool replaced();
    // Whether the file no longer holds what was read from it.
    bool truncated() const;
    void readAgain();
    // Whether the old file of a rotation, at its end, has been quiet long
    // enough.
    bool drained();
    void followNewFile();
    // The file cannot be read on: told, and held until the path names
    // another file (or it is truncated).
    void fault(const std::string &what);
    void retryAfterFault();
    void tell(std::string_view notice) const;

    std::string path_;
    FollowOptions options_;
    int fd_ = -1;             // the file read now, or held after a fault
    RawBytes *raw_ = nullptr;  // owned by decoded_
    std::unique_ptr<DecodedStream> decoded_;  // null while waiting for the path, or after a fault
    bool draining_ = false;  // the path names another file: read the old one to its end
    bool quiet_ = false;     // while draining: the old file was at its end since quietSince_
    std::chrono::steady_clock::time_point drainingSince_, quietSince_;
    bool atEnd_ = false;     // the last read found the end: look for a truncation before reading on
    bool waited_ = false;    // the path could not be opened at some time
    int openErrno_ = 0;      // the last reason the path could not be opened
    uint64_t faultAt_ = 0;   // after a fault: the raw bytes of the file read until then
    char lastByte_ = '\n';   // of the bytes handed out
    bool newlineOwed_ = false;  // a fault left a line unfinished
    uint64_t fileStart_ = 0;
    uint64_t opened_ = 0;     // how many files were opened, so that the follower sees a new one
    std::chrono::steady_clock::time_point lastCheck_;
    bool checked_ = false;
};

// Several followed paths, all checked on the same interval. The caller
// reads each file(i) until it says kWouldBlock, and calls wait() when none
// of them had anything.
//
// Where the system tells changes (Linux's inotify), each file read and the
// folder of each path are watched, so that a write, a truncation, a rename
// or a new file is seen when it happens: a busy writer's last records
// before a copytruncate are read before the truncation, as tail -F reads
// them. Polling on the interval stays beside it, for what the system does
// not tell (network and FUSE file systems report no change made on another
// machine; a folder made later, or a path through a symbolic link into
// another folder), and is all there is elsewhere (Windows).
class Follower {
public:
    Follower(const std::vector<std::string> &paths, const FollowOptions &options);
    ~Follower();

    size_t size() const { return files_.size(); }
    FollowedFile &file(size_t index) { return *files_[index]; }
    // Pauses until a followed file or its folder changes, at most one
    // interval.
    void wait();

private:
    class Watches;
    std::vector<std::unique_ptr<FollowedFile>> files_;
    std::chrono::milliseconds interval_;
    std::unique_ptr<Watches> watches_;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_FOLLOW_H
