/*
 * Opens a shared library with dlopen and looks up functions in it, keeping the first failure as
 * text instead of throwing.
 */
#include "core/LoadedLibrary.h"

#include <dlfcn.h>

namespace zkt {

LoadedLibrary::LoadedLibrary(const char *what, const char *file, int flags)
    : FWhat(what), FFile(file), FHandle(dlopen(file, flags))
{
    if (!FHandle) {
        // dlerror clears its message once read, so it is called once and kept.
        const char *reason = dlerror();
        FFailure =
            "Cannot load " + FWhat + " (" + FFile + "): " + (reason ? reason : "unknown reason");
    }
}

void *LoadedLibrary::Symbol(const char *name)
{
    if (!FHandle)
        return nullptr;
    void *symbol = dlsym(FHandle, name);
    if (!symbol && FFailure.empty())
        FFailure = FWhat + " (" + FFile + ") lacks " + name + ".";
    return symbol;
}

} // namespace zkt
