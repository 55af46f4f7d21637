// One startWorkflowSynch round trip through the SOAP runtime, beside a bare
// libcurl POST of the same bytes to the same loopback server.
#include "core/Base64.h"
#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "services/uMWAccess.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <thread>

namespace {

// Sent by both benchmarks. It is plain ASCII, so the bytes it declares as ISO-8859-2 are the same
// in UTF-8.
const std::string StartDocument =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\r\n<StartWorkflow>\r\n"
    "  <TemplateName>KOSARIXTRANZAZONGENERALAS</TemplateName>\r\n  <Variables>\r\n"
    "    <isPOSID>#02299991</isPOSID>\r\n    <isClientCode>KOSARIX</isClientCode>\r\n"
    "  </Variables>\r\n</StartWorkflow>\r\n";

// The inner answer travels as Base64, so its own XML declaration and tags need no escaping inside
// the envelope. The string is put together once at program start, outside the timings.
const std::string Answer =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
    "<ns1:startWorkflowSynchResponse xmlns:ns1=\"urn:zam.mwaccess\"><startWorkflowSynchReturn>"
    "<completed xsi:type=\"xsd:boolean\">true</completed><instanceId>WF-1</instanceId>"
    "<result>" +
    zkt::Base64Encode(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><answer><id>1</id></answer>") +
    "</result><templateName>KOSARIXTRANZAZONGENERALAS</templateName>"
    "</startWorkflowSynchReturn></ns1:startWorkflowSynchResponse></soapenv:Body></"
    "soapenv:Envelope>";

class TrivialServer {
  public:
    TrivialServer()
    {
        // The pattern matches every path and the handler ignores the request, so both benchmarks
        // meet the same small server cost.
        FServer.Post(".*", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(Answer, "text/xml; charset=utf-8");
        });
        // Without it the server's header and body writes wait for a delayed ACK.
        FServer.set_tcp_nodelay(true);
        // Binding comes before the thread starts, so the port is already known when Url() is first
        // called.
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
    }
    ~TrivialServer()
    {
        // The order matters: stop() makes listen_after_bind return, and only then can join()
        // finish. Destroying a thread that is still joinable would end the program.
        FServer.stop();
        FThread.join();
    }
    std::string Url() const
    {
        return "http://127.0.0.1:" + std::to_string(FPort) + "/mwaccesspublic/services/MWAccess";
    }

  private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
};

// Started by the first benchmark that asks for it, then shared until the program exits.
TrivialServer &Server()
{
    static TrivialServer server;
    return server;
}

// Proxy and service are made once, so their setup is not timed and each iteration is one call.
void BM_StartWorkflowSynch(benchmark::State &state)
{
    zkt::THTTPRIO proxy(zkt::MWAccessFaultTypes());
    proxy.SetURL(Server().Url());
    zkt::MWAccessService service(proxy);
    for (auto _ : state) {
        auto answer = service.startWorkflowSynch("KOSARIXTRANZAZONGENERALAS", StartDocument);
        benchmark::DoNotOptimize(answer);
    }
}
// Wall time, because the CPU time of this thread would leave out the waiting for the server's
// thread.
BENCHMARK(BM_StartWorkflowSynch)->UseRealTime();

// libcurl hands over pieces without a terminating zero, so the length is passed on. Returning
// anything but size * count would make the transfer fail.
std::size_t Collect(char *data, std::size_t size, std::size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

void BM_BareCurlPost(benchmark::State &state)
{
    // The envelope is written before the loop, so the timed part holds the transfer alone.
    const std::string request =
        zkt::WriteRequestEnvelope(zkt::MWAccessNamespace, "startWorkflowSynch",
                                  {zkt::SoapArgument::Text("arg0", "KOSARIXTRANZAZONGENERALAS"),
                                   zkt::SoapArgument::Text("arg1", StartDocument)});
    const std::string url = Server().Url();
    CURL *curl = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: text/xml");
    headers = curl_slist_append(headers, "SOAPAction: \"\"");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer, so request must outlive every curl_easy_perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    for (auto _ : state) {
        std::string body;
        // Each iteration has a new body, so the pointer must be set again before the transfer.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("POST failed");
        benchmark::DoNotOptimize(body);
    }
    // The handle refers to this list without copying it, so it is freed only after the last
    // transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_BareCurlPost)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
