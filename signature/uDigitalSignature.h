#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zkt {

// The user's certificate and key database (NSS): the folder named by the
// environment variable ZKT_CERT_DB, else ~/.pki/nssdb, the one browsers share.
std::string CertificateDatabaseFolder();
// 'the certificate database in "FOLDER"', for messages that say where it was looked for.
std::string CertificateDatabaseDescription();

// Asked for the password of a protected database (tokenName says which part of
// it); no value means the user refused. Never called for a database without one.
using PasswordCallback = std::function<std::optional<std::string>(std::string_view tokenName)>;

inline constexpr std::string_view PrivateKeyNotFoundMessage = "Private key information not found.";
inline constexpr std::string_view NotSigningKeyMessage =
    "Private key is not dedicated for signing.";
inline constexpr std::string_view HashCreateFailurePrefix = "CryptCreateHash: ";
inline constexpr std::string_view HashDataFailurePrefix = "CryptHashData: ";
inline constexpr std::string_view SignFailurePrefix = "CryptSignHash: ";
inline constexpr std::string_view PasswordRefusedMessage =
    "The certificate database is protected by a password, and none was given.";
// The error of a signature that does not fit the 128 bytes a 1024-bit key
// gives; its text is the one the peer's users know.
inline constexpr std::uint32_t MoreDataErrorCode = 0xEA;
inline constexpr std::string_view MoreDataErrorText = "More data is available.";

// The simple display names (common name, else the first name the subject has,
// at most 127 characters) of the certificates that have a private key, in the
// database's order, duplicates included. A database that cannot be opened
// throws Error with SystemErrorText of NSS's error.
std::vector<std::string> ListSigningCertificates();
// The same, its failure saying which database could not be opened.
std::vector<std::string> SigningCertificateNames();

// The signature the peer verifies: RSA PKCS #1 v1.5 over the MD5 digest of the
// text's Windows-1250 bytes, as upper-case hexadecimal, most significant byte
// first, made with the key of the first listed certificate whose subject
// contains subjectName (case-blind). Empty when no certificate matches. Throws
// Error with the messages above, or with SystemErrorText of NSS's error.
std::string SignText(std::string_view subjectName, std::string_view text,
                     const PasswordCallback &password = {});

// "ErrorCode: 0x" + the code in upper-case hexadecimal (at least two digits)
// + " - " + the text of the code: NSS's own for its codes, empty for a code
// nobody knows.
std::string SystemErrorText(std::uint32_t code);

} // namespace zkt
