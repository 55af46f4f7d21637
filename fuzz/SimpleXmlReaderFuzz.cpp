// The reader of plain documents against libxml2: whatever document it takes,
// libxml2 takes too, and it hands over exactly what libxml2 hands over.

#include "fuzz/FuzzSupport.h"
#include "xml/SimpleXmlReader.h"

#include <cstdlib>
#include <string>

namespace {

class Trace final : public zkt::XmlContentHandler {
  public:
    std::string text;

  private:
    void StartElement(std::string_view name, std::string_view ns,
                      const zkt::XmlAttributes &attributes) override
    {
        text.append("<").append(name).append("{").append(ns).append("}");
        for (int i = 0; i < attributes.Count(); ++i)
            text.append(" ")
                .append(attributes.LocalName(i))
                .append("{")
                .append(attributes.Namespace(i))
                .append(attributes.Undeclared(i) ? "}?=" : "}=")
                .append(attributes.Value(i));
        text += '>';
    }
    void EndElement() override { text += "</>"; }
    void Text(std::string_view part) override { text.append("[").append(part).append("]"); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view document = zkt::fuzz::InputText(data, size);
    Trace simple;
    if (!zkt::ReadSimpleXmlContent(document, simple))
        return 0;
    Trace reference;
    try {
        zkt::ParseXmlContentByLibxml2(document, reference);
    } catch (const zkt::Error &) {
        std::abort(); // taken here, refused by libxml2
    }
    if (simple.text != reference.text)
        std::abort();
    return 0;
}
