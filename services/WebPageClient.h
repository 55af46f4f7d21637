#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zkt {

// A web page as a browser receives it: the HTTP status and the body.
struct WebPage {
    long status = 0;
    std::string body;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// GET of a page over http or https, with the system's proxy settings and
// certificates verified (against CURL_CA_BUNDLE or SSL_CERT_FILE when set). A network failure
// throws Error with curl's text and the address; any HTTP status is an answer.
WebPage GetWebPage(const std::string &url);

// POST of a form as a browser sends it: the fields application/x-www-form-
// urlencoded, their texts as UTF-8.
WebPage PostWebForm(const std::string &url, const FormFields &fields);

} // namespace zkt
