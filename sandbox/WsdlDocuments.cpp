/*
 * Writes the WSDL text of the two SOAP services from the same operation and property tables that
 * describe their calls and types. Each public function gathers a ServiceContract (names,
 * namespaces, operations, complex types) and hands it to a fresh WsdlWriter, which appends the
 * sections to one string in the order types, messages, port type, binding, service. The sections
 * refer to one another by name: the service names the binding, the binding the port type, and the
 * port type the messages, so a change to a name suffix has to be made wherever that name is
 * written. An operation that takes a template also gets a fault, which appears in the messages,
 * the port type and the binding.
 */
#include "sandbox/WsdlDocuments.h"

#include "sandbox/ServiceOperations.h"
#include "services/SoapNamespaces.h"
#include "services/uKosarixClient.h"
#include "xml/XmlNodes.h"

#include <algorithm>
#include <span>
#include <vector>

namespace zkt::sandbox {

namespace {

constexpr std::string_view WsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
constexpr std::string_view WsdlSoapNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr std::string_view SoapHttpTransport = "http://schemas.xmlsoap.org/soap/http";

// A member of a complex type: its name and qualified type.
struct Member {
    std::string name;
    // Written into the schema as it stands, so it must already carry its prefix, such as
    // "xsd:string" or the result of Qualified.
    std::string type;
};

// Holds either members or an item type; Types would write both into one sequence if both were set.
// The name is a view, so its text must outlive the writing.
struct ComplexType {
    std::string_view name;
    std::vector<Member> members;
    std::string_view arrayOf; // an array of this type: item elements
};

// What one WSDL document describes.
struct ServiceContract {
    std::string_view name; // the port type's; the binding and the service are named after it
    std::string_view serviceNamespace;
    // Bound to the tns prefix, while serviceNamespace is bound to impl. The two may be the same
    // URI, as they are for MWAccess; references still use tns for types and impl for messages, the
    // port type and the binding.
    std::string_view typeNamespace;
    std::span<const ServiceOperation> operations;
    std::vector<ComplexType> types;
};

// Derives the schema type from the table of pointers to members: a property whose pointer is to a
// bool member becomes xsd:boolean, and the other kinds become xsd:string. The members keep the
// table's order, which is then the order of the xsd:sequence.
template <class T>
ComplexType PropertiesType(std::string_view name, std::span<const RemotableProperty<T>> properties)
{
    ComplexType type{name, {}, {}};
    for (const auto &property : properties)
        type.members.push_back(
            {std::string(property.name),
             std::holds_alternative<bool T::*>(property.member) ? "xsd:boolean" : "xsd:string"});
    return type;
}

// Puts a bare type name into the contract's type namespace and leaves a prefixed one alone: "Foo"
// becomes "tns:Foo", "xsd:string" stays as it is.
std::string Qualified(std::string_view type)
{
    return type.find(':') == std::string_view::npos ? "tns:" + std::string(type)
                                                    : std::string(type);
}

class WsdlWriter {
  public:
    // Fills FOut from the declaration to the closing tag and moves it out at the end. The prefixes
    // declared on the root are the ones the later sections use in names and in type references, so
    // they have to be there before the first section.
    std::string Write(const ServiceContract &contract, std::string_view address)
    {
        FOut = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<wsdl:definitions";
        Attribute("targetNamespace", contract.serviceNamespace);
        Attribute("xmlns:wsdl", WsdlNamespace);
        Attribute("xmlns:soap", WsdlSoapNamespace);
        Attribute("xmlns:xsd", XmlSchemaNamespace);
        Attribute("xmlns:impl", contract.serviceNamespace);
        Attribute("xmlns:tns", contract.typeNamespace);
        FOut += ">\n";
        Types(contract);
        Messages(contract);
        PortType(contract);
        Binding(contract);
        FOut += " <wsdl:service";
        // For the contract named "MWAccess" this gives the service "MWAccessService" and, below,
        // the port binding "impl:MWAccessSoapBinding". The latter must equal the name that Binding
        // writes, or the port would point at nothing.
        Attribute("name", std::string(contract.name) + "Service");
        FOut += ">\n  <wsdl:port";
        Attribute("binding", "impl:" + std::string(contract.name) + "SoapBinding");
        Attribute("name", contract.name);
        FOut += ">\n   <soap:address";
        Attribute("location", address);
        FOut += "/>\n  </wsdl:port>\n </wsdl:service>\n</wsdl:definitions>\n";
        return std::move(FOut);
    }

