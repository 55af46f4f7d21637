#pragma once

#include <chrono>
#include <cstddef>

namespace zkt::sandbox {

// What a server on a network holds every client to.
struct HttpLimits {
    std::size_t maxHeadBytes = 16 * 1024; // request line and headers
    std::size_t maxBodyBytes = 1024 * 1024;
    std::chrono::milliseconds headTime = std::chrono::seconds(10); // from its first byte
    std::chrono::milliseconds bodyTime = std::chrono::seconds(30);
    std::chrono::milliseconds idleTime = std::chrono::seconds(60); // a kept-alive connection
    std::chrono::milliseconds writeTime = std::chrono::seconds(60);
    std::size_t maxConnections = 10000; // further ones wait in the listen backlog
};

} // namespace zkt::sandbox
