#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt::cli {

// The candidate nearest to word by edits (a letter added, dropped, changed
// or two swapped), when it is near enough to be the word meant.
std::optional<std::string> NearestWord(std::string_view word,
                                       const std::vector<std::string> &candidates);

// "unknown command 'snd'; did you mean send?" or, with none near, the list.
std::string UnknownCommandText(std::string_view word, const std::vector<std::string> &commands);

// Every --long option of the arguments (in their order) must be one of the
// app's, or of the command named before it: a usage error suggests the
// nearest otherwise. CLI11 itself would take an unknown option before the
// command for a missing command and one after it for a stray argument.
void RequireKnownOptions(const CLI::App &app, const std::vector<std::string> &arguments);

} // namespace zkt::cli
