// The sandbox as a server on a network: slow, idle, oversized and abandoned
// clients hold back nobody else, and every limit answers clearly.

#include "core/CodePage.h"
#include "core/uTransformator.h"
#include "sandbox/SandboxServer.h"
#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "services/uMWAccess.h"
#include "tests/RawHttp.h"
#include "tests/SandboxProcess.h"
#include "tests/SandboxSupport.h"
#include "tests/TestAuthority.h"
#include "tests/TestFiles.h"
#include "transaction/StartDocument.h"
#include "xml/uXmlTools.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace zkt {
namespace {

using test::RawConnection;
using test::Request;
using test::ResponsesOf;
using test::StatusOf;
using Clock = std::chrono::steady_clock;

// Puts the sandbox under awkward network clients and checks that each is bounded while others are
// still served. RawConnection sends bytes exactly as written, so a test can stop halfway, break
// the framing or stay silent; the helpers build whole requests and unpack answers. The usual
// pattern is to open the troublesome connections, keep them open, and then time a ping on a fresh
// one. Most limits are measured in wall-clock time, so the bounds leave some slack. Tests that
// need memory figures or a log run the sandbox as a separate process.
constexpr const char *Pos = "#02299991";

// The length is taken from the body itself, so the two agree. Text in more must consist of
// complete header lines, each ending in \r\n, because Content-Length follows it directly.
std::string Post(std::string_view path, const std::string &body, std::string_view more = {})
{
    return Request("POST", path,
                   "Host: 127.0.0.1\r\nContent-Type: text/xml\r\n" + std::string(more) +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n",
                   body);
}

// Asks the server to close after answering, so that a caller's ReadToEnd comes back without
// waiting for the idle time.
std::string PingRequest()
{
    return Post(sandbox::MWAccessPath, WriteRequestEnvelope(MWAccessNamespace, "ping", {}),
                "Connection: close\r\n");
}

// A start of the middleware's three-party payment (or another kind), as the
// direct road sends it.
std::string StartRequest(TTransactionKind kind, const std::string &transactionId)
{
    NameValueList rows = DefaultInputRows(kind);
    // Not every kind has this row. Where it is missing, the given ID is simply not used.
    if (const auto index = rows.IndexOfName("tranz.azon"))
        rows.SetValueFromIndex(*index, transactionId);
    // The document's text is in ISO-8859-2 and has to become UTF-8 before it is placed in the
    // envelope as an argument.
    const std::string document = Iso8859_2ToUtf8(BuildStartDocument(kind, rows).Text());
    return Post(sandbox::MWAccessPath,
                WriteRequestEnvelope(MWAccessNamespace, "startWorkflowSynch",
                                     {SoapArgument::Text("arg0", std::string(TemplateNames[kind])),
                                      SoapArgument::Text("arg1", document)}),
                "Connection: close\r\n");
}

// A ping on a connection of its own, answered within the time.
bool PingAnsweredWithin(int port, int milliseconds)
{
    // The time limit covers the wait for the answer, not connecting or reading the rest. Anything
    // but exactly one response with status 200 counts as no answer.
    RawConnection client(port);
    client.Send(PingRequest());
    if (!client.Answered(milliseconds))
        return false;
    const auto responses = ResponsesOf(client.ReadToEnd());
    return responses.size() == 1 && responses[0].first == 200;
}

std::vector<std::string> MessagesIn(const std::string &response)
{
    const auto responses = ResponsesOf(response);
    // Returns the raw response as a message instead of failing here, so the caller's comparison
    // with "SIKER" fails and prints what really came.
    if (responses.size() != 1)
        return {"no single response: " + response};
    // The messages lie three layers deep: the SOAP envelope holds the workflow state, whose result
    // is an XML document of its own.
    const SoapResponse soap = SoapResponse::Read(responses[0].second, MWAccessFaultTypes());
    const WorkflowState state = ReadWorkflowState(soap, soap.Return());
    return TOutputXml::Create(state.result).Messages();
}

// Room for many sockets on both ends of the loopback.
void AllowManyFiles()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit may be moved up to the hard one without privileges. Where the hard limit is
    // below 8192, that lower value is taken and the tests run with fewer files.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
}

class SandboxEdge : public test::TempFolderTest {};

