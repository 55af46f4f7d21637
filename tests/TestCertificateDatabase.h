#pragma once

#include "tests/Programs.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zkt::test {

// A throw-away NSS database made the way a user makes one (certutil,
// pk12util), with RSA keys and self-signed certificates that openssl makes
// now. It lives in folder/nssdb; the key files beside it.
class TestCertificateDatabase {
  public:
    explicit TestCertificateDatabase(std::filesystem::path folder, std::string password = "")
        : FWork(std::move(folder)), FPassword(std::move(password))
    {
        std::filesystem::create_directories(Folder());
        if (FPassword.empty()) {
            Run({"certutil", "-N", "-d", Location(), "--empty-password"});
        } else {
            std::ofstream(FWork / "password", std::ios::binary) << FPassword << "\n";
            Run({"certutil", "-N", "-d", Location(), "-f", (FWork / "password").string()});
        }
    }

    std::filesystem::path Folder() const { return FWork / "nssdb"; }
    // Makes this database the one the engine and zkt use.
    void Use() const { setenv("ZKT_CERT_DB", Folder().c_str(), 1); }

    // A certificate with a new key of bits, its private key imported too;
    // subject as openssl writes it ("/CN=.../O=..."), keyUsage as the
    // extension lists it ("digitalSignature"), none for no extension.
    // Returns the public key's PEM file, for verifying.
    std::filesystem::path AddWithKey(const std::string &name, int bits, const std::string &subject,
                                     const std::string &keyUsage = "")
    {
        const std::string certificate = MakeCertificate(name, bits, subject, keyUsage);
        const auto p12 = (FWork / (name + ".p12")).string();
        Run({"openssl", "pkcs12", "-export", "-inkey", (FWork / (name + ".key")).string(), "-in",
             certificate, "-name", name, "-out", p12, "-passout", "pass:p12"});
        Run({"pk12util", "-d", Location(), "-i", p12, "-W", "p12", "-K", FPassword});
        const auto publicKey = FWork / (name + ".pub");
        Run({"openssl", "pkey", "-in", (FWork / (name + ".key")).string(), "-pubout", "-out",
             publicKey.string()});
        return publicKey;
    }

    // A certificate alone, as a trusted issuer would be: no private key.
    void AddWithoutKey(const std::string &name, const std::string &subject)
    {
        Run({"certutil", "-A", "-d", Location(), "-n", name, "-t", "C,,", "-i",
             MakeCertificate(name, 1024, subject, "")});
    }

    // Whether openssl accepts signatureHex as the MD5 RSA signature of bytes.
    bool Verifies(const std::filesystem::path &publicKey, const std::string &bytes,
                  const std::string &signatureHex) const
    {
        std::string signature;
        for (std::size_t i = 0; i + 1 < signatureHex.size(); i += 2)
            signature += static_cast<char>(std::stoi(signatureHex.substr(i, 2), nullptr, 16));
        std::ofstream(FWork / "signed", std::ios::binary) << bytes;
        std::ofstream(FWork / "signature", std::ios::binary) << signature;
        return RunProgram({"openssl", "dgst", "-md5", "-verify", publicKey.string(), "-signature",
                           (FWork / "signature").string(), (FWork / "signed").string()},
                          FWork)
                   .exitCode == 0;
    }

  private:
    std::string Location() const { return "sql:" + Folder().string(); }

    std::string MakeCertificate(const std::string &name, int bits, const std::string &subject,
                                const std::string &keyUsage)
    {
        const auto key = (FWork / (name + ".key")).string();
        const auto certificate = (FWork / (name + ".crt")).string();
        // -utf8: the subject's accents as typed, not encoded twice.
        std::vector<std::string> request = {
            "openssl", "req",     "-x509", "-utf8", "-newkey",   "rsa:" + std::to_string(bits),
            "-noenc",  "-keyout", key,     "-out",  certificate, "-days",
            "30",      "-subj",   subject};
        if (!keyUsage.empty()) {
            request.push_back("-addext");
            request.push_back("keyUsage=critical," + keyUsage);
        }
        Run(request);
        return certificate;
    }

    void Run(const std::vector<std::string> &arguments) const
    {
        const ProgramRun run = RunProgram(arguments, FWork);
        if (run.exitCode != 0)
            throw std::runtime_error(arguments[0] + " " + arguments[1] + " failed: " + run.err);
    }

    std::filesystem::path FWork;
    std::string FPassword;
};

} // namespace zkt::test
