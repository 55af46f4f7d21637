#pragma once

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <nssutil.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secitem.h>

namespace zkt {

// NSS is loaded when a certificate is first wanted, not when a program starts:
// its libraries nearly double what the dynamic loader does for a call that
// signs nothing (a ping, a query). Every NSS function the engine calls is
// here, under its own name.
#define ZKT_NSS_FUNCTIONS(X)                                                                       \
    X(CERT_CheckCertUsage)                                                                         \
    X(CERT_DecodeAVAValue)                                                                         \
    X(CERT_DestroyCertList)                                                                        \
    X(CERT_GetCertEmailAddress)                                                                    \
    X(CERT_GetCommonName)                                                                          \
    X(CERT_GetOrgName)                                                                             \
    X(CERT_GetOrgUnitName)                                                                         \
    X(CERT_NewCertList)                                                                            \
    X(NSS_InitContext)                                                                             \
    X(NSS_InitializePRErrorTable)                                                                  \
    X(NSS_ShutdownContext)                                                                         \
    X(PK11_Authenticate)                                                                           \
    X(PK11_CreateDigestContext)                                                                    \
    X(PK11_DestroyContext)                                                                         \
    X(PK11_DigestBegin)                                                                            \
    X(PK11_DigestFinal)                                                                            \
    X(PK11_DigestOp)                                                                               \
    X(PK11_FindKeyByAnyCert)                                                                       \
    X(PK11_GetTokenName)                                                                           \
    X(PK11_IsLoggedIn)                                                                             \
    X(PK11_ListCerts)                                                                              \
    X(PK11_NeedLogin)                                                                              \
    X(PK11_SetPasswordFunc)                                                                        \
    X(PK11_Sign)                                                                                   \
    X(PK11_SignatureLen)                                                                           \
    X(PORT_Free)                                                                                   \
    X(PORT_GetError)                                                                               \
    X(PORT_Strdup)                                                                                 \
    X(PR_ErrorToName)                                                                              \
    X(PR_ErrorToString)                                                                            \
    X(SECITEM_FreeItem)                                                                            \
    X(SECKEY_DestroyPrivateKey)                                                                    \
    X(SECKEY_GetPrivateKeyType)

struct NssFunctions {
#define ZKT_NSS_POINTER(name) decltype(&::name) name = nullptr;
    ZKT_NSS_FUNCTIONS(ZKT_NSS_POINTER)
#undef ZKT_NSS_POINTER
};

// The functions, NSS loaded on the first call. Throws Error when it cannot be
// loaded (the library is missing or lacks a function), every time it is asked.
const NssFunctions &Nss();

} // namespace zkt
