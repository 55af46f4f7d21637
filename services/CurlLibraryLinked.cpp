// libcurl as the program links it: the table holds its functions from the start.
#include "services/CurlLibrary.h"

namespace zkt {

namespace {

// A linked function is called through a function of the program's own: a
// call to it is bound when first made, as any call of a linked library, while
// its address in the table would have to be looked up before main(). That
// would cost zkt's every start a look-up for each function, called or not.
template <auto Function, class Result, class... Arguments>
Result ForwardCall(Arguments... arguments)
{
    return Function(arguments...);
}

template <auto Function, class Result, class... Arguments>
constexpr auto LinkedCall(Result (*)(Arguments...))
{
    return &ForwardCall<Function, Result, Arguments...>;
}

// What follows "..." cannot be passed on: these are taken as they are.
template <auto Function, class Result, class... Arguments>
constexpr auto LinkedCall(Result (*)(Arguments..., ...))
{
    return Function;
}

constexpr CurlFunctions LinkedFunctions = {
#define ZKT_CURL_LINKED(name) LinkedCall<&::name>(&::name),
    ZKT_CURL_FUNCTIONS(ZKT_CURL_LINKED)
#undef ZKT_CURL_LINKED
};

} // namespace

const CurlFunctions &Curl()
{
    return LinkedFunctions;
}

} // namespace zkt
