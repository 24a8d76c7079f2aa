// Following files across growth, rotation and truncation: by the changes
// the system tells, and by polling.
#include "follow.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "tool_platform.h"

namespace orvolog::tool {

namespace {

// How many of the last bytes read a followed file must still hold: enough
// for the end of a record or several, whose times and texts tell a file
// written anew from the one read.
constexpr size_t kCheckedBytes = 1024;

}  // namespace

// The raw bytes of the file read now, as FdStream reads them, keeping the
// last kCheckedBytes of them.
class FollowedFile::RawBytes final : public ByteStream {
public:
    explicit RawBytes(int fd) : fd_(fd), stream_(fd, FdStream::AtEnd::kWouldBlock) {}
    bool ready() const override { return stream_.ready(); }
    // Whether the file still holds the last bytes read where they were read
    // (bytesRead() is where the file is read up to).
    bool stillHolds() const {
        if (kept_ == 0) return true;
        std::array<char, kCheckedBytes> there;
        return platform::readAt(fd_, there.data(), kept_, bytesRead() - kept_) == static_cast<long long>(kept_) &&
               std::memcmp(there.data(), last_.data(), kept_) == 0;
    }

private:
    Status readSome(char *into, size_t capacity, size_t *got, std::string *error) override {
        const Status status = stream_.read(into, capacity, got);
        if (status == Status::kData) keep(into, *got);
        if (status == Status::kError) *error = stream_.error();
        return status;
    }
    void keep(const char *bytes, size_t size) {
        if (size >= kCheckedBytes) {
            std::memcpy(last_.data(), bytes + size - kCheckedBytes, kCheckedBytes);
            kept_ = kCheckedBytes;
            return;
        }
        const size_t old = std::min(kept_, kCheckedBytes - size);
        std::memmove(last_.data(), last_.data() + kept_ - old, old);
        std::memcpy(last_.data() + old, bytes, size);
        kept_ = old + size;
    }

    int fd_;
    FdStream stream_;
    std::array<char, kCheckedBytes> last_;
    size_t kept_ = 0;
};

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
    auto raw = std::make_unique<RawBytes>(fd_);
    raw_ = raw.get();
    decoded_ = std::make_unique<DecodedStream>(std::move(raw));
    draining_ = false;
    atEnd_ = false;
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
    ++opened_;
    startReading();
}

