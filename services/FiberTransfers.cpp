#include "services/FiberTransfers.h"

#include "core/Error.h"

#include <algorithm>

namespace zkt {

namespace {

thread_local FiberTransfers *ThreadTransfers = nullptr;

} // namespace

// A transfer under way, on the stack of the fiber that waits for it.
struct FiberTransfers::Waiting {
    CURL *curl;
    Fiber *fiber;
    std::size_t index; // in FUnderWay
    CURLcode result = CURLE_OK;
    bool done = false;
};

FiberTransfers::FiberTransfers(std::size_t connections) : FOuter(ThreadTransfers)
{
    InitialiseCurl();
    FMulti.reset(Curl().curl_multi_init());
    if (!FMulti)
        throw Error("Cannot create an HTTP session.");
    // Left to itself the multi handle keeps four connections for each transfer
    // under way when one ends, and closes the others: with few under way at
    // that moment, the connections of the fibers that wait would be dropped.
    Curl().curl_multi_setopt(FMulti.get(), CURLMOPT_MAXCONNECTS,
                             static_cast<long>(std::max<std::size_t>(connections, 1)));
    FUnderWay.reserve(connections);
    ThreadTransfers = this;
}

FiberTransfers::~FiberTransfers()
{
    ThreadTransfers = FOuter;
}

FiberTransfers *FiberTransfers::OfThisThread()
{
    return ThreadTransfers;
}

CURLcode FiberTransfers::Transfer(CURL *curl)
{
    Waiting waiting{curl, Fiber::Current(), FUnderWay.size()};
    Curl().curl_easy_setopt(curl, CURLOPT_PRIVATE, &waiting);
    FUnderWay.push_back(&waiting);
    if (Curl().curl_multi_add_handle(FMulti.get(), curl) != CURLM_OK) {
        FUnderWay.pop_back();
        return CURLE_FAILED_INIT;
    }
    while (!waiting.done)
        Fiber::Yield();
    return waiting.result;
}

void FiberTransfers::Finish(Waiting &waiting, CURLcode result, std::vector<Fiber *> &ended)
{
    // Removing a transfer that is still under way ends it.
    Curl().curl_multi_remove_handle(FMulti.get(), waiting.curl);
    Waiting *last = FUnderWay.back();
    FUnderWay[waiting.index] = last;
    last->index = waiting.index;
    FUnderWay.pop_back();
    waiting.result = result;
    waiting.done = true;
    ended.push_back(waiting.fiber);
}

void FiberTransfers::CollectEnded(std::vector<Fiber *> &ended)
{
    int left = 0;
    while (const CURLMsg *message = Curl().curl_multi_info_read(FMulti.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        char *waiting = nullptr;
        Curl().curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &waiting);
        Finish(*reinterpret_cast<Waiting *>(waiting), message->data.result, ended);
    }
}

void FiberTransfers::Run(std::chrono::milliseconds wait, std::vector<Fiber *> &ended)
{
    const std::size_t before = ended.size();
    int running = 0;
    if (Curl().curl_multi_perform(FMulti.get(), &running) != CURLM_OK)
        return AbortAll(ended, CURLE_FAILED_INIT);
    CollectEnded(ended);
    if (ended.size() > before || wait.count() <= 0)
        return;
    if (Curl().curl_multi_poll(FMulti.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) !=
            CURLM_OK ||
        Curl().curl_multi_perform(FMulti.get(), &running) != CURLM_OK)
        return AbortAll(ended, CURLE_FAILED_INIT);
    CollectEnded(ended);
}

void FiberTransfers::AbortAll(std::vector<Fiber *> &ended, CURLcode result)
{
    while (!FUnderWay.empty())
        Finish(*FUnderWay.back(), result, ended);
}

} // namespace zkt