  private:
    void Attribute(std::string_view name, std::string_view value)
    {
        FOut += ' ';
        FOut += name;
        FOut += "=\"";
        // Escaping matters most for the address, which comes from the caller and may hold an
        // ampersand; raw, it would break the XML.
        AppendEscapedAttribute(FOut, value);
        FOut += '"';
    }

    // A start tag of the given attributes (name, value pairs), closed when empty.
    void Tag(int depth, std::string_view name,
             std::initializer_list<std::pair<std::string_view, std::string_view>> attributes,
             bool empty = true)
    {
        // The depth is the number of leading spaces and affects layout alone. A tag written with
        // empty set to false stays open until an End of the same name, which the caller has to
        // write.
        FOut.append(static_cast<std::size_t>(depth), ' ');
        FOut += '<';
        FOut += name;
        for (const auto &[attribute, value] : attributes)
            Attribute(attribute, value);
        FOut += empty ? "/>\n" : ">\n";
    }
    void End(int depth, std::string_view name)
    {
        FOut.append(static_cast<std::size_t>(depth), ' ');
        FOut += "</";
        FOut += name;
        FOut += ">\n";
    }

    // Writes two schemas, since one xsd:schema can declare types for one target namespace only:
    // first the contract's own types, then those of the SOAP encoding.
    void Types(const ServiceContract &contract)
    {
        FOut += " <wsdl:types>\n";
        Tag(2, "xsd:schema", {{"targetNamespace", contract.typeNamespace}}, false);
        for (const auto &type : contract.types) {
            Tag(3, "xsd:complexType", {{"name", type.name}}, false);
            Tag(4, "xsd:sequence", {}, false);
            // An array as the item elements it travels as, rather than as a
            // restriction of SOAP-ENC:Array: importing that makes a tool fetch
            // the encoding schema from the web, which a machine without
            // network access cannot.
            if (!type.arrayOf.empty())
                Tag(5, "xsd:element",
                    {{"name", "item"},
                     {"minOccurs", "0"},
                     {"maxOccurs", "unbounded"},
                     {"type", Qualified(type.arrayOf)}});
            // Marked nillable because a value may travel as xsi:nil, which a tool that follows the
            // schema strictly would otherwise reject.
            for (const auto &member : type.members)
                Tag(5, "xsd:element",
                    {{"name", member.name}, {"nillable", "true"}, {"type", member.type}});
            End(4, "xsd:sequence");
            End(3, "xsd:complexType");
        }
        End(2, "xsd:schema");
        EncodingTypes();
        FOut += " </wsdl:types>\n";
    }

    // The SOAP encoding's types the answers name in xsi:type
    // (SOAP-ENC:base64Binary, SOAP-ENC:Array), declared here: a tool that
    // meets them in an answer would otherwise fetch the encoding schema from
    // the web, which a machine without network access cannot.
    void EncodingTypes()
    {
        Tag(2, "xsd:schema", {{"targetNamespace", SoapEncodingNamespace}}, false);
        Tag(3, "xsd:simpleType", {{"name", "base64Binary"}}, false);
        // A restriction without facets, so the type accepts the same values as XML Schema's
        // base64Binary.
        Tag(4, "xsd:restriction", {{"base", "xsd:base64Binary"}});
        End(3, "xsd:simpleType");
        Tag(3, "xsd:complexType", {{"name", "Array"}}, false);
        Tag(4, "xsd:sequence", {}, false);
        // Accepts a run of elements of whatever name. With lax processing a validator checks an
        // element when it knows a declaration for it and lets it pass otherwise, so the items need
        // no declaration here; the anyAttribute below does the same for attributes.
        Tag(5, "xsd:any",
            {{"minOccurs", "0"}, {"maxOccurs", "unbounded"}, {"processContents", "lax"}});
        End(4, "xsd:sequence");
        Tag(4, "xsd:anyAttribute", {{"processContents", "lax"}});
        End(3, "xsd:complexType");
        End(2, "xsd:schema");
    }

