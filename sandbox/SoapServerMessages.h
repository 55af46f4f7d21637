#pragma once

#include "core/Error.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::sandbox {

// A request the service cannot take: answered by a fault with this message
// and the fault code Client (the sender's mistake).
class SoapClientFault : public Error {
  public:
    explicit SoapClientFault(const std::string &message, std::string faultCode = "SOAP-ENV:Client")
        : Error(message), FFaultCode(std::move(faultCode))
    {
    }
    const std::string &FaultCode() const { return FFaultCode; }

  private:
    std::string FFaultCode;
};

// An RPC call as it arrived: the operation element and its arguments.
class SoapCall {
  public:
    // Throws SoapClientFault saying what is wrong with anything that is not an
    // RPC call in a SOAP 1.1 envelope.
    static SoapCall Read(std::string_view body);

    const std::string &OperationNamespace() const { return FOperationNamespace; }
    const std::string &Operation() const { return FOperation; }

    bool Has(std::string_view name) const;
    // The argument's text (xsi:nil reads as empty); a missing one throws.
    const std::string &Text(std::string_view name) const;
    // "true"/"false"/"1"/"0"; anything else throws.
    bool Boolean(std::string_view name) const;
    // Throws for an argument the operation does not take, or one given twice.
    void AllowOnly(std::span<const std::string_view> names) const;

  private:
    std::string FOperationNamespace;
    std::string FOperation;
    std::vector<std::pair<std::string, std::string>> FArguments;
};

// The response of an RPC call in the form RPC/encoded servers give: the
// <operation>Response element in the service namespace holding
// <operation>Return, xsi:type on every value. With multiref, every complex
// value is written as a multiRef element after the response element and
// referred to by href="#id".
class RpcResponseWriter {
  public:
    // typeNamespace qualifies the complex types (prefix ns2); the operation
    // element is in serviceNamespace (prefix ns1). Both outlive the writer.
    RpcResponseWriter(std::string_view serviceNamespace, std::string_view typeNamespace,
                      bool multiref);

    using Fill = std::function<void(std::string &)>;
    // A complex value: name, qualified type, content written by fill.
    void Complex(std::string &out, std::string_view name, std::string_view qualifiedType,
                 const Fill &fill);
    // A SOAP-encoded array of complex items of one type.
    void Array(std::string &out, std::string_view name, std::string_view itemType,
               std::size_t count, const std::function<void(std::string &, std::size_t)> &fillItem);
    static void Simple(std::string &out, std::string_view name, std::string_view xsdType,
                       std::string_view value);
    // A simple value of bytes, as base64 (which needs no escaping).
    static void Base64(std::string &out, std::string_view name, std::string_view xsdType,
                       std::string_view bytes);

    // The whole envelope; returnValue is the return element (empty for none).
    std::string Envelope(std::string_view operation, const std::string &returnValue) const;

  private:
    std::string_view FServiceNamespace;
    std::string_view FTypeNamespace;
    bool FMultiref;
    std::vector<std::string> FMultiRefs;
};

// A fault envelope; detail is the XML of the detail element's content.
std::string FaultEnvelope(std::string_view faultCode, std::string_view faultString,
                          std::string_view detail = {});

} // namespace zkt::sandbox
