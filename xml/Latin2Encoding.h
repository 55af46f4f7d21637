#pragma once

#include <string>
#include <string_view>

namespace zkt {

// Gives libxml2 ISO-8859-2 by a table of its own, ahead of iconv: libxml2
// opens an iconv converter for every document it reads or writes in that
// encoding (each workflow answer), and the opening costs more than the
// conversion. Registered once per process; ParseXml and SerialiseXmlLines
// see to it before they hand libxml2 a document.
void UseLatin2Table();

// Appends ISO-8859-2 bytes as UTF-8 by that table: every byte has a character.
void AppendLatin2AsUtf8(std::string &out, std::string_view latin2);

} // namespace zkt
