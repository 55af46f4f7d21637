#pragma once

#include "core/Error.h"

#include <string>

namespace zkt {

// A shared library loaded with dlopen when it is first needed, and never
// closed: it stays for the process, as a linked library would. The failure
// text names the library as the user knows it (what) and its file.
class LoadedLibrary {
  public:
    LoadedLibrary(const char *what, const char *file, int flags);

    // Sets function to the library's function of that name, or to null; the
    // first one missing becomes the failure.
    template <class Function>
    void Bind(Function *&function, const char *name)
    {
        function = reinterpret_cast<Function *>(Symbol(name));
    }
    // Why the library or one of its functions cannot be had; empty when all can.
    const std::string &Failure() const { return FFailure; }

  private:
    void *Symbol(const char *name);

    std::string FWhat;
    std::string FFile;
    void *FHandle = nullptr;
    std::string FFailure;
};

// A table of a library's functions, a struct of one pointer each, which
// bindAll fills from the library as it is loaded. Get throws Error with the
// failure, every time it is asked, when the library or a function is missing.
template <class Functions>
class LoadedFunctions {
  public:
    template <class BindAll>
    LoadedFunctions(const char *what, const char *file, int flags, BindAll bindAll)
    {
        LoadedLibrary library(what, file, flags);
        bindAll(library, FFunctions);
        FFailure = library.Failure();
    }
    const Functions &Get() const
    {
        if (!FFailure.empty())
            throw Error(FFailure);
        return FFunctions;
    }

  private:
    Functions FFunctions;
    std::string FFailure;
};

} // namespace zkt

// The bindAll of a LoadedFunctions whose table has one pointer for each name
// of an X-macro list, LIST(X), named as the function it points to.
#define ZKT_BIND_LOADED_FUNCTIONS(LIST)                                                            \
    [](::zkt::LoadedLibrary &library, auto &functions) { LIST(ZKT_BIND_LOADED_FUNCTION) }
#define ZKT_BIND_LOADED_FUNCTION(name) library.Bind(functions.name, #name);
