#pragma once

#include <stdexcept>

namespace zkt {

// A failure whose message is the text the user sees.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace zkt
