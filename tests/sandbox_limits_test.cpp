// What the sandbox refuses and how it starts and stops: hostile requests,
// oversized and unframed bodies, foreign Host headers, clients that go away,
// ports it cannot have, and its command line.

#include "core/CodePage.h"
#include "core/uTransformator.h"
#include "sandbox/RequestScreening.h"
#include "sandbox/SandboxServer.h"
#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "services/uMWAccess.h"
#include "tests/Programs.h"
#include "tests/RawHttp.h"
#include "tests/SandboxProcess.h"
#include "tests/SandboxSupport.h"
#include "tests/TestCertificateDatabase.h"
#include "tests/TestFiles.h"
#include "transaction/StartDocument.h"
#include "xml/uXmlTools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace zkt {
namespace {

using test::Chunked;
using test::CountOf;
using test::RawConnection;
using test::Request;
using test::ResponsesOf;
using test::StatusOf;

using sandbox::SandboxServer;
using Messages = std::vector<std::string>;

constexpr const char *Pos = "#02299991";
constexpr std::size_t MiB = 1024 * 1024;

std::string PingEnvelope()
{
    return WriteRequestEnvelope(MWAccessNamespace, "ping", {});
}

// A start document as the direct road sends it, in the UTF-8 envelope.
std::string StartDocumentText(TTransactionKind kind, const std::string &transactionId)
{
    NameValueList rows = DefaultInputRows(kind);
    if (const auto index = rows.IndexOfName("tranz.azon"))
        rows.SetValueFromIndex(*index, transactionId);
    return Iso8859_2ToUtf8(BuildStartDocument(kind, rows).Text());
}

Messages MessagesOf(const WorkflowState &state)
{
    return TOutputXml::Create(state.result).Messages();
}

bool PingAnswers(const std::string &url)
{
    THTTPRIO proxy{MWAccessFaultTypes()};
    proxy.SetURL(url);
    MWAccessService mw(proxy);
    try {
        mw.ping();
        return true;
    } catch (const std::exception &failure) {
        ADD_FAILURE() << url << ": " << failure.what();
        return false;
    }
}

class SandboxLimits : public test::TempFolderTest {};

TEST(SandboxHosts, LoopbackNamesAndAddresses)
{
    struct Case {
        const char *host;
        bool loopback;
    };
    const Case hosts[] = {
        {"127.0.0.1:8480", true},
        {"127.0.0.1", true},
        {"127.1.2.3:80", true},
        {"localhost:8480", true},
        {"LocalHost.", true},
        {"[::1]:8480", true},
        {"[::1]", true},
        {"[::ffff:127.0.0.1]:8480", true},
        {"evil.example:8480", false},
        {"127.0.0.1.evil.example", false}, // a name that merely starts like one
        {"localhost.evil.example", false},
        {"10.0.0.1:8480", false},
        {"[::2]:8480", false},
        {"::1", false},           // an IPv6 address needs its brackets
        {"127.0.0.1:80x", false}, // not a port
        {"[::1", false},
        {"", false},
    };
    for (const auto &c : hosts)
        EXPECT_EQ(sandbox::IsLoopbackHost(c.host), c.loopback) << c.host;

    for (const char *address : {"127.0.0.1", "127.0.0.2", "::1", "localhost"})
        EXPECT_TRUE(sandbox::IsLoopbackAddress(address)) << address;
    for (const char *address : {"0.0.0.0", "::", "", "192.168.1.10"})
        EXPECT_FALSE(sandbox::IsLoopbackAddress(address)) << address;
}

// Every refusal is decided on the request's line and headers: none of these
// sends the body it announces, and each is answered at once, once, and on a
// connection that then ends, so nothing that follows is taken for a request.
TEST_F(SandboxLimits, HostileRequestsAreRefusedBeforeTheirBody)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    const std::string mw(sandbox::MWAccessPath);
    const std::string shop(sandbox::KosarixPath);
    const std::string page(sandbox::PaymentPagePath);
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string xml = host + "Content-Type: text/xml\r\n";
    const std::string smuggled = "GET " + page + " HTTP/1.1\r\n" + host + "\r\n";
    struct Case {
        const char *what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"no length", Request("POST", mw, xml), 411},
        {"too long", Request("POST", mw, xml + "Content-Length: 2097152\r\n", smuggled), 413},
        // Past any number a length can be: not a length at all.
        {"far too long", Request("POST", shop, xml + "Content-Length: 99999999999999999999\r\n"),
         400},
        {"length not a number", Request("POST", mw, xml + "Content-Length: 12a\r\n"), 400},
        {"two lengths", Request("POST", mw, xml + "Content-Length: 5\r\nContent-Length: 6\r\n"),
         400},
        {"length and chunked",
         Request("POST", mw, xml + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"another coding", Request("POST", mw, xml + "Transfer-Encoding: gzip\r\n"), 501},
        {"broken chunks",
         Request("POST", mw, xml + "Transfer-Encoding: chunked\r\n", "zz\r\nabc\r\n0\r\n\r\n"),
         400},
        {"a form posted cross-site",
         Request("POST", mw,
                 host + "Content-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: 3\r\n",
                 "a=b"),
         415},
        {"text, not XML",
         Request("POST", shop, host + "Content-Type: text/plain\r\nContent-Length: 3\r\n"), 415},
        {"no content type", Request("POST", mw, host + "Content-Length: 3\r\n"), 415},
        {"rebound name",
         Request("POST", mw,
                 "Host: evil.example:8480\r\nContent-Type: text/xml\r\n"
                 "Content-Length: 100\r\n"),
         403},
        {"rebound name, page", Request("GET", page + "?posId=1&azonosito=2", "Host: a.example\r\n"),
         403},
        {"a second, foreign Host", Request("GET", page, host + "Host: evil.example\r\n"), 403},
        {"preflight", Request("OPTIONS", mw, host), 405},
        {"PUT", Request("PUT", mw, xml + "Content-Length: 2097152\r\n"), 405},
        {"GET of an endpoint", Request("GET", shop, host), 405},
        {"POST on the page of what it holds", Request("POST", "/", xml + "Content-Length: 9\r\n"),
         405},
        {"body on GET", Request("GET", page, host + "Content-Length: 100\r\n"), 400},
        {"unknown path",
         Request("POST", "/axis/services/AdminService", xml + "Transfer-Encoding: chunked\r\n"),
         404},
    };
    for (const auto &c : cases) {
        RawConnection connection(server->Port());
        connection.Send(c.request);
        const std::string response = connection.ReadToEnd();
        EXPECT_EQ(StatusOf(response), c.status) << c.what << ":\n" << response;
        EXPECT_EQ(CountOf(response, "HTTP/1.1 "), 1u) << c.what << ":\n" << response;
        EXPECT_NE(response.find("Connection: close"), std::string::npos) << c.what;
    }

