#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace zkt::sandbox {

class ConnectionLoops;

// What answers wait for before their bytes go out. Take, after a request's
// handler, gives a mark for what its answer tells of (0: nothing; marks grow);
// Await, given the first and the last mark of the answers about to go out,
// gives an empty text once all they tell of is kept, else what kept it from
// being kept.
struct SendGate {
    std::function<std::uint64_t()> Take;
    std::function<std::string(std::uint64_t first, std::uint64_t last)> Await;
};

// What the loops of a BufferedHttpServer may answer themselves, with the
// same handlers the server is given: a POST to one of these paths whose head
// holds nothing unusual and whose whole body has come. cpp-httplib's parsing
// and writing cost more than most handlers; it still serves every other
// request.
struct PlainPosts {
    httplib::Server::HandlerWithResponse preRouting;
    std::map<std::string, httplib::Server::HandlerWithContentReader, std::less<>> handlers;
    httplib::Server::HandlerWithResponse error;
    httplib::Logger logger;
};

// Plain http with cpp-httplib's parsing, routing and response writing, on
// a connection loop of its own: one thread waits for the
// requests of all connections (epoll), reads each into a buffer that lives as
// long as its connection (pipelined requests are kept) and runs its handler.
// The answers of one wake-up go to a sender thread once the loop has run them
// all, so that the works they tell of share one COMMIT, and the loop reads the
// next requests while the sender commits and sends. A client that does not
// take its answer at once gets a waiting thread that sends it, and a handler
// that is about to wait (a payment page, a delay, a slow client:
// LeaveConnectionLoop) hands its loop to another thread and goes on alone, so
// no connection waits behind either.
//
// Before a response's bytes go out, the send gate is asked: an empty text lets
// them go; a text (what kept the answer from being true) goes out instead as
// a 500, and the connection ends.
class BufferedHttpServer : public httplib::Server {
  public:
    explicit BufferedHttpServer(SendGate gate = {});

    // What the loops may answer themselves (see PlainPosts).
    void SetPlainPosts(PlainPosts posts) { FPlainPosts = std::move(posts); }

  private:
    friend class ConnectionLoops;

    // cpp-httplib's accepting thread hands each new connection here.
    bool process_and_close_socket(socket_t socket) override;

    SendGate FGate;
    PlainPosts FPlainPosts;
    ConnectionLoops *FLoops = nullptr; // while listening
};

// cpp-httplib listens with a backlog of 5: a burst of new connections (a load
// test's clients connecting at once) overflows it, and the kernel drops their
// SYNs, which clients send again only after a second, then three. Called on
// the listening socket before its first accept, it asks for the system's
// largest backlog.
void WidenListenBacklog(int socket);

// Sends what the current request has written so far, so that it is out
// before its connection is ended or reset. Does nothing on a thread that
// serves no BufferedHttpServer connection (https).
void SendPendingResponse();

// The socket of the connection the current thread serves; -1 on a thread that
// serves no BufferedHttpServer connection.
int CurrentConnectionSocket();

// The current request is its connection's last: nothing more is read from it,
// even what a client sent ahead. Does nothing on a thread that serves no
// BufferedHttpServer connection.
void EndConnectionAfterRequest();

// The calling thread is about to wait for something else than its
// connection: its connection loop goes on on another thread, and this one
// finishes the current request alone. Does nothing on a thread that runs no
// loop.
void LeaveConnectionLoop();

} // namespace zkt::sandbox
