// The outputs held back for --lines and --reverse.
#include "held_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "chunks.h"
#include "tool_platform.h"

namespace orvolog::tool {

void HeldOutputs::push(std::string output) {
    if (limit_ == 0) return;
    if (outputs_.size() == limit_) outputs_.pop_front();
    outputs_.push_back(std::move(output));
}

std::vector<std::string> HeldOutputs::take() {
    std::vector<std::string> taken(std::make_move_iterator(outputs_.begin()), std::make_move_iterator(outputs_.end()));
    outputs_.clear();
    return taken;
}

namespace {

// How much of the spool is written, and read back, at once.
constexpr size_t kSpoolBlock = size_t{1} << 20;

// Each spooled output is followed by its length.
using SpooledLength = uint64_t;

}  // namespace

SpooledOutputs::~SpooledOutputs() { reset(); }

void SpooledOutputs::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    written_ = count_ = windowBegin_ = windowEnd_ = 0;
    std::string().swap(buffer_);
    std::vector<char>().swap(window_);
}

std::string SpooledOutputs::fault(const char *doing) const { return spoolFault(doing, folder_); }

bool SpooledOutputs::writeOut(std::string_view bytes, std::string *fault) {
    if (fd_ < 0 && (fd_ = platform::openTemporaryFile(&folder_)) < 0) {
        *fault = this->fault("make");
        return false;
    }
    if (!platform::writeAll(fd_, bytes.data(), bytes.size())) {
        *fault = this->fault("write");
        return false;
    }
    written_ += bytes.size();
    return true;
}

bool SpooledOutputs::flush(std::string *fault) {
    if (buffer_.empty()) return true;
    if (!writeOut(buffer_, fault)) return false;
    buffer_.clear();
    return true;
}

bool SpooledOutputs::push(std::string_view output, std::string *fault) {
    if (buffer_.size() + output.size() > kSpoolBlock && !flush(fault)) return false;
    // An output longer than a block goes through, not through the buffer.
    if (output.size() > kSpoolBlock) {
        if (!writeOut(output, fault)) return false;
    } else {
        buffer_.append(output);
    }
    const SpooledLength length = output.size();
    buffer_.append(reinterpret_cast<const char *>(&length), sizeof length);
    ++count_;
    return true;
}

bool SpooledOutputs::readBack(uint64_t from, uint64_t to, std::string *fault) {
    if (from >= windowBegin_ && to <= windowEnd_) return true;
    // A block that ends at to, or the bytes wanted when they are more.
    const uint64_t begin = to - std::max(to - from, std::min<uint64_t>(kSpoolBlock, to));
    const size_t size = static_cast<size_t>(to - begin);
    if (window_.size() > kSpoolBlock && size <= kSpoolBlock) std::vector<char>().swap(window_);  // after a long one
    window_.resize(size);
    windowBegin_ = windowEnd_ = 0;
    for (size_t done = 0; done < size;) {
        const long long got = platform::readAt(fd_, window_.data() + done, size - done, begin + done);
        if (got <= 0) {
            if (got == 0) errno = EIO;  // the file is shorter than what was written to it
            *fault = this->fault("read back");
            return false;
        }
        done += static_cast<size_t>(got);
    }
    windowBegin_ = begin;
    windowEnd_ = to;
    return true;
}

bool SpooledOutputs::takeNewestFirst(size_t limit, const std::function<bool(std::string_view)> &give,
                                     std::string *fault) {
    // Outputs that never filled a block are read back where they are: a
    // short run makes no file.
    bool taken = true;
    if (fd_ < 0) {
        window_.assign(buffer_.begin(), buffer_.end());
        windowBegin_ = 0;
        windowEnd_ = written_ = buffer_.size();
    } else {
        taken = flush(fault);
    }
    // A length that does not fit what is before it: the file was changed.
    const auto damaged = [&] {
        errno = EIO;
        *fault = this->fault("read back");
        return false;
    };
    size_t given = 0;
    for (uint64_t end = written_; taken && end > 0 && given < limit; ++given) {
        SpooledLength length = 0;
        taken = (end >= sizeof length || damaged()) && readBack(end - sizeof length, end, fault);
        if (!taken) break;
        std::memcpy(&length, window_.data() + (end - sizeof length - windowBegin_), sizeof length);
        end -= sizeof length;
        taken = (length <= end || damaged()) && readBack(end - length, end, fault);
        if (!taken) break;
        end -= length;
        taken = give(std::string_view(window_.data() + (end - windowBegin_), static_cast<size_t>(length)));
    }
    reset();
    return taken;
}

}  // namespace orvolog::tool
