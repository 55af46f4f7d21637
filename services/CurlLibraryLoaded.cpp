// libcurl loaded at the first call, for a program that mostly calls no server.
#include "services/CurlLibrary.h"

#include "core/LoadedLibrary.h"

#include <dlfcn.h>

namespace zkt {

const CurlFunctions &Curl()
{
    // The name with the ABI version the headers describe. Its own calls are
    // bound as they are first made, as a linked library's are.
    static const LoadedFunctions<CurlFunctions> curl("libcurl", "libcurl.so.4",
                                                     RTLD_LAZY | RTLD_LOCAL,
                                                     ZKT_BIND_LOADED_FUNCTIONS(ZKT_CURL_FUNCTIONS));
    return curl.Get();
}

} // namespace zkt