    // What the tool sends, and chunked bodies within the limit, are served.
    const std::string close = "Connection: close\r\n";
    const std::string ping = PingEnvelope();
    const Case served[] = {
        {"the tool's own",
         Request("POST", mw,
                 host + close + "Content-Type: text/xml\r\nContent-Length: " +
                     std::to_string(ping.size()) + "\r\n",
                 ping),
         200},
        {"a charset and capitals",
         Request("POST", mw,
                 host + close + "Content-Type: Text/XML; charset=UTF-8\r\nContent-Length: " +
                     std::to_string(ping.size()) + "\r\n",
                 ping),
         200},
        {"chunked",
         Request("POST", mw, xml + close + "Transfer-Encoding: chunked\r\n", Chunked(ping)), 200},
        {"localhost",
         Request("POST", mw,
                 "Host: localhost:" + std::to_string(server->Port()) + "\r\n" + close +
                     "Content-Type: text/xml\r\nContent-Length: " + std::to_string(ping.size()) +
                     "\r\n",
                 ping),
         200},
        {"no Host at all (HTTP/1.0)", "GET " + page + " HTTP/1.0\r\n\r\n", 404},
        {"an empty body on GET", Request("GET", page, host + close + "Content-Length: 0\r\n"), 404},
    };
    for (const auto &c : served) {
        RawConnection connection(server->Port());
        connection.Send(c.request);
        const std::string response = connection.ReadToEnd();
        EXPECT_EQ(StatusOf(response), c.status) << c.what << ":\n" << response;
    }
    EXPECT_TRUE(PingAnswers(server->MWAccessUrl()));
}

