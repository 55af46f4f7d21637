#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zkt {

std::string Base64Encode(std::string_view bytes);
// Base64Encode written at the end of text.
void AppendBase64(std::string &text, std::string_view bytes);
// Decodes base64 text, white space ignored; nullopt when it is not base64.
std::optional<std::string> Base64Decode(std::string_view text);

} // namespace zkt
