// Writes the UTF-8 query answer of 10,000 records to standard output, so that
// bench/compare.sh hands the very same bytes to zkt, xmllint and the window.
#include "bench/QueryAnswer.h"

#include <cstdio>

int main()
{
    const std::string &answer = zkt::bench::QueryAnswerUtf8();
    const bool written = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}
