#pragma once

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <secitem.h>

#include <memory>

namespace zkt {

struct CertListFree {
    void operator()(CERTCertList *list) const { CERT_DestroyCertList(list); }
};
using CertListPtr = std::unique_ptr<CERTCertList, CertListFree>;

struct PrivateKeyFree {
    void operator()(SECKEYPrivateKey *key) const { SECKEY_DestroyPrivateKey(key); }
};
using PrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, PrivateKeyFree>;

struct SecItemFree {
    void operator()(SECItem *item) const { SECITEM_FreeItem(item, PR_TRUE); }
};
using SecItemPtr = std::unique_ptr<SECItem, SecItemFree>;

struct DigestContextFree {
    void operator()(PK11Context *context) const { PK11_DestroyContext(context, PR_TRUE); }
};
using DigestContextPtr = std::unique_ptr<PK11Context, DigestContextFree>;

// Strings NSS allocates for the caller (CERT_GetCommonName and its kin).
struct PortStringFree {
    void operator()(char *text) const { PORT_Free(text); }
};
using PortStringPtr = std::unique_ptr<char, PortStringFree>;

} // namespace zkt