TEST_F(SandboxEdge, ClientsTricklingTheirHeadsHoldBackNobody)
{
    AllowManyFiles();
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    std::vector<std::unique_ptr<RawConnection>> trickling;
    for (int i = 0; i < 200; ++i)
        trickling.push_back(std::make_unique<RawConnection>(server->Port()));
    // Only the first five characters are ever sent, one per round, so after "POST " every head is
    // still unfinished.
    const std::string head = "POST /mwaccesspublic/services/MWAccess HTTP/1.1\r\n";
    for (std::size_t second = 0; second < 5; ++second) {
        for (auto &connection : trickling)
            connection->Send(head.substr(second, 1));
        // Pinged in every round, since the 200 connections are all still open and have just sent
        // something.
        EXPECT_TRUE(PingAnsweredWithin(server->Port(), 1000)) << second;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
}

// A head not complete in time is 408, an idle kept-alive connection is
// closed, and connections past the cap wait in the backlog for a free one.
TEST_F(SandboxEdge, TimesAndTheConnectionCap)
{
    auto options = test::SandboxTestOptions();
    // The two times differ so that each can be told apart: 500 ms for finishing a head, 700 ms for
    // a connection with nothing to do.
    options.http.headTime = std::chrono::milliseconds(500);
    options.http.idleTime = std::chrono::milliseconds(700);
    const auto server = test::StartSandbox(options);

    RawConnection slow(server->Port());
    // The empty line that ends a head is left out, so the server keeps waiting for more headers
    // until the time is up.
    slow.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const std::string timedOut = slow.ReadToEnd();
    EXPECT_EQ(StatusOf(timedOut), 408) << timedOut;

    RawConnection idle(server->Port());
    // Sent without "Connection: close", so the connection stays open after the answer and ends
    // only through the idle time.
    idle.Send(Post(sandbox::MWAccessPath, WriteRequestEnvelope(MWAccessNamespace, "ping", {})));
    const auto started = Clock::now();
    const auto answered = ResponsesOf(idle.ReadToEnd()); // until the server closes it
    EXPECT_EQ(answered.size(), 1u);
    // The clock starts only after the request is sent, so the bound is set 100 ms below the 700 ms
    // limit.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(600));

    // Starts from fresh options, so the short times above do not free a place early.
    options = test::SandboxTestOptions();
    options.http.maxConnections = 2;
    const auto capped = test::StartSandbox(options);
    auto first = std::make_unique<RawConnection>(capped->Port());
    RawConnection second(capped->Port());
    // One byte each is enough to occupy both places with heads that never finish.
    first->Send("G");
    second.Send("G");
    // Gives the server time to accept the first two, so that the third is surely the one left
    // over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawConnection third(capped->Port()); // in the backlog
    // Connecting and sending succeed even now, because the system completes the connection and
    // buffers the data before the server accepts it.
    third.Send(PingRequest());
    EXPECT_FALSE(third.Answered(200));
    // Frees one of the two places while second keeps the other, so the waiting ping can be
    // accepted.
    first.reset();
    ASSERT_TRUE(third.Answered(2000));
    EXPECT_EQ(StatusOf(third.ReadToEnd()), 200);
}

TEST_F(SandboxEdge, AHugeHeaderLineIsRefusedWithoutBeingKept)
{
    // A process of its own, so that the peak memory is the sandbox's alone and does not include
    // the pieces this test sends.
    test::SandboxProcess sandbox({"--port", "0", "--db", ":memory:"}, FFolder);
    const std::string base = sandbox.WaitForUrl();
    ASSERT_FALSE(base.empty()) << sandbox.Err();
    const int port = std::atoi(base.substr(base.rfind(':') + 1).c_str());
    // Comes before the first measurement, so that memory needed for any ordinary request is
    // already in it.
    ASSERT_TRUE(PingAnsweredWithin(port, 5000));
    const auto peakBefore = test::PeakMemoryKiB(sandbox.Pid());

    RawConnection connection(port);
    connection.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: ");
    const std::string piece(1024 * 1024, 'a');
    std::size_t sent = 0;
    // Offers up to 256 MiB in pieces of 1 MiB and looks without waiting for an early answer. A
    // short Send also ends the loop, since the connection no longer takes data.
    while (sent < 256u * 1024 * 1024 && !connection.Answered(0)) {
        const auto n = connection.Send(piece);
        sent += n;
        if (n < piece.size())
            break; // refused and closed
    }
    const std::string response = connection.ReadToEnd();
    if (!response.empty()) { // a reset may take the answer with it
        EXPECT_EQ(StatusOf(response), 431) << response.substr(0, 200);
    }
    // Shows that the loop ended through the refusal and not because the server took everything.
    EXPECT_LT(sent, 256u * 1024 * 1024);
    // The figures are in KiB, so this allows 32 MiB of growth, an eighth of what the client was
    // ready to send.
    EXPECT_LT(test::PeakMemoryKiB(sandbox.Pid()) - peakBefore, 32 * 1024);
    EXPECT_TRUE(PingAnsweredWithin(port, 1000));
    sandbox.Signal(SIGTERM); // the log is flushed at the end
    EXPECT_EQ(sandbox.WaitForExit(), 0);
    EXPECT_NE(sandbox.Out().find("431 refused: head larger than 16 KiB"), std::string::npos)
        << sandbox.Out();
}

// Each gets one 400, and the connection ends: nothing after it is taken for
// another request. Header values are taken as they came.
TEST_F(SandboxEdge, MalformedRequestsGetOneAnswerAndTheConnectionEnds)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    const std::string xml = "Host: 127.0.0.1\r\nContent-Type: text/xml\r\n";
    // A valid request placed behind the bad one. If the server went on reading after its refusal,
    // this would bring a second answer.
    const std::string then = Request("GET", "/", "Host: 127.0.0.1\r\n");
    // The first chunk announces 5 bytes, so after "hello" a line end must follow, not "JUNK". A
    // chunk size is bare hexadecimal digits, which rules out "0x5". The last two hold only if %2F
    // and %00 are left undecoded: the type is then not text/xml, and the host is not 127.0.0.1.
    const struct {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"broken chunk framing",
         Request("POST", sandbox::KosarixPath, xml + "Transfer-Encoding: chunked\r\n",
                 "5\r\nhelloJUNK\r\n0\r\n\r\n") +
             then,
         400},
        {"a size in hexadecimal notation",
         Request("POST", sandbox::KosarixPath, xml + "Transfer-Encoding: chunked\r\n",
                 "0x5\r\nhello\r\n0\r\n\r\n") +
             then,
         400},
        {"a malformed request line", "GET /\r\n\r\n" + then + then, 400},
        {"an encoded content type",
         Request("POST", sandbox::MWAccessPath,
                 "Host: 127.0.0.1\r\nContent-Type: text%2Fxml\r\nContent-Length: 4\r\n", "<x/>") +
             then,
         415},
        {"an encoded NUL in Host",
         Request("GET", "/", "Host: 127.0.0.1%00.evil.example\r\n") + then, 403},
    };
    for (const auto &c : cases) {
        RawConnection connection(server->Port());
        connection.Send(c.request);
        const std::string response = connection.ReadToEnd();
        EXPECT_EQ(StatusOf(response), c.status) << c.what << ":\n" << response;
        // Counts status lines, since two answers sent in one go would still show the right first
        // status.
        EXPECT_EQ(test::CountOf(response, "HTTP/1.1 "), 1u) << c.what << ":\n" << response;
        // Answered alone being true is no failure; there must also be further bytes to read.
        EXPECT_FALSE(connection.Answered(0) && !connection.ReadToEnd().empty()) << c.what;
    }
}