    // The one test for the fault, shared by Messages, PortType and Binding so that the three
    // agree. A contract with such an operation must also list NoStartableWorkflowType among its
    // types, as MWAccessWsdl does, because the fault's part refers to it.
    static bool RaisesTemplateFault(const ServiceOperation &operation)
    {
        return operation.takesTemplate;
    }

    // Writes a Request and a Response message for each operation. The request has one part per
    // argument in table order, xsd:boolean when the argument is also listed in the operation's
    // booleans and xsd:string otherwise.
    void Messages(const ServiceContract &contract)
    {
        for (const auto &operation : contract.operations) {
            const std::string name(operation.name);
            Tag(1, "wsdl:message", {{"name", name + "Request"}}, false);
            for (const auto argument : operation.arguments) {
                const bool flag = std::find(operation.booleans.begin(), operation.booleans.end(),
                                            argument) != operation.booleans.end();
                Tag(2, "wsdl:part",
                    {{"name", argument}, {"type", flag ? "xsd:boolean" : "xsd:string"}});
            }
            End(1, "wsdl:message");
            Tag(1, "wsdl:message", {{"name", name + "Response"}}, false);
            // An operation without a return type still gets its Response message, with no part in
            // it, because the port type's output refers to it.
            if (!operation.returnType.empty())
                Tag(2, "wsdl:part",
                    {{"name", name + "Return"}, {"type", Qualified(operation.returnType)}});
            End(1, "wsdl:message");
        }
        // The fault message is shared, so it is written once however many operations raise it; a
        // second message of the same name would make the document invalid.
        if (std::any_of(contract.operations.begin(), contract.operations.end(),
                        RaisesTemplateFault)) {
            Tag(1, "wsdl:message", {{"name", NoStartableWorkflowType}}, false);
            Tag(2, "wsdl:part", {{"name", "fault"}, {"type", Qualified(NoStartableWorkflowType)}});
            End(1, "wsdl:message");
        }
    }

    void PortType(const ServiceContract &contract)
    {
        Tag(1, "wsdl:portType", {{"name", contract.name}}, false);
        for (const auto &operation : contract.operations) {
            // Joins the argument names with single spaces, as parameterOrder takes them: "a", "b"
            // and "c" give "a b c". The names are the part names of the request message. With no
            // arguments the attribute is left out rather than written empty.
            std::string order;
            for (const auto argument : operation.arguments)
                order += (order.empty() ? "" : " ") + std::string(argument);
            const std::string name(operation.name);
            if (order.empty())
                Tag(2, "wsdl:operation", {{"name", name}}, false);
            else
                Tag(2, "wsdl:operation", {{"name", name}, {"parameterOrder", order}}, false);
            // WSDL has no optional parts, so the shorter call is told in words. With five
            // arguments and a shortForm of 3 the text says that the last 2 are left out; a
            // shortForm equal to the argument count writes nothing.
            if (operation.shortForm < operation.arguments.size()) {
                FOut += "   <wsdl:documentation>The short form leaves out the last ";
                FOut += std::to_string(operation.arguments.size() - operation.shortForm);
                FOut += " arguments.</wsdl:documentation>\n";
            }
            Tag(3, "wsdl:input",
                {{"message", "impl:" + name + "Request"}, {"name", name + "Request"}});
            Tag(3, "wsdl:output",
                {{"message", "impl:" + name + "Response"}, {"name", name + "Response"}});
            if (RaisesTemplateFault(operation))
                Tag(3, "wsdl:fault",
                    {{"message", "impl:" + std::string(NoStartableWorkflowType)},
                     {"name", NoStartableWorkflowType}});
            End(2, "wsdl:operation");
        }
        End(1, "wsdl:portType");
    }

