# A program's start is mostly the dynamic loader looking symbols up, each one
# along the program's list of libraries from its front. libcurl's TLS
# libraries (OpenSSL's libcrypto; GnuTLS, which Debian's librtmp and LDAP
# bring) look up thousands of their own symbols. Named first, with the C++
# runtime, they make each of those walks short: a ping runs a fifth fewer
# instructions. Nothing is loaded that libcurl did not load before.
find_package(OpenSSL REQUIRED)
find_library(ZKT_GNUTLS_RUNTIME NAMES gnutls libgnutls.so.30)

# Call before any other target_link_libraries of the target: these go first.
function(zkt_link_early_libraries target)
    set(early OpenSSL::Crypto)
    if(ZKT_GNUTLS_RUNTIME)
        list(APPEND early ${ZKT_GNUTLS_RUNTIME})
    endif()
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${early} stdc++
                                            "-Wl,--pop-state")
endfunction()