// Requests sent ahead, requests in pieces,
// bodies larger than the buffer and answers larger than one send must all
// arrive whole and in order.
TEST_F(SandboxLimits, OneConnectionServesRequestsHoweverTheyArrive)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    const std::string mw(sandbox::MWAccessPath);
    const std::string ping = PingEnvelope();
    // A comment after the envelope makes the body larger than any read.
    const std::string bigPing = ping + "<!--" + std::string(200 * 1024, 'x') + "-->";
    const auto post = [&](const std::string &body, const std::string &more = {}) {
        return Request("POST", mw,
                       "Host: 127.0.0.1\r\nContent-Type: text/xml\r\n" + more +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n",
                       body);
    };
    const std::string last = post(ping, "Connection: close\r\n");
    const std::string two = post(ping) + post(ping);
    struct Case {
        const char *what;
        std::vector<std::string> parts; // sent 20 ms apart
        std::size_t answers;
    };
    const Case cases[] = {
        {"three sent at once", {post(ping) + post(ping) + last}, 3},
        {"one cut inside its request line, headers and body",
         {last.substr(0, 7), last.substr(7, 60), last.substr(67, 100), last.substr(167)},
         1},
        {"the second cut after the first's end",
         {two.substr(0, two.size() / 2 + 9), two.substr(two.size() / 2 + 9) + last},
         3},
        {"a body of 200 KiB between two", {post(ping) + post(bigPing) + last}, 3},
        {"a body of 200 KiB in pieces",
         {post(bigPing).substr(0, 5000), post(bigPing).substr(5000) + last},
         2},
    };
    for (const auto &c : cases) {
        RawConnection connection(server->Port());
        for (const auto &part : c.parts) {
            connection.Send(part);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto responses = ResponsesOf(connection.ReadToEnd());
        ASSERT_EQ(responses.size(), c.answers) << c.what;
        for (const auto &[status, body] : responses) {
            EXPECT_EQ(status, 200) << c.what;
            EXPECT_NE(body.find("pingResponse"), std::string::npos) << c.what << ":\n" << body;
        }
    }

    // A client that asks before it sends its body hears "100 Continue" first.
    {
        RawConnection connection(server->Port());
        const std::string request = post(ping, "Expect: 100-continue\r\nConnection: close\r\n");
        const auto head = request.find("\r\n\r\n") + 4;
        connection.Send(request.substr(0, head));
        ASSERT_TRUE(connection.Answered(RawConnection::ReplySeconds * 1000));
        connection.Send(request.substr(head));
        const std::string responses = connection.ReadToEnd();
        EXPECT_TRUE(responses.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
            << responses;
    }

    // The page of what it holds, with the big requests in its journal, is
    // larger than one send and arrives whole, followed by the next answer.
    RawConnection connection(server->Port());
    connection.Send(Request("GET", "/", "Host: 127.0.0.1\r\n") + last);
    const auto responses = ResponsesOf(connection.ReadToEnd());
    ASSERT_EQ(responses.size(), 2u);
    const std::string &page = responses[0].second;
    EXPECT_GT(page.size(), 128u * 1024);
    EXPECT_TRUE(page.ends_with("</body></html>\n"));
    EXPECT_NE(responses[1].second.find("pingResponse"), std::string::npos);
}

// A client that sends requests and takes no answer holds back nobody else's:
// its answers wait until it reads, and arrive whole.
TEST_F(SandboxLimits, AClientThatReadsNoAnswerHoldsBackNobody)
{
    const auto server = test::StartSandbox(test::SandboxTestOptions());
    const std::string wsdl =
        Request("GET", std::string(sandbox::MWAccessPath) + "?wsdl", "Host: 127.0.0.1\r\n");
    std::string many;
    for (int i = 0; i < 99; ++i)
        many += wsdl;
    many += Request("GET", std::string(sandbox::MWAccessPath) + "?wsdl",
                    "Host: 127.0.0.1\r\nConnection: close\r\n");

    RawConnection slow(server->Port(), 4096);
    slow.Send(many);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 3; ++i) {
        RawConnection quick(server->Port());
        quick.Send(Request("POST", sandbox::MWAccessPath,
                           "Host: 127.0.0.1\r\nContent-Type: text/xml\r\nConnection: "
                           "close\r\nContent-Length: " +
                               std::to_string(PingEnvelope().size()) + "\r\n",
                           PingEnvelope()));
        ASSERT_TRUE(quick.Answered(2000)) << i;
        const auto responses = ResponsesOf(quick.ReadToEnd());
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_NE(responses[0].second.find("pingResponse"), std::string::npos);
    }
    const auto responses = ResponsesOf(slow.ReadToEnd());
    ASSERT_EQ(responses.size(), 100u);
    EXPECT_TRUE(responses.back().second.ends_with("</wsdl:definitions>\n") ||
                responses.back().second.ends_with("</wsdl:definitions>"));
}

