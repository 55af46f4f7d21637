/*
 * Runs openssl three times in one folder: a self-signed authority, a server key with its signing
 * request, then the server certificate signed by that authority. The order matters, because the
 * last step reads files the earlier ones wrote. The caller gets paths, not contents, so the folder
 * must outlive their use.
 */
#pragma once

// A throw-away certificate authority and a server certificate it signed for
// 127.0.0.1 and localhost, made by openssl in a test's folder: nothing
// key-like is committed.

#include "tests/Programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zkt::test {

struct TestAuthority {
    std::string authorityCertificate;
    std::string serverCertificate;
    std::string serverKey;
};

inline TestAuthority MakeTestAuthority(const std::filesystem::path &folder)
{
    std::filesystem::create_directories(folder);
    const auto path = [&](const char *name) { return (folder / name).string(); };
    const auto run = [&](std::vector<std::string> arguments) {
        const ProgramRun run = RunProgram(std::move(arguments), folder);
        // A failed command marks the test as failed but does not stop it: the later commands still
        // run and the paths are returned.
        EXPECT_EQ(run.exitCode, 0) << run.err;
    };
    std::ofstream(path("server.ext")) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                         "extendedKeyUsage=serverAuth\n";
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=zkt test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign", "-keyout", path("authority.key"), "-out",
         path("authority.crt")});
    run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
         path("server.key"), "-out", path("server.csr")});
    // The names a client checks come from server.ext here, as the signing request carries none.
    run({"openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("authority.crt"),
         "-CAkey", path("authority.key"), "-CAcreateserial", "-days", "2", "-extfile",
         path("server.ext"), "-out", path("server.crt")});
    return {path("authority.crt"), path("server.crt"), path("server.key")};
}

} // namespace zkt::test
