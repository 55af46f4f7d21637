#pragma once

#include "core/Fiber.h"
#include "services/CurlHandles.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <poll.h>

namespace zkt {

// The transfers of the fibers of one thread on one shared multi handle, so
// that one wait of the thread serves every transfer that is ready. While it
// exists, a call of any transport made from a fiber on its thread hands its
// transfer over here and the fiber yields until the transfer has ended; the
// call's settings, its answer and its failures are those of a call on its own.
// Calls outside a fiber, and on other threads, run as ever.
//
// The thread's own code (not a fiber) moves the transfers on with Run and
// resumes the fibers it hands back.
class FiberTransfers {
  public:
    // connections: how many the multi handle keeps open between transfers,
    // one for each fiber that sends.
    explicit FiberTransfers(std::size_t connections);
    ~FiberTransfers();
    FiberTransfers(const FiberTransfers &) = delete;
    FiberTransfers &operator=(const FiberTransfers &) = delete;

    // Starts what was handed over and, unless a transfer ended, waits up to
    // wait for the network (also with none under way) and moves on what is
    // ready. The fibers whose transfers ended are appended to ended.
    void Run(std::chrono::nanoseconds wait, std::vector<Fiber *> &ended);
    // Ends every transfer under way, appending their fibers to ended; their
    // calls fail as cancelled.
    void AbortAll(std::vector<Fiber *> &ended, CURLcode result = CURLE_ABORTED_BY_CALLBACK);

    // The thread's transfers, or null: where THTTPReqResp hands its transfer.
    static FiberTransfers *OfThisThread();
    // From the fiber of a call: runs curl's transfer to its end.
    CURLcode Transfer(CURL *curl);

  private:
    struct Waiting;
    static int WatchSocket(CURL *curl, curl_socket_t socket, int what, void *self, void *);
    static int SetTimer(CURLM *multi, long milliseconds, void *self);
    bool Act(curl_socket_t socket, int events);
    bool RunTimer();
    void Finish(Waiting &waiting, CURLcode result, std::vector<Fiber *> &ended);
    void CollectEnded(std::vector<Fiber *> &ended);

    CurlMultiPtr FMulti;
    std::vector<Waiting *> FUnderWay;
    std::vector<pollfd> FSockets; // what libcurl asked to be watched
    std::vector<std::pair<curl_socket_t, int>> FReady;
    std::optional<std::chrono::steady_clock::time_point> FTimer; // when libcurl is due
    FiberTransfers *FOuter;
};

} // namespace zkt
