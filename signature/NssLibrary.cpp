#include "signature/NssLibrary.h"

#include "core/LoadedLibrary.h"

#include <dlfcn.h>

namespace zkt {

const NssFunctions &Nss()
{
    // The library's own name (NSS keeps one name for every version); its
    // dependencies (nssutil3, nspr4) come with it, and dlsym looks in them too.
    static const LoadedFunctions<NssFunctions> nss("NSS", "libnss3.so", RTLD_NOW | RTLD_LOCAL,
                                                   ZKT_BIND_LOADED_FUNCTIONS(ZKT_NSS_FUNCTIONS));
    return nss.Get();
}

} // namespace zkt