TEST_F(SandboxEdge, HalfSentRequestsThatResetDelayNobody)
{
    AllowManyFiles();
    test::SandboxProcess sandbox({"--port", "0", "--db", ":memory:"}, FFolder);
    const std::string base = sandbox.WaitForUrl();
    ASSERT_FALSE(base.empty()) << sandbox.Err();
    const int port = std::atoi(base.substr(base.rfind(':') + 1).c_str());
    const std::string body = WriteRequestEnvelope(MWAccessNamespace, "ping", {});
    const std::string request = Post(sandbox::MWAccessPath, body);
    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 1000; ++i) {
        clients.push_back(std::make_unique<RawConnection>(port));
        // Sends the whole head but only part of the body the head announces: of 301 bytes, 150
        // would be held back. The server is thus left waiting for the rest.
        clients.back()->Send(request.substr(0, request.size() - body.size() / 2));
    }
    // The resets come only once all 1000 connections are open, so the server has to deal with them
    // in one burst.
    for (auto &client : clients)
        client->Reset();
    for (int i = 0; i < 3; ++i) {
        const auto started = Clock::now();
        EXPECT_TRUE(PingAnsweredWithin(port, 1000))
            << i << ": " << (Clock::now() - started) / std::chrono::milliseconds(1) << " ms";
    }
}

