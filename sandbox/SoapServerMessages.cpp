/*
 * Reads SOAP 1.1 requests into a SoapCall and writes the answers and faults as text. On the way
 * in, the parser drives EnvelopeReader, which fills the call's operation and arguments and
 * remembers the first failure until Check throws it; the endpoint then asks the call for its
 * arguments by name. On the way out, a caller builds the return value as XML text with the
 * RpcResponseWriter methods and hands it to Envelope last, since multi-reference elements gather
 * in the writer until then.
 */
#include "sandbox/SoapServerMessages.h"

#include "core/Base64.h"
#include "services/SoapEnvelope.h"
#include "services/SoapNamespaces.h"
#include "xml/XmlNodes.h"
#include "xml/XmlParse.h"

#include <algorithm>
#include <optional>

namespace zkt::sandbox {

namespace {

void AppendAttribute(std::string &out, std::string_view name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscapedAttribute(out, value);
    out += '"';
}

// The prefixes declared here are written as literals by the response code further down, so
// renaming one means changing both. An empty namespace leaves out its declaration, as a fault's
// envelope does.
std::string EnvelopeStartText(std::string_view serviceNamespace, std::string_view typeNamespace)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SOAP-ENV:Envelope";
    AppendAttribute(out, "xmlns:SOAP-ENV", SoapEnvelopeNamespace);
    AppendAttribute(out, "xmlns:SOAP-ENC", SoapEncodingNamespace);
    AppendAttribute(out, "xmlns:xsd", XmlSchemaNamespace);
    AppendAttribute(out, "xmlns:xsi", XmlSchemaInstanceNamespace);
    if (!serviceNamespace.empty())
        AppendAttribute(out, "xmlns:ns1", serviceNamespace);
    if (!typeNamespace.empty())
        AppendAttribute(out, "xmlns:ns2", typeNamespace);
    out += "><SOAP-ENV:Body>";
    return out;
}

// Every answer of a service starts alike: a thread keeps the start of the
// last it wrote.
const std::string &EnvelopeStart(std::string_view serviceNamespace, std::string_view typeNamespace)
{
    // The key is the pair of namespaces, compared in full. The returned reference holds only until
    // the same thread asks for another pair, which replaces the text, so callers copy it at once.
    // Being per thread, it needs no lock.
    struct Kept {
        std::string serviceNamespace;
        std::string typeNamespace;
        std::string start;
    };
    thread_local std::optional<Kept> kept;
    if (!kept || kept->serviceNamespace != serviceNamespace || kept->typeNamespace != typeNamespace)
        kept = Kept{std::string(serviceNamespace), std::string(typeNamespace),
                    EnvelopeStartText(serviceNamespace, typeNamespace)};
    return kept->start;
}

constexpr std::string_view EnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// The envelope read as the parser meets it (every request is one, and a tree
// of it cost more than the reading), with the checks a reader of its tree
// would make in that order: the root, then the envelope's children one after
// another (a header that must be understood among them), then the Body's
// operation element; the first that fails is the answer.
class EnvelopeReader final : public XmlContentHandler {
  public:
    // The three references point into the SoapCall being read, which must outlive the reader.
    EnvelopeReader(std::string &operationNamespace, std::string &operation,
                   std::vector<std::pair<std::string, std::string>> &arguments)
        : FOperationNamespace(operationNamespace), FOperation(operation), FArguments(arguments)
    {
    }

    // Throws the first failure.
    void Check() const
    {
        // The root is tested before FFailure because parsing goes on below a wrong root, and its
        // children may have recorded failures of their own.
        if (!FRootQualified.empty())
            throw SoapClientFault("The request is not a SOAP 1.1 envelope: {" +
                                  std::string(SoapEnvelopeNamespace) + "}Envelope expected, " +
                                  FRootQualified + " found.");
        if (FFailure)
            throw *FFailure;
        if (!FBodySeen)
            throw SoapClientFault("The envelope has no Body.");
        if (FOperations == 0)
            throw SoapClientFault("The Body holds no operation element.");
        if (FOperations > 1)
            throw SoapClientFault("The Body holds more than one operation element.");
    }

  private:
    enum class Part { Other, Header, Body };

