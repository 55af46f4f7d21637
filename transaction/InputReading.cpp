#include "transaction/InputReading.h"

#include "core/Text.h"

#include <cmath>
#include <cstdlib>

namespace zkt {

bool BooleanInput(std::string_view text)
{
    const std::string trimmed(Trim(text, " "));
    if (trimmed.empty())
        return false;
    if (SameText(trimmed, "true"))
        return true;
    // A number as the user's number format writes it; the point is the separator here.
    char *end = nullptr;
    const double number = std::strtod(trimmed.c_str(), &end);
    const bool wholeNumber = end == trimmed.c_str() + trimmed.size() &&
                             trimmed.find_first_of("xXnN") == std::string::npos;
    return wholeNumber && std::isfinite(number) && number != 0.0;
}

} // namespace zkt
