// Following files across growth, rotation and truncation, by polling.
#include "follow.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "tool_platform.h"

namespace orvolog::tool {

// Presents a path as one continuous stream by swapping the decoder underneath whenever the file is
// replaced or truncated. Nothing is opened here; the first read does that. Each read takes decoded
// bytes first and looks at the path only when none are left, at which point a truncated file is
// rewound and a replaced one is drained before the new one is opened. A null decoder means that no
// file is open.
FollowedFile::FollowedFile(std::string path, FollowOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

FollowedFile::~FollowedFile() { close(); }

void FollowedFile::tell(std::string_view notice) const {
    if (options_.notify) options_.notify(path_, notice);
}

// Answering true uses up the turn, so call it only when the check will follow. Retries of open()
// and calls of check() share this one timer.
bool FollowedFile::checkDue() {
    const auto now = std::chrono::steady_clock::now();
    if (checked_ && now - lastCheck_ < options_.interval) return false;
    checked_ = true;
    lastCheck_ = now;
    return true;
}

void FollowedFile::startReading() {
    auto raw = std::make_unique<FdStream>(fd_, FdStream::AtEnd::kWouldBlock);
    // Kept before the move, since check() must still reach the raw stream once the decoder owns
    // it.
    raw_ = raw.get();
    decoded_ = std::make_unique<DecodedStream>(std::move(raw));
    draining_ = false;
    // The count runs across files: after 500 bytes handed out from the old file, the new one
    // starts at 500.
    fileStart_ = bytesRead();
}

void FollowedFile::open() {
    // Non-blocking, so that a FIFO without a writer does not hold the open.
    const int fd = platform::openForReading(path_, true);
    if (fd < 0) {
        // Told once for each reason in a row, then waited out.
        if (errno != openErrno_) {
            if (errno == ENOENT || errno == ENOTDIR) tell("does not exist; waiting for it");
            else tell(std::string("cannot open: ") + std::strerror(errno) + "; retrying");
        }
        openErrno_ = errno;
        waited_ = true;
        return;
    }
    if (waited_) tell("appeared; following it");
    waited_ = false;
    openErrno_ = 0;
    fd_ = fd;
    startReading();
}

void FollowedFile::close() {
    // The decoder goes first because its raw stream still refers to the descriptor closed below.
    decoded_.reset();
    raw_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool FollowedFile::check() {
    struct stat opened {};
    if (fstat(fd_, &opened) != 0) return false;
    const off_t position = lseek(fd_, 0, SEEK_CUR);
    // A descriptor that cannot seek gives position -1 and is not tested. With 4096 raw bytes read,
    // a size of 100 means truncation, while a size of 4096 is merely the end.
    if (S_ISREG(opened.st_mode) && position >= 0 && opened.st_size < position) {
        tell("file truncated");
        lseek(fd_, 0, SEEK_SET);
        startReading();
        return true;
    }
    // A path that names nothing leaves the open file to be read on.
    platform::FileIdentity named, current;
    if (!platform::fileIdentity(path_, &named) || !platform::fileIdentity(fd_, &current) || named == current) return false;
    draining_ = true;
    // From here the end of the old file counts as final, which lets readSome() move on to the new
    // one.
    raw_->setAtEnd(FdStream::AtEnd::kEnd);
    return true;
}

ByteStream::Status FollowedFile::readSome(char *into, size_t capacity, size_t *got, std::string *error) {
    for (;;) {
        if (decoded_ == nullptr) {
            if (!checkDue()) return Status::kWouldBlock;
            open();
            if (decoded_ == nullptr) return Status::kWouldBlock;
        }
        const Status status = decoded_->read(into, capacity, got);
        switch (status) {
        case Status::kData:
            return status;
        case Status::kError:
            *error = decoded_->error();
            // The message is copied first, as closing destroys the stream that holds it.
            close();
            return status;
        case Status::kEnd:
            // The old file is read to its end: on to the one the path names.
            tell("replaced; following the new file");
            close();
            open();
            // If the new file could not be opened, the next round finds no decoder and waits for
            // the timer.
            continue;
        case Status::kWouldBlock:
            break;
        }
        // The order matters: a file being drained is not checked again, and the timer is asked
        // before any system call is made.
        if (draining_ || !checkDue() || !check()) return Status::kWouldBlock;
    }
}

Follower::Follower(const std::vector<std::string> &paths, const FollowOptions &options)
    : interval_(options.interval) {
    files_.reserve(paths.size());
    for (const std::string &path : paths) files_.push_back(std::make_unique<FollowedFile>(path, options));
}

// The sleep lasts at least one interval, so a file checked before it is due again afterwards.
void Follower::wait() const { std::this_thread::sleep_for(interval_); }

}  // namespace orvolog::tool