TEST_F(SandboxEdge, ConnectionsThatNeverStartTlsDelayNoHandshake)
{
    const auto authority = test::MakeTestAuthority(FFolder / "authority");
    auto options = test::SandboxTestOptions();
    options.tlsCertificate = authority.serverCertificate;
    options.tlsKey = authority.serverKey;
    const auto server = test::StartSandbox(options);
    std::vector<std::unique_ptr<RawConnection>> silent;
    // These connect but send nothing, so their handshakes never begin.
    for (int i = 0; i < 100; ++i)
        silent.push_back(std::make_unique<RawConnection>(server->Port()));

    httplib::SSLClient client("127.0.0.1", server->Port());
    // The server's certificate comes from the test's own authority, which the client has to be
    // told to accept.
    client.set_ca_cert_path(authority.authorityCertificate.c_str());
    client.set_connection_timeout(std::chrono::milliseconds(1500));
    client.set_read_timeout(std::chrono::milliseconds(1500));
    const auto started = Clock::now();
    const auto page = client.Get("/webshop/fizetes?posId=1&azonosito=2");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    // No such payment was started, so 404 is the right answer, and it proves that the handshake
    // and the request got through.
    EXPECT_EQ(page->status, 404);
    // Each timeout above covers a single step, so the whole exchange needs a bound of its own.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));

    // The same refusals over https: a header value is taken as it came.
    const auto foreign = client.Get("/", {{"Host", "127.0.0.1%00.evil.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
}

// Waiting starts hold no thread: 500 of them wait at once while other calls
// are answered, and a client that only closes its sending side still gets
// its payment's answer.
TEST_F(SandboxEdge, FiveHundredStartsWaitWhileOthersAreServed)
{
    AllowManyFiles();
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < 500; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(server->Port()));
        waiting.back()->Send(StartRequest(tkThreePartyPayment, "W-" + std::to_string(i)));
    }
    // W-499 was sent last, so its payment form appearing is taken as the sign that the starts have
    // arrived.
    ASSERT_TRUE(test::WaitForPaymentForm(*server, Pos, "W-499"));
    for (int i = 0; i < 3; ++i) {
        RawConnection id(server->Port());
        // Uses the same startWorkflowSynch operation as the waiting starts, but this kind needs no
        // customer and is answered at once.
        id.Send(StartRequest(tkTransactionIdGeneration, ""));
        ASSERT_TRUE(id.Answered(2000)) << i;
        EXPECT_EQ(MessagesIn(id.ReadToEnd()), std::vector<std::string>{"SIKER"});
    }
    EXPECT_FALSE(waiting.front()->Answered(0));

    waiting[7]->ShutdownSending();
    // Leaves the server time to notice the half-closed connection, so a start wrongly given up
    // would show in the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(waiting[7]->Answered(0)); // it still waits for its page
    // Paying is what finishes the waiting start; its answer then travels back over the half of the
    // connection that is still open.
    EXPECT_EQ(test::PayOnPaymentPage(*server, Pos, "W-7").status, 200);
    ASSERT_TRUE(waiting[7]->Answered(3000));
    EXPECT_EQ(MessagesIn(waiting[7]->ReadToEnd()), std::vector<std::string>{"SIKER"});
    // The other 499 starts are never paid; they are abandoned here while the server is still
    // running.
    waiting.clear();
}

TEST_F(SandboxEdge, ADelayedAnswerTakesTheDelayForEachOfAHundredClients)
{
    auto options = test::SandboxTestOptions();
    options.delay = *sandbox::ParseAnswerDelay("3000");
    const auto server = test::StartSandbox(options);
    std::vector<std::unique_ptr<RawConnection>> clients;
    // One start time serves all clients, so each latency includes opening the connections and can
    // only come out too long, not too short. Served one after another, a hundred answers of 3 s
    // each would take 300 s.
    const auto started = Clock::now();
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<RawConnection>(server->Port()));
        clients.back()->Send(PingRequest());
    }
    std::vector<Clock::duration> latencies;
    for (auto &client : clients) {
        // The result is not needed: a missing answer shows as a latency of about 6 s and as a
        // wrong status.
        client->Answered(6000);
        latencies.push_back(Clock::now() - started);
        EXPECT_EQ(StatusOf(client->ReadToEnd()), 200);
    }
    std::sort(latencies.begin(), latencies.end());
    // The smallest latency is checked, so no client may have been answered ahead of the delay.
    EXPECT_GE(latencies.front(), std::chrono::milliseconds(2900));
    // Index 98 is the 99th of the 100 sorted values, so the one slowest client may exceed the
    // bound.
    EXPECT_LT(latencies[98], std::chrono::milliseconds(3500)); // p99
}

} // namespace
} // namespace zkt
