#include "signature/NssLibrary.h"

#include "core/Error.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace zkt {

namespace {

// The library's own name (NSS keeps one name for every version); its
// dependencies (nssutil3, nspr4) come with it, and dlsym looks in them too.
constexpr const char *NssLibraryName = "libnss3.so";

struct Loaded {
    NssFunctions functions;
    std::string failure; // why NSS cannot be had; empty when it can
};

Loaded Load()
{
    Loaded loaded;
    // Never closed: NSS stays for the process, as a linked library would.
    void *library = dlopen(NssLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *reason = dlerror();
        loaded.failure = std::string("Cannot load NSS (") + NssLibraryName +
                         "): " + (reason ? reason : "unknown reason");
        return loaded;
    }
    const auto bind = [&](auto &function, const char *name) {
        function =
            reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        if (!function && loaded.failure.empty())
            loaded.failure = std::string("NSS (") + NssLibraryName + ") lacks " + name + ".";
    };
#define ZKT_NSS_BIND(name) bind(loaded.functions.name, #name);
    ZKT_NSS_FUNCTIONS(ZKT_NSS_BIND)
#undef ZKT_NSS_BIND
    return loaded;
}

} // namespace

const NssFunctions &Nss()
{
    static const Loaded loaded = Load();
    if (!loaded.failure.empty())
        throw Error(loaded.failure);
    return loaded.functions;
}

} // namespace zkt
