#pragma once

// What every target shares: the entry point libFuzzer calls (and the replay
// driver, built without clang, calls for each file of a corpus), and the rule
// that a clear failure is how the product says no to bad input.

#include "core/Error.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace zkt::fuzz {

inline std::string_view InputText(const std::uint8_t *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

// Runs work; a zkt::Error it throws is an answer, not a finding. Any other
// exception escapes the target and ends the run like a crash does: a reader
// that lets std::out_of_range out has no clear message for the user.
template <class Work>
void AcceptingClearFailures(Work work)
{
    try {
        work();
    } catch (const Error &) {
    }
}

} // namespace zkt::fuzz
