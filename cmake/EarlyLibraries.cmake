# A program's start is mostly the dynamic loader looking symbols up, each one
# along the program's list of libraries from its front. Some of libcurl's own
# libraries look up thousands of their own symbols (OpenSSL's libcrypto about
# 4,000); named first, with the C and C++ runtimes, they make those walks
# short: a ping runs about a quarter fewer instructions. Only libraries libcurl
# loads anyway are named, as ldd finds them beside it.
find_program(ZKT_LDD ldd)
set(ZKT_EARLY_LIBRARIES "")
if(ZKT_LDD)
    execute_process(COMMAND ${ZKT_LDD} ${CURL_LIBRARIES} OUTPUT_VARIABLE curl_libraries
                    ERROR_QUIET)
    foreach(name libcrypto libgnutls libc libunistring libnettle libldap)
        if(curl_libraries MATCHES "[\t ]${name}[-.][^ ]* => ([^ ]+)")
            list(APPEND ZKT_EARLY_LIBRARIES ${CMAKE_MATCH_1})
        endif()
    endforeach()
endif()

# Call before any other target_link_libraries of the target: these go first.
function(zkt_link_early_libraries target)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed"
                                            ${ZKT_EARLY_LIBRARIES} stdc++ "-Wl,--pop-state")
endfunction()