void FollowedFile::close() {
    // The decoder goes first because its raw stream still refers to the descriptor closed below.
    decoded_.reset();
    raw_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool FollowedFile::truncated() const {
    uint64_t size = 0;
    if (!platform::regularFileSize(fd_, &size)) return false;
    return size < raw_->bytesRead() || !raw_->stillHolds();
}

void FollowedFile::readAgain() {
    tell("file truncated");
    lseek(fd_, 0, SEEK_SET);
    startReading();
}

bool FollowedFile::replaced() {
    // A path that names nothing leaves the open file to be read on.
    platform::FileIdentity named, current;
    if (!platform::fileIdentity(path_, &named) || !platform::fileIdentity(fd_, &current) || named == current) return false;
    draining_ = true;
    quiet_ = false;
    drainingSince_ = std::chrono::steady_clock::now();
    return true;
}

bool FollowedFile::drained() {
    const auto now = std::chrono::steady_clock::now();
    if (!quiet_) {
        quiet_ = true;
        quietSince_ = now;
    }
    return now - quietSince_ >= options_.settle || now - drainingSince_ >= 10 * options_.settle;
}

void FollowedFile::followNewFile() {
    tell("replaced; following the new file");
    close();
    open();
}

void FollowedFile::fault(const std::string &what) {
    tell(what + "; waiting for another file");
    faultAt_ = raw_->bytesRead();
    newlineOwed_ = lastByte_ != '\n';
    decoded_.reset();
    raw_ = nullptr;
}

void FollowedFile::retryAfterFault() {
    // The file held keeps its identity its own: no new file takes it.
    platform::FileIdentity named, held;
    if (platform::fileIdentity(path_, &named) && platform::fileIdentity(fd_, &held) && !(named == held)) {
        followNewFile();
        return;
    }
    uint64_t size = 0;
    if (platform::regularFileSize(fd_, &size) && size < faultAt_) readAgain();
}

ByteStream::Status FollowedFile::readSome(char *into, size_t capacity, size_t *got, std::string *) {
    for (;;) {
        if (newlineOwed_) {
            newlineOwed_ = false;
            lastByte_ = *into = '\n';
            *got = 1;
            return Status::kData;
        }
        if (decoded_ == nullptr) {
            if (!checkDue()) return Status::kWouldBlock;
            if (fd_ >= 0) retryAfterFault();
            else open();
            if (decoded_ == nullptr) return Status::kWouldBlock;
        }
        // Looked at before each read after the end, so that no byte of a
        // file written anew is read as the old one's.
        if (atEnd_) {
            atEnd_ = false;
            if (truncated()) readAgain();
            else platform::readOnFrom(fd_, raw_->bytesRead());
        }
        const Status status = decoded_->read(into, capacity, got);
        switch (status) {
        case Status::kData:
            lastByte_ = into[*got - 1];
            quiet_ = false;
            return status;
        case Status::kError:
            fault(decoded_->error());
            continue;
        case Status::kEnd:
            // The raw bytes wait at their end; were the decoding to end
            // all the same, the path is read afresh.
            followNewFile();
            continue;
        case Status::kWouldBlock:
            atEnd_ = true;
            break;
        }
        if (draining_) {
            // The old file is read to its end and its writer has let go of
            // it: on to the one the path names.
            if (!drained()) return Status::kWouldBlock;
            followNewFile();
            continue;
        }
        if (!checkDue() || !replaced()) return Status::kWouldBlock;
    }
}

// ---- Watching ---------------------------------------------------------------

// What the system is asked to watch for each followed path: the file read
// now, and the folder that holds the path's name. A watch of one file or
// folder is shared by every path that watches it, and ended when the last
// of them lets go of it.
class Follower::Watches {
public:
    explicit Watches(const std::vector<std::unique_ptr<FollowedFile>> &files) {
        for (const std::unique_ptr<FollowedFile> &file : files) {
            const std::filesystem::path path(file->path());
            const std::filesystem::path folder = path.parent_path();
            paths_.push_back({folder.empty() ? std::string(".") : folder.string(), path.filename().string()});
        }
    }

    // Watches the files opened since and the folders not watched yet; true
    // when a watch began.
    bool renew(const std::vector<std::unique_ptr<FollowedFile>> &files) {
        bool began = false;
        for (size_t i = 0; i < files.size(); ++i) {
            const FollowedFile &file = *files[i];
            Watched &path = paths_[i];
            if (path.folder < 0) began = (path.folder = changes_.watchFolder(path.folderPath)) >= 0 || began;
            if (path.opened == file.opened_ && (path.file >= 0 || file.fd_ < 0)) continue;
            if (path.opened != file.opened_) release(&path.file);
            path.opened = file.opened_;
            if (file.fd_ >= 0) began = (path.file = changes_.watchFile(file.fd_)) >= 0 || began;
        }
        return began;
    }

    // Waits for changes to the paths' files and folders, at most timeout,
    // and tells each file that changed; false when none of them did.
    bool wait(std::chrono::milliseconds timeout, const std::vector<std::unique_ptr<FollowedFile>> &files) {
        bool told = false;
        changes_.wait(timeout, [&](const platform::Change &change) {
            for (size_t i = 0; i < files.size(); ++i) {
                Watched &path = paths_[i];
                const bool ofFile = change.watch == path.file, ofFolder = change.watch == path.folder;
                if (change.kind == platform::Change::Kind::kLost) {
                    files[i]->changed();
                    told = true;
                } else if (change.kind == platform::Change::Kind::kEnded) {
                    // Renewed by the next wait, which comes at once.
                    if (ofFile) path.file = -1;
                    if (ofFolder) path.folder = -1;
                    told = told || ofFile || ofFolder;
                } else if (ofFile || (ofFolder && (change.name.empty() || change.name == path.name))) {
                    files[i]->changed();
                    told = true;
                    // A folder moved away no longer holds the path's name:
                    // the folder named so now is watched instead.
                    if (ofFolder && change.kind == platform::Change::Kind::kGone) release(&path.folder);
                }
            }
        });
        return told;
    }

private:
    struct Watched {
        std::string folderPath, name;
        int folder = -1, file = -1;
        uint64_t opened = 0;  // the file's opened_ when its file was watched
    };

    // Lets go of a watch, and ends it when no path watches it any more.
    void release(int *watch) {
        const int ending = *watch;
        *watch = -1;
        if (ending < 0) return;
        if (std::none_of(paths_.begin(), paths_.end(),
                         [&](const Watched &path) { return path.file == ending || path.folder == ending; }))
            changes_.unwatch(ending);
    }

    platform::ChangeWatch changes_;
    std::vector<Watched> paths_;
};

Follower::Follower(const std::vector<std::string> &paths, const FollowOptions &options)
    : interval_(options.interval) {
    files_.reserve(paths.size());
    for (const std::string &path : paths) files_.push_back(std::make_unique<FollowedFile>(path, options));
    watches_ = std::make_unique<Watches>(files_);
}

Follower::~Follower() = default;

void Follower::wait() {
    // What changed before a watch began is read before waiting; changes to
    // other names in a folder (a busy log folder) wait on.
    const bool began = watches_->renew(files_);
    const auto until = std::chrono::steady_clock::now() + (began ? std::chrono::milliseconds(0) : interval_);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (watches_->wait(std::max(left, std::chrono::milliseconds(0)), files_) || left.count() <= 0) return;
    }
}

}  // namespace orvolog::tool
