#pragma once

#include <string>

namespace zkt::sandbox {

enum class SocketSide { Local, Remote };

// One end of a socket as cpp-httplib tells it to a handler: the numeric host
// and the port. False when the socket has no such end.
bool SocketEnd(int socket, SocketSide side, std::string &host, int &port);

// The TCP connection a request came on, as a handler sees it. cpp-httplib
// 0.11 tells a handler both ends' addresses but not the socket, which the
// sandbox needs to end a refused request's connection and to notice that a
// waiting client has gone; the socket is the one the plain http server's
// thread serves or (https) the one of this process whose two ends are those
// addresses. The socket stays the server's: it is never closed here.
class ClientConnection {
  public:
    ClientConnection(std::string localAddress, int localPort, std::string remoteAddress,
                     int remotePort);

    // True once the client has closed or reset its end; false while it is
    // open, and when the socket cannot be found.
    bool Gone();
    // Ends the connection once the response is written: tells the client so,
    // then drops what it still sends (a refused body, say) for at most a
    // second and 8 MiB, so that a client that sends its whole body before it
    // reads gets to read the answer; the rest is never read, let alone taken
    // for the next request.
    void End();
    // Resets the connection (TCP RST) before anything is answered; what the
    // server then writes goes nowhere.
    void Reset();
    // Closes the connection before anything is answered, as a server that
    // gives up would: the client reads an empty reply.
    void CloseUnanswered();

  private:
    int Socket();

    std::string FLocalAddress;
    int FLocalPort;
    std::string FRemoteAddress;
    int FRemotePort;
    int FSocket = -1;
    bool FLookedUp = false;
};

} // namespace zkt::sandbox
