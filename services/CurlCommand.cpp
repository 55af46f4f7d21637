#include "services/CurlCommand.h"

#include "core/Error.h"
#include "services/THTTPReqResp.h"

namespace zkt {

namespace {

// One shell word, whatever it holds: single quotes, each ' as '\''.
std::string ShellQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string Delimiter(std::string_view body)
{
    std::string delimiter = "ZKT_SOAP_REQUEST";
    for (int suffix = 1; body.find(delimiter) != std::string_view::npos; ++suffix)
        delimiter = "ZKT_SOAP_REQUEST_" + std::to_string(suffix);
    return delimiter;
}

} // namespace

std::string CurlCommand(std::string_view url, std::string_view body)
{
    if (body.find('\0') != std::string_view::npos)
        throw Error("The request holds a NUL byte, which no shell command can carry.");

    std::string curl = "curl --silent --show-error";
    for (const std::string_view header : SoapRequestHeaders)
        curl += " \\\n  -H " + ShellQuoted(header);
    curl += " \\\n  -A " + ShellQuoted(SoapUserAgent);
    curl += " \\\n  --data-binary @- \\\n  " + ShellQuoted(url);

    const std::string delimiter = Delimiter(body);
    const std::string hereDocument = "<<'" + delimiter + "'";
    std::string command;
    // A here-document ends its last line with a newline of its own: a body
    // without one is cut back to its length on the way to curl.
    if (body.ends_with('\n'))
        command = curl + " " + hereDocument + "\n";
    else
        command =
            "head -c " + std::to_string(body.size()) + " " + hereDocument + " | " + curl + "\n";
    command.append(body);
    if (!body.ends_with('\n'))
        command += '\n';
    return command + delimiter + "\n";
}

} // namespace zkt