    // The input and output of an operation differ in element and name alone, so both are written
    // here, with the soap:body one level deeper than the element that holds it.
    void EncodedBody(int depth, std::string_view element, std::string_view name,
                     std::string_view serviceNamespace)
    {
        Tag(depth, element, {{"name", name}}, false);
        Tag(depth + 1, "soap:body",
            {{"encodingStyle", SoapEncodingNamespace},
             {"namespace", serviceNamespace},
             {"use", "encoded"}});
        End(depth, element);
    }

    // Repeats the port type's operations with their wire format. Operation, input, output and
    // fault names must match those PortType writes, since a tool pairs the two sections by name.
    void Binding(const ServiceContract &contract)
    {
        const std::string portType(contract.name);
        Tag(1, "wsdl:binding", {{"name", portType + "SoapBinding"}, {"type", "impl:" + portType}},
            false);
        Tag(2, "soap:binding", {{"style", "rpc"}, {"transport", SoapHttpTransport}});
        for (const auto &operation : contract.operations) {
            const std::string name(operation.name);
            Tag(2, "wsdl:operation", {{"name", name}}, false);
            Tag(3, "soap:operation", {{"soapAction", ""}});
            EncodedBody(3, "wsdl:input", name + "Request", contract.serviceNamespace);
            EncodedBody(3, "wsdl:output", name + "Response", contract.serviceNamespace);
            if (RaisesTemplateFault(operation)) {
                Tag(3, "wsdl:fault", {{"name", NoStartableWorkflowType}}, false);
                Tag(4, "soap:fault",
                    {{"encodingStyle", SoapEncodingNamespace},
                     {"name", NoStartableWorkflowType},
                     {"namespace", contract.serviceNamespace},
                     {"use", "encoded"}});
                End(3, "wsdl:fault");
            }
            End(2, "wsdl:operation");
        }
        End(1, "wsdl:binding");
    }

    // The document so far. The members append to it directly, so the order of the calls is the
    // order of the text.
    std::string FOut;
};

ComplexType WorkflowStateComplexType()
{
    ComplexType type{WorkflowStateType, {}, {}};
    // The result travels as SOAP-ENC:base64Binary, the same type as XML
    // Schema's, which a tool reads without the encoding schema.
    for (const auto &field : WorkflowStateFields())
        type.members.push_back(
            {std::string(field.name), field.xsdType.starts_with("SOAP-ENC:")
                                          ? "xsd:" + std::string(field.xsdType.substr(9))
                                          : std::string(field.xsdType)});
    return type;
}

} // namespace

std::string MWAccessWsdl(std::string_view address)
{
    // The one namespace serves for both the service and its types, so impl and tns are bound to
    // the same URI in this document.
    const ServiceContract contract{
        "MWAccess",
        MWAccessNamespace,
        MWAccessNamespace,
        MWAccessOperations(),
        {WorkflowStateComplexType(), {NoStartableWorkflowType, {{"errorCode", "xsd:string"}}, {}}}};
    return WsdlWriter().Write(contract, address);
}

std::string KosarixWsdl(std::string_view address)
{
    ComplexType list =
        PropertiesType(FizetesAdatokListaType, KosarixFizetesAdatokLista::Properties());
    // The array of payments is added by hand after the properties, which PropertiesType can map to
    // booleans and strings only. It therefore stands last in the sequence, and its type is
    // qualified here because members are written as they are.
    list.members.push_back({"kosarixFizetesAdatok", Qualified(FizetesAdatokArrayType)});
    const ServiceContract contract{
        "ZAMKosarix",
        KosarixServiceNamespace,
        KosarixModelNamespace,
        KosarixOperations(),
        {PropertiesType(TranzAzonType, KosarixTranzAzon::Properties()),
         PropertiesType(FizetesAdatokType, KosarixFizetesAdatok::Properties()),
         {FizetesAdatokArrayType, {}, FizetesAdatokType},
         std::move(list),
         PropertiesType(FizetesValaszType, KosarixFizetesValasz::Properties()),
         PropertiesType(JovairasValaszType, KosarixFizetesJovairasValasz::Properties())}};
    return WsdlWriter().Write(contract, address);
}

} // namespace zkt::sandbox
