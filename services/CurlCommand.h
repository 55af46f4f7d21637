#pragma once

#include <string>
#include <string_view>

namespace zkt {

// A bash command line that posts body to url as the transport posts a SOAP
// request: the same headers, and the body byte for byte from a quoted
// here-document (no expansion of any kind), read by curl with --data-binary so
// that CR LF and every other byte go out unchanged. The here-document's
// delimiter does not occur in the body. A body with a NUL byte, which no
// shell line can carry, throws Error.
std::string CurlCommand(std::string_view url, std::string_view body);

} // namespace zkt