    void StartElement(std::string_view name, std::string_view ns,
                      const XmlAttributes &attributes) override
    {
        // depth counts the elements already open: 0 is the Envelope, 1 its children, 2 a header
        // entry or the operation, 3 an argument. Deeper elements match no branch.
        const int depth = FDepth++;
        if (depth == 0) {
            if (ns != SoapEnvelopeNamespace || name != "Envelope")
                FRootQualified = Qualified(name, ns);
        } else if (depth == 1) {
            FPart = Part::Other;
            if (ns != SoapEnvelopeNamespace)
                Fail("The envelope holds " + Qualified(name, ns) +
                     "; only Header and Body belong there.");
            else if (name == "Header")
                FPart = Part::Header;
            else if (name == "Body" && !FBodySeen)
                FPart = Part::Body;
            else
                Fail("The envelope holds a second Body or an unknown element " +
                     Qualified(name, ns) + ".");
            // A second Body leaves FPart at Other, so its content is neither counted nor read.
            FBodySeen = FBodySeen || FPart == Part::Body;
        } else if (depth == 2 && FPart == Part::Header) {
            const auto understand = attributes.Value("mustUnderstand", {SoapEnvelopeNamespace});
            if (understand == "1" || understand == "true")
                Fail("The header " + Qualified(name, ns) +
                         " must be understood, and this service knows no headers.",
                     "SOAP-ENV:MustUnderstand");
        } else if (depth == 2 && FPart == Part::Body && ++FOperations == 1) {
            FOperationNamespace = ns;
            FOperation = name;
        } else if (depth == 3 && FPart == Part::Body && FOperations == 1) {
            const auto nil = attributes.Value("nil", {XmlSchemaInstanceNamespace});
            // A nil argument is still listed, with empty text, so Has finds it and Text does not
            // throw.
            auto &argument = FArguments.emplace_back(name, std::string());
            if (nil != "true" && nil != "1")
                FText = &argument.second;
        }
    }

    void EndElement() override
    {
        // An argument opens at depth 3 and its end brings FDepth back to 3. Elements nested in it
        // end at 4 or more, so their text joins the argument's: "a", a child holding "c", then "d"
        // read as "acd". Clearing FText here also matters because the next emplace_back may move
        // the strings it points to.
        if (--FDepth == 3)
            FText = nullptr;
        if (FDepth == 1)
            FPart = Part::Other;
    }

    void Text(std::string_view text) override
    {
        if (FText)
            FText->append(text);
    }

    static std::string Qualified(std::string_view name, std::string_view ns)
    {
        std::string qualified;
        if (!ns.empty())
            qualified.append("{").append(ns).append("}");
        return qualified.append(name);
    }

    // Later failures are dropped, so the first in document order is reported.
    void Fail(const std::string &message, std::string faultCode = "SOAP-ENV:Client")
    {
        if (!FFailure)
            FFailure.emplace(message, std::move(faultCode));
    }

    std::string &FOperationNamespace;
    std::string &FOperation;
    std::vector<std::pair<std::string, std::string>> &FArguments;
    int FDepth = 0;
    Part FPart = Part::Other;
    std::string FRootQualified; // the root, when it is no envelope
    std::optional<SoapClientFault> FFailure;
    bool FBodySeen = false;
    int FOperations = 0;          // element children of the first Body
    std::string *FText = nullptr; // the argument whose text is being read
};

} // namespace

SoapCall SoapCall::Read(std::string_view body)
{
    SoapCall call;
    EnvelopeReader reader(call.FOperationNamespace, call.FOperation, call.FArguments);
    try {
        // Envelope failures wait for Check, so a request that is also not well-formed is reported
        // as malformed XML.
        ParseXmlContent(body, reader);
    } catch (const Error &error) {
        throw SoapClientFault(std::string("The request is not well-formed XML: ") + error.what());
    }
    reader.Check();
    return call;
}

// Tells an absent argument from an empty one without the exception that Text throws, as is needed
// for operations with two forms.
bool SoapCall::Has(std::string_view name) const
{
    return std::any_of(FArguments.begin(), FArguments.end(),
                       [&](const auto &argument) { return argument.first == name; });
}

// Returns the first match, by reference into this call, so it must not outlive the call.
// Duplicates are caught by AllowOnly, not here.
const std::string &SoapCall::Text(std::string_view name) const
{
    for (const auto &[argument, value] : FArguments)
        if (argument == name)
            return value;
    throw SoapClientFault("The operation " + FOperation + " misses its argument " +
                          std::string(name) + ".");
}

// Takes the four spellings of xsd:boolean exactly, with no trimming or case folding: "TRUE", "
// true" and an empty or nil argument are faults.
bool SoapCall::Boolean(std::string_view name) const
{
    const std::string &text = Text(name);
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    throw SoapClientFault("The argument " + std::string(name) + " of " + FOperation +
                          " is not an xsd:boolean: \"" + text + "\".");
}

// Neither order nor completeness is checked; a missing argument shows when Text is asked for it.
// The inner loop stays short, because arguments that pass are distinct names from the list: with
// 20 names, at most 20 get through.
void SoapCall::AllowOnly(std::span<const std::string_view> names) const
{
    for (std::size_t i = 0; i < FArguments.size(); ++i) {
        const std::string &name = FArguments[i].first;
        if (std::find(names.begin(), names.end(), name) == names.end())
            throw SoapClientFault("The operation " + FOperation + " takes no argument " + name +
                                  ".");
        for (std::size_t j = 0; j < i; ++j)
            if (FArguments[j].first == name)
                throw SoapClientFault("The argument " + name + " of " + FOperation +
                                      " is given twice.");
    }
}

