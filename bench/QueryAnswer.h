#pragma once

// Direct-road query answers of many records, as the middleware would send
// them: the shared load of the answer benchmarks.

#include <string>
#include <string_view>

namespace zkt::bench {

inline constexpr int QueryAnswerRecords = 10000;

// The answer in the declared encoding; every record ends with the fields of
// tail, which is in that encoding too.
inline std::string QueryAnswerOf(std::string_view encoding, std::string_view tail)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) +
                       "\"?>\n<workflowanswer>\n"
                       "  <messagelist><message>SIKERES</message></messagelist>\n  <resultset>\n";
    for (int i = 0; i < QueryAnswerRecords; ++i) {
        const std::string id = std::to_string(1000000000 + i);
        text += "    <record><posid>#02299991</posid><transactionid>" + id +
                "</transactionid><state>FELDOLGOZVA</state><responsecode>000</responsecode>"
                "<authorizationcode>482913</authorizationcode><startdate>2026.12.15 10:01:02"
                "</startdate><enddate>2026.12.15 10:01:30</enddate><exchange>HUF</exchange>"
                "<amount>4321</amount>";
        text.append(tail).append("</record>\n");
    }
    return text + "  </resultset>\n</workflowanswer>\n";
}

// ISO-8859-2, eleven fields a record.
inline const std::string &QueryAnswer()
{
    static const std::string answer =
        QueryAnswerOf("ISO-8859-2", "<name>\xC1rv\xEDzt\xFBr\xF5 T\xFCk\xF6rf\xFAr\xF3g\xE9p</name>"
                                    "<mailaddress>arvizturo@example.com</mailaddress>");
    return answer;
}

// UTF-8, 5.6 MB, accented text in every record: the answer that bench/compare.sh
// gives zkt, xmllint and the window alike.
inline const std::string &QueryAnswerUtf8()
{
    static const std::string answer =
        QueryAnswerOf("UTF-8", "<shopcomment>Teszt vásárlás (ZAMKosarixTool)</shopcomment>"
                               "<languagecode>hu</languagecode><name>Árvíztűrő Tükörfúrógép</name>"
                               "<mailaddress>arvizturo@example.com</mailaddress>"
                               "<merchantNotice>Vásárlás teszt kártyával</merchantNotice>");
    return answer;
}

} // namespace zkt::bench
