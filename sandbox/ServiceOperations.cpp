/*
 * Constant tables describe the operations of two SOAP services: the argument names, which of them
 * are booleans, the return type and how a call is treated. The name arrays come first because the
 * rows hold spans over them. Everything is constexpr, so threads can read it without a lock. A
 * caller takes one service's table as a span, picks a row by name with FindOperation and works
 * from that row. A further table ties the properties of a WorkflowState to the members that hold
 * them.
 */
#include "sandbox/ServiceOperations.h"

#include <algorithm>

namespace zkt::sandbox {

namespace {

// The rows below keep spans over these arrays, not copies, so the arrays need static storage.
// Their order is the argument order of the operations.
constexpr std::string_view StateArguments[] = {"arg0"};
constexpr std::string_view StartArguments[] = {"arg0", "arg1"};
constexpr std::string_view OrganisationStartArguments[] = {"arg0", "arg1", "arg2"};

// Rows are filled by position, ending with the flags takesTemplate and answersWithCodes. Both are
// bool, so swapping them still compiles. startWorkflow and startWorkflowOrg set only the first and
// return a plain string; the two synchronous starts and startProcess set both and return a
// WorkflowState. No operation here has two forms, so the number is simply the size of the argument
// array, 0 for ping.
constexpr ServiceOperation MWAccess[] = {
    {"ping", {}, 0, {}, {}},
    {"getWorkflowState", StateArguments, 1, {}, WorkflowStateType},
    {"startWorkflowSynch", StartArguments, 2, {}, WorkflowStateType, true, true},
    {"startWorkflowSynchOrg", OrganisationStartArguments, 3, {}, WorkflowStateType, true, true},
    {"startWorkflow", StartArguments, 2, {}, "xsd:string", true},
    {"startWorkflowOrg", OrganisationStartArguments, 3, {}, "xsd:string", true},
    {"startProcess", StartArguments, 2, {}, WorkflowStateType, true, true},
};

constexpr std::string_view IdGenArguments[] = {"posId"};
constexpr std::string_view QueryArguments[] = {"posId", "azonosito", "maxRekordSzam",
                                               "idoszakEleje", "idoszakVege"};
// Of these 20 names the row below counts 18 as the short form, which therefore ends with backURL.
// A new argument common to both forms has to go before ketlepcsosFizetes, and the 18 must grow
// with it.
constexpr std::string_view ThreePartyArguments[] = {"posId",
                                                    "azonosito",
                                                    "osszeg",
                                                    "devizanem",
                                                    "nyelvkod",
                                                    "nevKell",
                                                    "orszagKell",
                                                    "megyeKell",
                                                    "telepulesKell",
                                                    "iranyitoszamKell",
                                                    "utcaHazszamKell",
                                                    "mailCimKell",
                                                    "kozlemenyKell",
                                                    "vevoVisszaigazolasKell",
                                                    "ugyfelRegisztracioKell",
                                                    "regisztraltUgyfelId",
                                                    "shopMegjegyzes",
                                                    "backURL",
                                                    "ketlepcsosFizetes",
                                                    "kereskedoiKozlemeny"};
// Names must be spelled as in the argument array, since a name missing here counts as xsd:string.
// ketlepcsosFizetes belongs to the long form alone, so a short call has ten booleans and a long
// one eleven.
constexpr std::string_view ThreePartyBooleans[] = {"nevKell",
                                                   "orszagKell",
                                                   "megyeKell",
                                                   "telepulesKell",
                                                   "iranyitoszamKell",
                                                   "utcaHazszamKell",
                                                   "mailCimKell",
                                                   "kozlemenyKell",
                                                   "vevoVisszaigazolasKell",
                                                   "ugyfelRegisztracioKell",
                                                   "ketlepcsosFizetes"};
// The short form is the first 14 of these 16 names and ends with ertesitoTel.
constexpr std::string_view TwoPartyArguments[] = {"posId",
                                                  "azonosito",
                                                  "osszeg",
                                                  "devizanem",
                                                  "nyelvkod",
                                                  "regisztraltUgyfelId",
                                                  "kartyaszam",
                                                  "cvc2cvv2",
                                                  "kartyaLejarat",
                                                  "vevoNev",
                                                  "vevoPostaCim",
                                                  "vevoIPCim",
                                                  "ertesitoMail",
                                                  "ertesitoTel",
                                                  "ketlepcsosFizetes",
                                                  "kereskedoiKozlemeny"};
constexpr std::string_view TwoStagedBoolean[] = {"ketlepcsosFizetes"};
constexpr std::string_view ClosingArguments[] = {"posId", "azonosito", "jovahagyo", "osszeg"};
constexpr std::string_view ClosingBoolean[] = {"jovahagyo"};
constexpr std::string_view CreditingArguments[] = {"posId", "tranzakcioAzonosito", "osszeg"};

// The short forms of the payments leave out the last two arguments; the
// server tells the forms apart by their presence.
constexpr ServiceOperation Kosarix[] = {
    {"ping", {}, 0, {}, {}},
    {"tranzakcioAzonositoGeneralas",
     IdGenArguments,
     1,
     {},
     TranzAzonType,
     false,
     true,
     tkTransactionIdGeneration},
    {"tranzakcioStatuszLekerdezes",
     QueryArguments,
     5,
     {},
     FizetesAdatokListaType,
     false,
     true,
     tkTransactionQuery},
    {"fizetesiTranzakcio", ThreePartyArguments, 18, ThreePartyBooleans, FizetesAdatokListaType,
     false, true, tkThreePartyPayment},
    {"fizetesiTranzakcioKetszereplos", TwoPartyArguments, 14, TwoStagedBoolean, FizetesValaszType,
     false, true, tkTwoPartyPayment},
    {"fizetesiTranzakcioLezaras", ClosingArguments, 4, ClosingBoolean, FizetesValaszType, false,
     true, tkPaymentClosing},
    {"fizetesJovairas",
     CreditingArguments,
     3,
     {},
     JovairasValaszType,
     false,
     true,
     tkPaymentCrediting},
};

using S = WorkflowState;
// Each member pointer's type selects the variant's alternative, so a reader can tell the two bool
// members from the string ones without looking at the name. result is a string member too, but its
// type is base64Binary: its bytes have to be encoded when written, not escaped as text.
constexpr WorkflowStateField StateFields[] = {
    {"completed", "xsd:boolean", &S::completed},  {"endTime", "xsd:string", &S::endTime},
    {"instanceId", "xsd:string", &S::instanceId}, {"result", "SOAP-ENC:base64Binary", &S::result},
    {"startTime", "xsd:string", &S::startTime},   {"templateName", "xsd:string", &S::templateName},
    {"timeout", "xsd:boolean", &S::timeout},
};

} // namespace

// The span covers a static array, so it stays valid for the whole run, as do the row pointers
// found through it.
std::span<const ServiceOperation> MWAccessOperations()
{
    return MWAccess;
}

std::span<const ServiceOperation> KosarixOperations()
{
    return Kosarix;
}

// Scans linearly and compares names exactly, case included. The pointer leads into the caller's
// table and lives as long as that does. Both services have a ping, so the table passed in decides
// which service's row is found.
const ServiceOperation *FindOperation(std::span<const ServiceOperation> operations,
                                      std::string_view name)
{
    const auto found = std::find_if(operations.begin(), operations.end(),
                                    [&](const ServiceOperation &o) { return o.name == name; });
    return found == operations.end() ? nullptr : &*found;
}

std::span<const WorkflowStateField> WorkflowStateFields()
{
    return StateFields;
}

} // namespace zkt::sandbox