RpcResponseWriter::RpcResponseWriter(std::string_view serviceNamespace,
                                     std::string_view typeNamespace, bool multiref)
    : FServiceNamespace(serviceNamespace), FTypeNamespace(typeNamespace), FMultiref(multiref)
{
}

void RpcResponseWriter::Simple(std::string &out, std::string_view name, std::string_view xsdType,
                               std::string_view value)
{
    AppendTypedElement(out, name, xsdType, value);
}

// The name and type are written unescaped and must be plain XML names. The content needs no
// escaping, as the Base64 alphabet has no markup characters.
void RpcResponseWriter::Base64(std::string &out, std::string_view name, std::string_view xsdType,
                               std::string_view bytes)
{
    out.append("<").append(name).append(" xsi:type=\"").append(xsdType).append("\">");
    AppendBase64(out, bytes);
    out.append("</").append(name).append(">");
}

void RpcResponseWriter::Complex(std::string &out, std::string_view name,
                                std::string_view qualifiedType, const Fill &fill)
{
    if (!FMultiref) {
        out += '<';
        out += name;
        out += " xsi:type=\"";
        out += qualifiedType;
        out += "\">";
        fill(out);
        out += "</";
        out += name;
        out += '>';
        return;
    }
    // The slot is taken before the content is written, so a value comes
    // before the values it refers to.
    const std::size_t slot = FMultiRefs.size();
    const std::string id = "id" + std::to_string(slot);
    FMultiRefs.emplace_back();
    std::string element =
        "<multiRef id=\"" + id + "\" SOAP-ENC:root=\"0\" SOAP-ENV:encodingStyle=\"" +
        std::string(SoapEncodingNamespace) + "\" xsi:type=\"" + std::string(qualifiedType) + "\">";
    fill(element);
    element += "</multiRef>";
    FMultiRefs[slot] = std::move(element);
    out += '<';
    out += name;
    out += " href=\"#" + id + "\"/>";
}

// The array itself is written in place in both modes; with multiref only its items become
// references. Two items of type ns2:X give the arrayType ns2:X[2], and a count of 0 gives an empty
// array marked [0].
void RpcResponseWriter::Array(std::string &out, std::string_view name, std::string_view itemType,
                              std::size_t count,
                              const std::function<void(std::string &, std::size_t)> &fillItem)
{
    out += '<';
    out += name;
    out += " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"";
    out += itemType;
    out += '[' + std::to_string(count) + "]\">";
    for (std::size_t i = 0; i < count; ++i)
        Complex(out, "item", itemType, [&](std::string &content) { fillItem(content, i); });
    out += "</";
    out += name;
    out += '>';
}

// Puts returnValue in verbatim, so its text must already be escaped. The multiRef elements follow
// the response element inside the Body, where the hrefs find them. They are not cleared
// afterwards, so a writer serves one answer.
std::string RpcResponseWriter::Envelope(std::string_view operation,
                                        const std::string &returnValue) const
{
    const std::string &start = EnvelopeStart(FServiceNamespace, FTypeNamespace);
    // Only a reservation: 160 leaves room for the fixed text, and too low a figure would cost a
    // reallocation, not correctness.
    std::size_t size = start.size() + returnValue.size() + 2 * operation.size() + 160;
    for (const auto &multiRef : FMultiRefs)
        size += multiRef.size();
    std::string out;
    out.reserve(size);
    out += start;
    out += "<ns1:";
    out += operation;
    out += "Response SOAP-ENV:encodingStyle=\"";
    out += SoapEncodingNamespace;
    out += "\">";
    out += returnValue;
    out += "</ns1:";
    out += operation;
    out += "Response>";
    for (const auto &multiRef : FMultiRefs)
        out += multiRef;
    out += EnvelopeEnd;
    return out;
}

// Code and string are escaped here, but detail goes in as finished XML. The envelope declares
// neither ns1 nor ns2, so a detail that uses such prefixes has to declare them itself.
std::string FaultEnvelope(std::string_view faultCode, std::string_view faultString,
                          std::string_view detail)
{
    std::string out = EnvelopeStart({}, {});
    out += "<SOAP-ENV:Fault><faultcode>";
    AppendEscapedText(out, faultCode);
    out += "</faultcode><faultstring>";
    AppendEscapedText(out, faultString);
    out += "</faultstring>";
    if (!detail.empty()) {
        out += "<detail>";
        out += detail;
        out += "</detail>";
    }
    out += "</SOAP-ENV:Fault>";
    out += EnvelopeEnd;
    return out;
}

} // namespace zkt::sandbox
