#pragma once

#include <httplib.h>

#include <functional>
#include <string>

namespace zkt::sandbox {

// Plain http with cpp-httplib's parsing, routing and response writing, on a
// connection loop of its own. cpp-httplib's own loop polls before every read
// and every write, sends a response's head and body apart, and makes a new
// stream per request (dropping what was read ahead); here a connection reads
// into one buffer that lives as long as the connection (no poll while bytes
// wait in it, pipelined requests are kept), and a response goes out in one
// send when the request is done or the stream waits for input.
//
// Before a response's bytes go out, the send gate is asked: an empty text lets
// them go; a text (what kept the answer from being true) goes out instead as
// a 500, and the connection ends.
class BufferedHttpServer : public httplib::Server {
  public:
    using SendGate = std::function<std::string()>;
    explicit BufferedHttpServer(SendGate gate = {}) : FGate(std::move(gate)) {}

  private:
    bool process_and_close_socket(socket_t socket) override;

    SendGate FGate;
};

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

} // namespace zkt::sandbox
