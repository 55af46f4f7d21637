#pragma once

// A direct-road query answer of many records, ISO-8859-2, as the middleware
// would send it: the shared load of the answer benchmarks.

#include <string>

namespace zkt::bench {

inline constexpr int QueryAnswerRecords = 10000;

inline const std::string &QueryAnswer()
{
    static const std::string answer = [] {
        std::string text =
            "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>\n<workflowanswer>\n"
            "  <messagelist><message>SIKERES</message></messagelist>\n  <resultset>\n";
        for (int i = 0; i < QueryAnswerRecords; ++i) {
            const std::string id = std::to_string(1000000000 + i);
            text += "    <record><posid>#02299991</posid><transactionid>" + id +
                    "</transactionid><state>FELDOLGOZVA</state><responsecode>000</responsecode>"
                    "<authorizationcode>482913</authorizationcode><startdate>2026.12.15 10:01:02"
                    "</startdate><enddate>2026.12.15 10:01:30</enddate><exchange>HUF</exchange>"
                    "<amount>4321</amount><name>\xC1rv\xEDzt\xFBr\xF5 T\xFCk\xF6rf\xFAr\xF3g\xE9p"
                    "</name><mailaddress>arvizturo@example.com</mailaddress></record>\n";
        }
        return text + "  </resultset>\n</workflowanswer>\n";
    }();
    return answer;
}

} // namespace zkt::bench
