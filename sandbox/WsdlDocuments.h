#pragma once

#include <string>
#include <string_view>

namespace zkt::sandbox {

// The contracts of the two SOAP services as WSDL 1.1 documents in the
// rpc/encoded style they speak, written from the operation tables the
// endpoints serve, so other SOAP tools can import them. address is the
// service's address, written into soap:address.
std::string MWAccessWsdl(std::string_view address);
std::string KosarixWsdl(std::string_view address);

} // namespace zkt::sandbox
