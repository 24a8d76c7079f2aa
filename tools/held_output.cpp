// The outputs held back for --lines and --reverse.
#include "held_output.h"

#include <algorithm>
#include <iterator>

namespace orvolog::tool {

void HeldOutputs::push(std::string output) {
    if (limit_ == 0) return;
    if (outputs_.size() == limit_) outputs_.pop_front();
    outputs_.push_back(std::move(output));
}

std::vector<std::string> HeldOutputs::take(bool newestFirst) {
    std::vector<std::string> taken(std::make_move_iterator(outputs_.begin()), std::make_move_iterator(outputs_.end()));
    outputs_.clear();
    if (newestFirst) std::reverse(taken.begin(), taken.end());
    return taken;
}

}  // namespace orvolog::tool