// A burst of clients connecting at once all get through the handshake while
// the server has not yet accepted them: with a backlog of 5 the kernel drops
// the rest's SYNs, and they try again only a second later.
TEST(SandboxBacklog, ABurstOfConnectionsFitsTheListenBacklog)
{
    // Listening from its construction on, serving only from Start.
    SandboxServer server(test::SandboxTestOptions());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));

    constexpr int Burst = 64;
    std::vector<pollfd> clients;
    for (int i = 0; i < Burst; ++i) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
        clients.push_back({.fd = client, .events = POLLOUT, .revents = 0});
    }
    // Nobody accepts: a connection is made only if the backlog holds it.
    int connected = 0;
    for (int round = 0; round < 50 && connected < Burst; ++round) {
        poll(clients.data(), clients.size(), 10);
        connected = 0;
        for (const pollfd &client : clients)
            connected += (client.revents & POLLOUT) != 0;
    }
    EXPECT_EQ(connected, Burst);
    for (const pollfd &client : clients)
        close(client.fd);
}

// A chunked body has no length to refuse up front: it is read until it
// passes 1 MiB and refused there, while the client is still sending.
TEST_F(SandboxLimits, AFiftyMebibyteChunkedBodyIsRefusedWithoutBeingRead)
{
    test::SandboxProcess sandbox({"--port", "0", "--db", ":memory:"}, FFolder);
    const std::string base = sandbox.WaitForUrl();
    ASSERT_FALSE(base.empty()) << sandbox.Err();
    const int port = std::atoi(base.substr(base.rfind(':') + 1).c_str());
    ASSERT_TRUE(PingAnswers(base + std::string(sandbox::MWAccessPath)));
    const auto peakBefore = test::PeakMemoryKiB(sandbox.Pid());

    RawConnection connection(port);
    connection.Send(Request("POST", sandbox::MWAccessPath,
                            "Host: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                            "Transfer-Encoding: chunked\r\n"));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    std::size_t sent = 0;
    while (sent < 50 * MiB && !connection.Answered(0)) {
        const auto n = connection.Send(chunk);
        sent += n;
        if (n < chunk.size())
            break; // the sandbox has closed the connection
    }
    ASSERT_TRUE(connection.Answered(RawConnection::ReplySeconds * 1000));
    const std::string response = connection.ReadToEnd();
    EXPECT_EQ(StatusOf(response), 413) << response;
    EXPECT_NE(response.find("larger than 1 MiB"), std::string::npos) << response;
    // What got through is the limit and the sockets' buffers, not the body.
    EXPECT_LT(sent, 25 * MiB);
    EXPECT_LT(test::PeakMemoryKiB(sandbox.Pid()) - peakBefore, 16 * 1024);
    EXPECT_TRUE(PingAnswers(base + std::string(sandbox::MWAccessPath)));
}

// Requests and the start documents inside them are read by the client's own
// reader: a document type declaration is refused before any of its entities
// is read, so under 1 MiB cannot cost the sandbox hundreds of megabytes.
TEST_F(SandboxLimits, ADocumentTypeIsRefusedInTheEnvelopeAndInTheStartDocument)
{
    test::SandboxProcess sandbox({"--port", "0", "--db", ":memory:"}, FFolder);
    const std::string base = sandbox.WaitForUrl();
    ASSERT_FALSE(base.empty()) << sandbox.Err();
    const int port = std::atoi(base.substr(base.rfind(':') + 1).c_str());
    const std::string mwUrl = base + std::string(sandbox::MWAccessPath);
    ASSERT_TRUE(PingAnswers(mwUrl));
    const auto peakBefore = test::PeakMemoryKiB(sandbox.Pid());

    // 300 kB referred to 3,000 times: 900 MB once expanded.
    const std::string declaration =
        "<!DOCTYPE e [<!ENTITY big \"" + std::string(300000, 'x') + "\">]>";
    std::string references;
    for (int i = 0; i < 3000; ++i)
        references += "&big;";

    std::string envelope = WriteRequestEnvelope(
        MWAccessNamespace, "startWorkflowSynch",
        {SoapArgument::Text("arg0", "KOSARIXFIZETES"), SoapArgument::Text("arg1", "@")});
    const auto prolog = envelope.find("?>");
    envelope.insert(prolog == std::string::npos ? 0 : prolog + 2, declaration);
    const std::string hostile = envelope.substr(0, envelope.find('@')) + references +
                                envelope.substr(envelope.find('@') + 1);
    ASSERT_LT(hostile.size(), MiB);
    RawConnection connection(port);
    connection.Send(Request("POST", sandbox::MWAccessPath,
                            "Host: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                                std::to_string(hostile.size()) + "\r\n",
                            hostile));
    const std::string response = connection.ReadToEnd();
    EXPECT_EQ(StatusOf(response), 500) << response;
    EXPECT_NE(response.find("holds a document type declaration, which is not accepted"),
              std::string::npos)
        << response;

    std::string document = StartDocumentText(tkTransactionIdGeneration, "");
    document.insert(document.find("?>") + 2, "\r\n" + declaration);
    document.replace(document.find(Pos), std::string_view(Pos).size(), references);
    THTTPRIO proxy{MWAccessFaultTypes()};
    proxy.SetURL(mwUrl);
    const auto state =
        MWAccessService(proxy).startWorkflowSynch("KOSARIXTRANZAZONGENERALAS", document);
    ASSERT_TRUE(state);
    EXPECT_EQ(MessagesOf(*state), Messages{"ROSSZDOKUMENTUM"});

    EXPECT_LT(test::PeakMemoryKiB(sandbox.Pid()) - peakBefore, 16 * 1024);
    EXPECT_TRUE(PingAnswers(mwUrl));
}

// A three-party start waits for the payment page on a server thread; when
// its client goes away, the wait ends and its slot is free for another, while
// the payment itself stays open for the buyer.
TEST_F(SandboxLimits, AnAbandonedThreePartyStartFreesItsSlot)
{
    auto options = test::SandboxTestOptions();
    options.maxWaitingPayments = 1;
    const auto server = test::StartSandbox(options);

    RawConnection abandoned(server->Port());
    const std::string envelope = WriteRequestEnvelope(
        MWAccessNamespace, "startWorkflowSynch",
        {SoapArgument::Text("arg0", "KOSARIXFIZETES"),
         SoapArgument::Text("arg1", StartDocumentText(tkThreePartyPayment, "E-1"))});
    abandoned.Send(Request("POST", sandbox::MWAccessPath,
                           "Host: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(envelope.size()) + "\r\n",
                           envelope));
    ASSERT_TRUE(test::WaitForPaymentForm(*server, Pos, "E-1"));
    abandoned.Close();

    // The next start gets the slot once the sandbox has noticed.
    THTTPRIO proxy{MWAccessFaultTypes()};
    proxy.SetURL(server->MWAccessUrl());
    MWAccessService mw(proxy);
    std::future<WorkflowState> next;
    std::string nextId;
    for (int attempt = 0; attempt < 100 && nextId.empty(); ++attempt) {
        const std::string id = "E-" + std::to_string(attempt + 2);
        next = std::async(std::launch::async, [&mw, id] {
            return *mw.startWorkflowSynch("KOSARIXFIZETES",
                                          StartDocumentText(tkThreePartyPayment, id));
        });
        // Decided by what the sandbox does, not by how soon: refused, or its
        // payment page is up (a slow refusal under load is still a refusal).
        httplib::Client page("127.0.0.1", server->Port());
        while (next.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            if (test::PaymentFormShown(page, Pos, id)) {
                nextId = id;
                break;
            }
        }
        if (nextId.empty()) {
            EXPECT_EQ(MessagesOf(next.get()), Messages{"TULSOKNYITOTTFIZETES"});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_FALSE(nextId.empty()) << "the abandoned start kept its slot";
    EXPECT_EQ(test::PayOnPaymentPage(*server, Pos, nextId).status, 200);
    EXPECT_EQ(MessagesOf(next.get()), Messages{"SIKER"});

    // The abandoned payment is still there to be paid.
    EXPECT_EQ(test::PayOnPaymentPage(*server, Pos, "E-1").status, 200);
}

// With a trusted certificate, a start document must be signed by it; an
// unsigned one is refused like a bad signature unless unsigned ones are allowed.
TEST_F(SandboxLimits, TrustedCertificatesRefuseUnsignedStarts)
{
    test::TestCertificateDatabase database(FFolder);
    database.AddWithKey("signer", 1024, "/CN=Teszt Elek/O=Bolt", "digitalSignature");
    const std::string idGen = StartDocumentText(tkTransactionIdGeneration, "");
    TInputXml emptySignature =
        BuildStartDocument(tkTransactionIdGeneration, DefaultInputRows(tkTransactionIdGeneration));
    emptySignature.AddVariable("isClientSignature", "");
    struct Case {
        bool allowUnsigned;
        std::string document;
        const char *message;
    };
    const Case cases[] = {
        {false, idGen, "ALAIRASHIBA"},
        {false, Iso8859_2ToUtf8(emptySignature.Text()), "ALAIRASHIBA"},
        {true, idGen, "SIKER"},
        {true, Iso8859_2ToUtf8(emptySignature.Text()), "SIKER"},
    };
    for (const auto &c : cases) {
        auto options = test::SandboxTestOptions();
        options.trustCertificates = {(FFolder / "signer.crt").string()};
        options.allowUnsigned = c.allowUnsigned;
        const auto server = test::StartSandbox(options);
        THTTPRIO proxy{MWAccessFaultTypes()};
        proxy.SetURL(server->MWAccessUrl());
        MWAccessService mw(proxy);
        const auto state = mw.startWorkflowSynch("KOSARIXTRANZAZONGENERALAS", c.document);
        ASSERT_TRUE(state);
        EXPECT_EQ(MessagesOf(*state), Messages{c.message}) << c.allowUnsigned;
    }
}

// A listening socket as another program holds it: shared as cpp-httplib's
// default would share it, which must not let the sandbox in beside it.
class SharedListener {
  public:
    SharedListener() : FSocket(socket(AF_INET, SOCK_STREAM, 0))
    {
        const int yes = 1;
        setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(FSocket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(FSocket, 4) != 0 ||
            getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen";
        FPort = ntohs(address.sin_port);
    }
    ~SharedListener() { close(FSocket); }
    SharedListener(const SharedListener &) = delete;
    SharedListener &operator=(const SharedListener &) = delete;
    int Port() const { return FPort; }

  private:
    int FSocket;
    int FPort = 0;
};

TEST_F(SandboxLimits, APortItCannotHaveEndsItWithTheReason)
{
    const auto otherSandbox = test::StartSandbox(test::SandboxTestOptions());
    const SharedListener otherProgram;
    struct Case {
        const char *what;
        std::vector<std::string> arguments;
        std::string says;
        std::string hint = "--port";
    };
    const std::string sandboxPort = std::to_string(otherSandbox->Port());
    const std::string programPort = std::to_string(otherProgram.Port());
    const Case cases[] = {
        {"another sandbox",
         {"--port", sandboxPort},
         "zkt-sandbox: Cannot listen on 127.0.0.1:" + sandboxPort + ": Address already in use. "},
        {"another program",
         {"--port", programPort},
         "zkt-sandbox: Cannot listen on 127.0.0.1:" + programPort + ": Address already in use. "},
        {"an address of another machine",
         {"--bind", "192.0.2.1", "--port", "0"},
         "zkt-sandbox: Cannot listen on 192.0.2.1:0: Cannot assign requested address. ",
         "--bind"}, // not blamed on another program
    };
    for (const auto &c : cases) {
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"--db", ":memory:"});
        test::SandboxProcess second(arguments, FFolder);
        EXPECT_EQ(second.WaitForExit(), 1) << c.what << ": " << second.Out();
        EXPECT_NE(second.Err().find(c.says), std::string::npos) << c.what << ": " << second.Err();
        EXPECT_NE(second.Err().find(c.hint), std::string::npos) << c.what;
    }
    EXPECT_TRUE(PingAnswers(otherSandbox->MWAccessUrl()));
}

TEST_F(SandboxLimits, CommandLineExitStatusesAndMessages)
{
    WriteFile("bad.pem", "not a certificate\n");
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says; // on stdout or stderr
    };
    const Case cases[] = {
        {{"--port", "x"}, 2, "--port"},
        {{"--port", "70000"}, 2, "--port"},
        {{"--nincs-ilyen"}, 2, "--nincs-ilyen"},
        {{"--trust-cert", "nincs.pem"}, 2, "nincs.pem"},
        {{"felesleges"}, 2, "felesleges"},
        {{"--help"}, 0, "2 for a usage error"},
        {{"--help"}, 0, "--allow-unsigned"},
        {{"--version"}, 0, "zkt-sandbox"},
        {{"--db", "nincs/ilyen/mappa.db", "--port", "0"},
         1,
         "zkt-sandbox: Cannot open the sandbox database \"nincs/ilyen/mappa.db\": "},
        {{"--db", "nincs/ilyen/mappa.db", "--port", "0"}, 1, "--db FILE"},
        {{"--delay", "300:400"}, 2, "--delay takes MS or MS:JITTER"},
        {{"--faults", "nincs.yaml"}, 2, "nincs.yaml"},
        {{"--tls-cert", "bad.pem", "--port", "0"}, 2, "https needs both --tls-cert and --tls-key"},
        {{"--tls-cert", "bad.pem", "--tls-key", "bad.pem", "--port", "0", "--db", ":memory:"},
         1,
         "zkt-sandbox: Cannot use the certificate bad.pem: "},
    };
    for (const auto &c : cases) {
        auto arguments = c.arguments;
        arguments.insert(arguments.begin(), ZKT_SANDBOX_EXECUTABLE);
        const auto run = test::RunProgram(arguments, FFolder);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0] << ": " << run.err;
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos)
            << c.arguments[0] << ": " << run.out << run.err;
    }
}

