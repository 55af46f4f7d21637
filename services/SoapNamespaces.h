#pragma once

#include <string_view>

namespace zkt {

inline constexpr std::string_view SoapEnvelopeNamespace =
    "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view SoapEncodingNamespace =
    "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::string_view XmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view XmlSchemaInstanceNamespace =
    "http://www.w3.org/2001/XMLSchema-instance";
// Older instance namespaces some servers still write on faults.
inline constexpr std::string_view XmlSchemaInstanceNamespace2000 =
    "http://www.w3.org/2000/10/XMLSchema-instance";
inline constexpr std::string_view XmlSchemaInstanceNamespace1999 =
    "http://www.w3.org/1999/XMLSchema-instance";

// Build settings (CMake cache variables of the same names).
inline constexpr std::string_view MWAccessNamespace = ZKT_MW_NAMESPACE;
inline constexpr std::string_view KosarixServiceNamespace = ZKT_MERCHANT_SERVICE_NAMESPACE;
inline constexpr std::string_view KosarixModelNamespace = ZKT_MERCHANT_MODEL_NAMESPACE;

} // namespace zkt
