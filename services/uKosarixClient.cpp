/*
 * Turns the operations of a payment service into typed calls: arguments go in as plain values, and
 * answers come back as optional records. The methods build an ordered list of named SOAP
 * arguments, which Call sends through FProxy under one service namespace. The answer is then read
 * with tables that pair an element name with a member, by ReadResult for flat records and by
 * ReadAdatokLista for the record that holds an array. An empty optional means that the answer had
 * no return element, while a failed call leaves as an exception.
 */
#include "services/uKosarixClient.h"

#include "services/SoapNamespaces.h"

namespace zkt {

namespace {

using Tranz = KosarixTranzAzon;
using Adatok = KosarixFizetesAdatok;
using Lista = KosarixFizetesAdatokLista;
using Valasz = KosarixFizetesValasz;
using Jovairas = KosarixFizetesJovairasValasz;

// The quoted names are those looked up in the answer, so renaming a member is free but changing a
// string changes what is read. The tables have static storage because Properties() hands out spans
// that point into them.
constexpr RemotableProperty<Tranz> TranzAzonProperties[] = {
    {"posId", &Tranz::posId},
    {"azonosito", &Tranz::azonosito},
    {"teljesites", &Tranz::teljesites},
    {"valaszKod", &Tranz::valaszKod},
};

// This table describes one record of the list, not the list itself. A new field needs both a
// member and a row here, or ReadProperties never fills it.
constexpr RemotableProperty<Adatok> FizetesAdatokProperties[] = {
    {"shopNev", &Adatok::shopNev},
    {"nyelvkod", &Adatok::nyelvkod},
    {"ertesitesiCimKell", &Adatok::ertesitesiCimKell},
    {"nevKell", &Adatok::nevKell},
    {"telepulesKell", &Adatok::telepulesKell},
    {"autorizaciosKod", &Adatok::autorizaciosKod},
    {"utcaHazszam", &Adatok::utcaHazszam},
    {"megye", &Adatok::megye},
    {"iranyitoszamKell", &Adatok::iranyitoszamKell},
    {"osszeg", &Adatok::osszeg},
    {"devizanem", &Adatok::devizanem},
    {"orszag", &Adatok::orszag},
    {"statuszKod", &Adatok::statuszKod},
    {"megyeKell", &Adatok::megyeKell},
    {"kozlemeny", &Adatok::kozlemeny},
    {"mailCim", &Adatok::mailCim},
    {"varos", &Adatok::varos},
    {"teljesites", &Adatok::teljesites},
    {"iranyitoszam", &Adatok::iranyitoszam},
    {"kozlemenyKell", &Adatok::kozlemenyKell},
    {"posValaszkod", &Adatok::posValaszkod},
    {"shopMegjegyzes", &Adatok::shopMegjegyzes},
    {"nev", &Adatok::nev},
    {"shopLogoUrl", &Adatok::shopLogoUrl},
    {"orszagKell", &Adatok::orszagKell},
    {"azonosito", &Adatok::azonosito},
    {"vevoVisszaigazolasKell", &Adatok::vevoVisszaigazolasKell},
    {"mailCimKell", &Adatok::mailCimKell},
    {"backURL", &Adatok::backURL},
    {"posId", &Adatok::posId},
    {"utcaHazszamKell", &Adatok::utcaHazszamKell},
    {"regisztraltUgyfelId", &Adatok::regisztraltUgyfelId},
    {"ugyfelRegisztracioKell", &Adatok::ugyfelRegisztracioKell},
    {"kereskedoiKozlemeny", &Adatok::kereskedoiKozlemeny},
};

// The array kosarixFizetesAdatok has no row here, since its items are records of their own;
// ReadAdatokLista reads it in a second step.
constexpr RemotableProperty<Lista> AdatokListaProperties[] = {
    {"posId", &Lista::posId},
    {"valaszKod", &Lista::valaszKod},
};

// The code is spelled "authorizaciosKod" here and in the next table, but "autorizaciosKod" in the
// payment records above. The strings must keep that difference, as they are matched per record
// type.
constexpr RemotableProperty<Valasz> FizetesValaszProperties[] = {
    {"posId", &Valasz::posId},
    {"azonosito", &Valasz::azonosito},
    {"teljesites", &Valasz::teljesites},
    {"valaszKod", &Valasz::valaszKod},
    {"authorizaciosKod", &Valasz::authorizaciosKod},
};

constexpr RemotableProperty<Jovairas> JovairasValaszProperties[] = {
    {"valaszKod", &Jovairas::valaszKod},
    {"authorizaciosKod", &Jovairas::authorizaciosKod},
    {"mwAzonosito", &Jovairas::mwAzonosito},
};

// Works for a record type with a static Properties() table. The record starts from its default
// values, and ReadProperties fills it from the children of the return element.
template <class T>
std::optional<T> ReadResult(const SoapResponse &response)
{
    // No return element gives an empty optional, which callers can tell from a record whose fields
    // merely kept their defaults.
    if (!response.Return())
        return std::nullopt;
    T result;
    ReadProperties<T>(response, response.Return(), result, T::Properties());
    return result;
}

// Reads the flat fields through the table first, then appends the array's records one by one in
// the order ForEachChild visits them.
std::optional<Lista> ReadAdatokLista(const SoapResponse &response)
{
    auto list = ReadResult<Lista>(response);
    if (!list)
        return list;
    // Each element child of the SOAP-encoded array is one record, inline or referred to.
    const SoapElement *array = response.Child(response.Return(), "kosarixFizetesAdatok");
    // A missing or nil array is no failure: the list comes back with its posId and valaszKod and
    // no records.
    if (array && !SoapResponse::IsNil(array))
        response.ForEachChild(array, [&](const SoapElement *, const SoapElement *item) {
            // The record is made before the nil check and appended either way, so positions are
            // kept: of three items with the second nil, three records result, the middle one with
            // default values.
            Adatok record;
            if (item && !SoapResponse::IsNil(item))
                ReadProperties<Adatok>(response, item, record, FizetesAdatokProperties);
            list->kosarixFizetesAdatok.push_back(std::move(record));
        });
    return list;
}

// Gives 18 arguments in a fixed order, the Kell switches as booleans and the rest as text. The
// amount is text as well, so its format is the caller's and no rounding happens here. The long
// form is passed to this overload too, and its two extra fields are added afterwards.
std::vector<SoapArgument> WireArguments(const ThreePartyPaymentArguments &a)
{
    using A = SoapArgument;
    return {A::Text("posId", a.posId),
            A::Text("azonosito", a.azonosito),
            A::Text("osszeg", a.osszeg),
            A::Text("devizanem", a.devizanem),
            A::Text("nyelvkod", a.nyelvkod),
            A::Boolean("nevKell", a.nevKell),
            A::Boolean("orszagKell", a.orszagKell),
            A::Boolean("megyeKell", a.megyeKell),
            A::Boolean("telepulesKell", a.telepulesKell),
            A::Boolean("iranyitoszamKell", a.iranyitoszamKell),
            A::Boolean("utcaHazszamKell", a.utcaHazszamKell),
            A::Boolean("mailCimKell", a.mailCimKell),
            A::Boolean("kozlemenyKell", a.kozlemenyKell),
            A::Boolean("vevoVisszaigazolasKell", a.vevoVisszaigazolasKell),
            A::Boolean("ugyfelRegisztracioKell", a.ugyfelRegisztracioKell),
            A::Text("regisztraltUgyfelId", a.regisztraltUgyfelId),
            A::Text("shopMegjegyzes", a.shopMegjegyzes),
            A::Text("backURL", a.backURL)};
}

// The two-party form sends the card and buyer details itself, 14 arguments, all as text and
// without any check or conversion here.
std::vector<SoapArgument> WireArguments(const TwoPartyPaymentArguments &a)
{
    using A = SoapArgument;
    return {A::Text("posId", a.posId),
            A::Text("azonosito", a.azonosito),
            A::Text("osszeg", a.osszeg),
            A::Text("devizanem", a.devizanem),
            A::Text("nyelvkod", a.nyelvkod),
            A::Text("regisztraltUgyfelId", a.regisztraltUgyfelId),
            A::Text("kartyaszam", a.kartyaszam),
            A::Text("cvc2cvv2", a.cvc2cvv2),
            A::Text("kartyaLejarat", a.kartyaLejarat),
            A::Text("vevoNev", a.vevoNev),
            A::Text("vevoPostaCim", a.vevoPostaCim),
            A::Text("vevoIPCim", a.vevoIPCim),
            A::Text("ertesitoMail", a.ertesitoMail),
            A::Text("ertesitoTel", a.ertesitoTel)};
}

// The long forms end with the two-stage flag and the merchant's notice.
template <class Long>
std::vector<SoapArgument> WithLongFormTail(std::vector<SoapArgument> arguments, const Long &a)
{
    // The tail goes after the shared arguments, which makes 20 for the three-party form and 16 for
    // the two-party one. The vector is taken by value, so a caller's temporary can be extended
    // without copying it.
    arguments.push_back(SoapArgument::Boolean("ketlepcsosFizetes", a.ketlepcsosFizetes));
    arguments.push_back(SoapArgument::Text("kereskedoiKozlemeny", a.kereskedoiKozlemeny));
    return arguments;
}

} // namespace

// This and the four accessors below give ReadResult one way to find the table of its record type;
// the spans stay valid for the whole run.
std::span<const RemotableProperty<Tranz>> KosarixTranzAzon::Properties()
{
    return TranzAzonProperties;
}
std::span<const RemotableProperty<Adatok>> KosarixFizetesAdatok::Properties()
{
    return FizetesAdatokProperties;
}
std::span<const RemotableProperty<Lista>> KosarixFizetesAdatokLista::Properties()
{
    return AdatokListaProperties;
}
std::span<const RemotableProperty<Valasz>> KosarixFizetesValasz::Properties()
{
    return FizetesValaszProperties;
}
std::span<const RemotableProperty<Jovairas>> KosarixFizetesJovairasValasz::Properties()
{
    return JovairasValaszProperties;
}

SoapResponse KosarixService::Call(std::string_view operation,
                                  const std::vector<SoapArgument> &arguments)
{
    // Every operation passes through here, so the namespace is set in one place. Exceptions from
    // the proxy are not caught, and the proxy's byte count afterwards describes this call.
    return FProxy.Invoke(KosarixServiceNamespace, operation, arguments);
}

void KosarixService::ping()
{
    // The answer's content is dropped: returning normally is the success, and a failure shows as
    // an exception.
    Call("ping", {});
}

std::optional<Tranz> KosarixService::tranzakcioAzonositoGeneralas(const std::string &posId)
{
    return ReadResult<Tranz>(
        Call("tranzakcioAzonositoGeneralas", {SoapArgument::Text("posId", posId)}));
}

// The record limit and both ends of the period are passed on as the caller wrote them, since they
// travel as text; nothing here checks that the start comes before the end.
std::optional<Lista> KosarixService::tranzakcioStatuszLekerdezes(const std::string &posId,
                                                                 const std::string &azonosito,
                                                                 const std::string &maxRekordSzam,
                                                                 const std::string &idoszakEleje,
                                                                 const std::string &idoszakVege)
{
    return ReadAdatokLista(
        Call("tranzakcioStatuszLekerdezes",
             {SoapArgument::Text("posId", posId), SoapArgument::Text("azonosito", azonosito),
              SoapArgument::Text("maxRekordSzam", maxRekordSzam),
              SoapArgument::Text("idoszakEleje", idoszakEleje),
              SoapArgument::Text("idoszakVege", idoszakVege)}));
}

// Both overloads call the same operation and differ only in the number of arguments. The static
// type of the argument picks the overload, so a long form passed as a reference to the short one
// would go out without its last two fields.
std::optional<Lista> KosarixService::fizetesiTranzakcio(const ThreePartyPaymentLongArguments &a)
{
    return ReadAdatokLista(Call("fizetesiTranzakcio", WithLongFormTail(WireArguments(a), a)));
}

std::optional<Lista> KosarixService::fizetesiTranzakcio(const ThreePartyPaymentArguments &a)
{
    return ReadAdatokLista(Call("fizetesiTranzakcio", WireArguments(a)));
}

std::optional<Valasz>
KosarixService::fizetesiTranzakcioKetszereplos(const TwoPartyPaymentLongArguments &a)
{
    // The argument object is used twice: once for the 14 shared fields and once for the two-field
    // tail.
    return ReadResult<Valasz>(
        Call("fizetesiTranzakcioKetszereplos", WithLongFormTail(WireArguments(a), a)));
}

std::optional<Valasz>
KosarixService::fizetesiTranzakcioKetszereplos(const TwoPartyPaymentArguments &a)
{
    return ReadResult<Valasz>(Call("fizetesiTranzakcioKetszereplos", WireArguments(a)));
}

std::optional<Valasz> KosarixService::fizetesiTranzakcioLezaras(const std::string &posId,
                                                                const std::string &azonosito,
                                                                bool jovahagyo,
                                                                const std::string &osszeg)
{
    // The decision jovahagyo goes out as a boolean, and the amount is sent along whether it is
    // true or false.
    return ReadResult<Valasz>(Call(
        "fizetesiTranzakcioLezaras",
        {SoapArgument::Text("posId", posId), SoapArgument::Text("azonosito", azonosito),
         SoapArgument::Boolean("jovahagyo", jovahagyo), SoapArgument::Text("osszeg", osszeg)}));
}

std::optional<Jovairas> KosarixService::fizetesJovairas(const std::string &posId,
                                                        const std::string &tranzakcioAzonosito,
                                                        const std::string &osszeg)
{
    // The transaction is named "tranzakcioAzonosito" in this operation, where the other calls send
    // "azonosito". The answer has its own record type too, with mwAzonosito and without the posId
    // that the other answers repeat.
    return ReadResult<Jovairas>(
        Call("fizetesJovairas", {SoapArgument::Text("posId", posId),
                                 SoapArgument::Text("tranzakcioAzonosito", tranzakcioAzonosito),
                                 SoapArgument::Text("osszeg", osszeg)}));
}

} // namespace zkt
