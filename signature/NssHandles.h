/*
 * Gives NSS objects unique_ptr owners whose deleters call the matching NSS release function
 * through the Nss() table. A null handle is fine, since unique_ptr skips its deleter then.
 */
#pragma once

#include "signature/NssLibrary.h"

#include <memory>

namespace zkt {

struct CertListFree {
    void operator()(CERTCertList *list) const { Nss().CERT_DestroyCertList(list); }
};
using CertListPtr = std::unique_ptr<CERTCertList, CertListFree>;

struct PrivateKeyFree {
    void operator()(SECKEYPrivateKey *key) const { Nss().SECKEY_DestroyPrivateKey(key); }
};
using PrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, PrivateKeyFree>;

struct SecItemFree {
    // PR_TRUE frees the SECItem structure along with its data, so the item must be heap-allocated,
    // not a local.
    void operator()(SECItem *item) const { Nss().SECITEM_FreeItem(item, PR_TRUE); }
};
using SecItemPtr = std::unique_ptr<SECItem, SecItemFree>;

struct DigestContextFree {
    // PR_TRUE frees the context object itself too.
    void operator()(PK11Context *context) const { Nss().PK11_DestroyContext(context, PR_TRUE); }
};
using DigestContextPtr = std::unique_ptr<PK11Context, DigestContextFree>;

// Strings NSS allocates for the caller (CERT_GetCommonName and its kin).
struct PortStringFree {
    void operator()(char *text) const { Nss().PORT_Free(text); }
};
using PortStringPtr = std::unique_ptr<char, PortStringFree>;

} // namespace zkt
