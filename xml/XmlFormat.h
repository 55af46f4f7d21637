#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zkt {

// A document indented for reading: two blanks a level, LF line ends, UTF-8,
// its own declaration kept as it stood. An element whose text is itself an XML
// document with a declaration (the start document a startWorkflowSynch request
// carries in its argument) holds that document decoded and indented in place,
// so that its variables read as elements. Bytes that are not a well-formed
// document give nullopt: they are shown as they are.
std::optional<std::string> FormattedXml(std::string_view bytes);

} // namespace zkt
