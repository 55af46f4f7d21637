#include "services/FiberTransfers.h"

#include "core/Error.h"

#include <algorithm>
#include <ctime>
#include <new>

#include <poll.h>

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
    CURLM *multi = FMulti.get();
    // Left to itself the multi handle keeps four connections for each transfer
    // under way when one ends, and closes the others: with few under way at
    // that moment, the connections of the fibers that wait would be dropped.
    Curl().curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                             static_cast<long>(std::max<std::size_t>(connections, 1)));
    // The thread waits on the sockets itself and tells libcurl which are
    // ready: curl_multi_perform would visit every transfer at each wake-up,
    // and look at each socket with a poll of its own.
    Curl().curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &FiberTransfers::WatchSocket);
    Curl().curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    Curl().curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &FiberTransfers::SetTimer);
    Curl().curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    FUnderWay.reserve(connections);
    FSockets.reserve(connections);
    FReady.reserve(connections);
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

int FiberTransfers::WatchSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    auto &sockets = static_cast<FiberTransfers *>(self)->FSockets;
    const auto watched = std::find_if(sockets.begin(), sockets.end(),
                                      [socket](const pollfd &entry) { return entry.fd == socket; });
    if (what == CURL_POLL_REMOVE) {
        if (watched != sockets.end()) {
            *watched = sockets.back();
            sockets.pop_back();
        }
        return 0;
    }
    const short events = static_cast<short>((what & CURL_POLL_IN ? POLLIN : 0) |
                                            (what & CURL_POLL_OUT ? POLLOUT : 0));
    if (watched != sockets.end()) {
        watched->events = events;
        return 0;
    }
    // Nothing may be thrown through libcurl; -1 fails the transfers at hand.
    try {
        sockets.push_back({socket, events, 0});
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

int FiberTransfers::SetTimer(CURLM *, long milliseconds, void *self)
{
    auto &timer = static_cast<FiberTransfers *>(self)->FTimer;
    if (milliseconds < 0)
        timer.reset();
    else
        timer = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return 0;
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

bool FiberTransfers::Act(curl_socket_t socket, int events)
{
    int running = 0;
    return Curl().curl_multi_socket_action(FMulti.get(), socket, events, &running) == CURLM_OK;
}

bool FiberTransfers::RunTimer()
{
    const auto now = std::chrono::steady_clock::now();
    if (!FTimer || *FTimer > now)
        return true;
    const auto due = *FTimer;
    if (!Act(CURL_SOCKET_TIMEOUT, 0))
        return false;
    // libcurl tells a timer less than a millisecond ahead as due now and,
    // finding nothing due when asked, does not tell it again: it is looked at
    // a millisecond later instead of again and again meanwhile.
    if (FTimer == due)
        FTimer = now + std::chrono::milliseconds(1);
    return true;
}

void FiberTransfers::Run(std::chrono::nanoseconds wait, std::vector<Fiber *> &ended)
{
    const std::size_t before = ended.size();
    // A transfer handed over since the last time is due at once.
    if (!RunTimer())
        return AbortAll(ended, CURLE_FAILED_INIT);
    CollectEnded(ended);
    if (ended.size() > before || wait.count() <= 0)
        return;
    if (FTimer)
        wait = std::clamp<std::chrono::nanoseconds>(*FTimer - std::chrono::steady_clock::now(),
                                                    std::chrono::nanoseconds(0), wait);
    // To the nanosecond: a fixed rate's due times are often less than a
    // millisecond apart.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(wait);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((wait - seconds).count())};
    if (::ppoll(FSockets.data(), FSockets.size(), &timeout, nullptr) > 0) {
        // libcurl changes the watched sockets while it acts.
        FReady.clear();
        for (const pollfd &entry : FSockets)
            if (entry.revents != 0)
                FReady.push_back(
                    {entry.fd, (entry.revents & POLLIN ? CURL_CSELECT_IN : 0) |
                                   (entry.revents & POLLOUT ? CURL_CSELECT_OUT : 0) |
                                   (entry.revents & (POLLERR | POLLHUP) ? CURL_CSELECT_ERR : 0)});
        for (const auto &[socket, events] : FReady)
            if (!Act(socket, events))
                return AbortAll(ended, CURLE_FAILED_INIT);
    }
    if (!RunTimer())
        return AbortAll(ended, CURLE_FAILED_INIT);
    CollectEnded(ended);
}

void FiberTransfers::AbortAll(std::vector<Fiber *> &ended, CURLcode result)
{
    while (!FUnderWay.empty())
        Finish(*FUnderWay.back(), result, ended);
}

} // namespace zkt