TEST_F(SandboxLimits, AnIPv6AddressIsShownInBrackets)
{
    test::SandboxProcess sandbox({"--bind", "::1", "--port", "0", "--db", ":memory:"}, FFolder);
    const std::string base = sandbox.WaitForUrl();
    ASSERT_TRUE(base.starts_with("http://[::1]:")) << base << sandbox.Err();
    EXPECT_TRUE(PingAnswers(base + std::string(sandbox::MWAccessPath)));
}

// Stopping waits for the requests in progress; a client that keeps one going
// (a header a byte at a time) would hold it, so a second signal ends it at once.
TEST_F(SandboxLimits, ASecondSignalEndsItAtOnce)
{
    test::SandboxProcess sandbox({"--port", "0", "--db", ":memory:"}, FFolder);
    const std::string base = sandbox.WaitForUrl();
    ASSERT_FALSE(base.empty()) << sandbox.Err();
    RawConnection slow(std::atoi(base.substr(base.rfind(':') + 1).c_str()));
    // A first request, answered and logged, shows that a server thread
    // serves the connection and has gone on to wait for the next request,
    // whose header then never ends.
    const std::string request = "GET /webshop/fizetes HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    slow.Send(request + "\r\n");
    for (int attempt = 0; attempt < 500 && sandbox.Out().find(" 404 ") == std::string::npos;
         ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slow.Send(request + "X-Lassu: ");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<bool> done = false;
    auto trickle = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000 && !done; ++i) {
            slow.Send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    sandbox.Signal(SIGTERM);
    for (int attempt = 0; attempt < 500 && sandbox.Out().find("stopping") == std::string::npos;
         ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(sandbox.Out().find("zkt-sandbox stopping (SIGTERM; another one ends it at once)"),
              std::string::npos)
        << sandbox.Out();
    sandbox.Signal(SIGINT);
    const int status = sandbox.WaitForExit();
    done = true;
    trickle.wait();
    EXPECT_EQ(status, 128 + SIGINT) << sandbox.Out();
    EXPECT_NE(sandbox.Out().find("zkt-sandbox ended at once (SIGINT)"), std::string::npos)
        << sandbox.Out();
}

} // namespace
} // namespace zkt
