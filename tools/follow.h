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
    // How often a file at its end is checked for rotation, replacement and
    // truncation (and a missing path for its file), and how long
    // Follower::wait() pauses.
    std::chrono::milliseconds interval{100};
    // Told what happened to a path, in words for the operator: "file
    // truncated", "replaced; following the new file", "does not exist;
    // waiting for it", "appeared; following it", "cannot open: Permission
    // denied; retrying". May be empty.
    std::function<void(const std::string &path, std::string_view notice)> notify;
};

// One followed path, as a byte stream of the decoded bytes (decompress.h:
// plain, gzip or zstd, recognized afresh for each file the path names) that
// says kWouldBlock where a plain stream would end.
//
// - It reads the file from the top. At the file's end it gives kWouldBlock;
//   more bytes written to the file come with later reads.
// - A path that does not exist yet, or cannot be opened, is waited for: the
//   stream gives kWouldBlock until it can be opened.
// - When the path names another file (compared by device and inode: a
//   rename rotation, or a file removed and made anew), the rest of the old
//   file is read first, then the new file from the top. Bytes of the two
//   follow each other with nothing between them.
// - When the file is shorter than the position read (truncated, as
//   copytruncate rotation does), it is read again from the top.
// - While the path names nothing (after a rename, before the new file is
//   made), the open file is read on, so what its writer still writes is not
//   lost.
// These checks run when the file is at its end, at most once per interval;
// so, as with tail -F, a file truncated and then written past the position
// read within one interval is not seen as truncated.
//
// A read error, or data that cannot be decoded (decompress.h: binary input,
// damaged compressed data), is the stream's one kError and ends it: where
// the next record would start is not known.
class FollowedFile final : public ByteStream {
public:
    FollowedFile(std::string path, FollowOptions options);
    ~FollowedFile() override;

    const std::string &path() const { return path_; }
    // Where the file read now begins in the stream: the number of bytes
    // handed out before its first (0 until a rotation or truncation), so
    // that a reader can number the lines of each file from 1.
    uint64_t fileStart() const { return fileStart_; }

private:
    Status readSome(char *into, size_t capacity, size_t *got, std::string *error) override;
    bool checkDue();
    void open();
    void startReading();
    void close();
    // Whether the file was truncated or replaced, so reading goes on at once.
    bool check();
    void tell(std::string_view notice) const;

    std::string path_;
    FollowOptions options_;
    int fd_ = -1;
    FdStream *raw_ = nullptr;  // owned by decoded_
    std::unique_ptr<DecodedStream> decoded_;
    bool draining_ = false;  // the path names another file: read the old one to its end
    bool waited_ = false;    // the path could not be opened at some time
    int openErrno_ = 0;      // the last reason the path could not be opened
    uint64_t fileStart_ = 0;
    std::chrono::steady_clock::time_point lastCheck_;
    bool checked_ = false;
};

// Several followed paths, all checked on the same interval. The caller
// reads each file(i) until it says kWouldBlock (or ends), and calls wait()
// when none of them had anything.
//
// Why polling on an interval and not inotify: rotation replaces the file a
// path names, which inotify sees only through a watch on the folder as well
// as the file; network and FUSE file systems do not report changes made on
// other machines at all. A stat and an fstat per file per interval cost
// nothing next to formatting, and one code path behaves the same on every
// file system (tail -F falls back to the same on file systems inotify does
// not serve).
class Follower {
public:
    Follower(const std::vector<std::string> &paths, const FollowOptions &options);

    size_t size() const { return files_.size(); }
    FollowedFile &file(size_t index) { return *files_[index]; }
    // Pauses one interval.
    void wait() const;

private:
    std::vector<std::unique_ptr<FollowedFile>> files_;
    std::chrono::milliseconds interval_;
};

}  // namespace orvolog::tool

#endif  // ORVOLOG_TOOL_FOLLOW_H
