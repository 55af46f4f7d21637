#pragma once

#include <string>

namespace zkt {

// The certificate authorities a call trusts, as the curl tool picks them: the
// file given, else the one CURL_CA_BUNDLE names, else SSL_CERT_FILE's; empty
// for the system's own.
std::string CertificateAuthorityFile(const std::string &given);

// " - proxy:<proxy> (<variable>)" when a proxy variable of the environment
// applies to url by libcurl's rules (http_proxy, https_proxy/HTTPS_PROXY,
// all_proxy/ALL_PROXY, unless no_proxy/NO_PROXY names the host); empty
// otherwise. A failure through a proxy says so, or the user looks for the
// fault at the server.
std::string EnvironmentProxyNote(const std::string &url);

} // namespace zkt
