/*
 * Holds the fixed per-kind tables that tie grid row names to workflow variables and answer fields,
 * and turns them into name-value lists on request. Each table is an array of CR LF separated
 * "name=value" texts indexed by the transaction kind's ordinal, so its entries must stay in enum
 * order. The two name maps are parsed once and then shared by reference, while the starting rows
 * of the grids are parsed anew for each call and belong to the caller. The tables refer to each
 * other only through row names: a row renamed in a grid text must be renamed in the matching map
 * too, and in the pick list rules if they mention it.
 */
#include "core/uTransformator.h"

namespace zkt {

// The range check has to come before the cast, because the result is used elsewhere as a bare
// array index. Ordinals 0 and 5 pass; -1 and 6 give nullopt.
std::optional<TTransactionKind> TransactionKindFromOrdinal(int ordinal)
{
    // The count is an unsigned std::size_t, so it is cast to int to keep the comparison signed.
    if (ordinal < 0 || ordinal >= static_cast<int>(TransactionKindCount))
        return std::nullopt;
    return static_cast<TTransactionKind>(ordinal);
}

namespace {

// The fixed texts the name maps are built from, lines separated by CR LF.
constexpr const char *InputNameMapTexts[TransactionKindCount] = {
    // tkThreePartyPayment
    "posId=isPOSID\r\n"
    "tranz.azon=isTransactionID\r\n"
    "osszeg=isAmount\r\n"
    "devizanem=isExchange\r\n"
    "cafeteriaKartyazsebAzon=isCardPocketId\r\n"
    "nyelvkod=isLanguageCode\r\n"
    "regisztraltUgyfelId=isConsumerRegistrationID\r\n"
    "ugyfelRegisztracioKell=isConsumerRegistrationNeeded\r\n"
    "nevKell=isNameNeeded\r\n"
    "orszagKell=isCountryNeeded\r\n"
    "megyeKell=isCountyNeeded\r\n"
    "telepulesKell=isSettlementNeeded\r\n"
    "utcaHazszamKell=isStreetNeeded\r\n"
    "iranyitoszamKell=isZipcodeNeeded\r\n"
    "kozlemenyKell=isNarrationNeeded\r\n"
    "mailCimKell=isMailAddressNeeded\r\n"
    "vevoVisszaigazolasKell=isConsumerReceiptNeeded\r\n"
    "backURL=isBackURL\r\n"
    "ketlepcsos=isTwoStaged\r\n"
    "shopMegjegyzes=isShopComment\r\n"
    "kereskedoiKozlemeny=isMerchantNotice\r\n",
    // tkTwoPartyPayment
    "posId=isPOSID\r\n"
    "tranz.azon=isTransactionID\r\n"
    "osszeg=isAmount\r\n"
    "devizanem=isExchange\r\n"
    "nyelvkod=isLanguageCode\r\n"
    "regisztraltUgyfelId=isConsumerRegistrationID\r\n"
    "kartyaszam=isCardNumber\r\n"
    "cvc2cvv2=isCVCCVV\r\n"
    "kartyaLejarat=isExpirationDate\r\n"
    "vevoNev=isName\r\n"
    "vevoPostaCim=isFullAddress\r\n"
    "vevoIPCim=isIPAddress\r\n"
    "ertesitoMail=isMailAddress\r\n"
    "ertesitoTel=isTelephone\r\n"
    "ketlepcsos=isTwoStaged\r\n"
    "kereskedoiKozlemeny=isMerchantNotice\r\n",
    // tkTransactionIdGeneration
    "posId=isPOSID\r\n",
    // tkTransactionQuery; "maxRekordSzam" differs in case from the grid's row
    // "maxRekordszam", which the case-blind lookup still finds.
    "posId=isPOSID\r\n"
    "tranz.azon=isTransactionID\r\n"
    "maxRekordSzam=isMaxRecords\r\n"
    "idoszakEleje=isStartDate\r\n"
    "idoszakVege=isEndDate\r\n",
    // tkPaymentClosing
    "posId=isPOSID\r\n"
    "tranz.azon=isTransactionID\r\n"
    "jovahagyo=isApproval\r\n"
    "osszeg=isAmount\r\n",
    // tkPaymentCrediting
    "posId=isPOSID\r\n"
    "tranz.azon=isTransactionID\r\n"
    "osszeg=isAmount\r\n",
};

// These run the opposite way to the input maps: the answer's field name is on the left and the
// screen name on the right. The same screen row can come from different fields depending on the
// kind; tranz.azon is filled from "transactionId", "id", "transactionid" or "mwtransactionid". A
// map may also name rows that the starting answer grid does not list, such as tran.indulas and
// shopErtesitve for the query.
constexpr const char *OutputNameMapTexts[TransactionKindCount] = {
    // tkThreePartyPayment
    "posid=posId\r\n"
    "transactionId=tranz.azon\r\n"
    "timestamp=teljesites\r\n"
    "authorizationcode=authorizaciosKod\r\n"
    "name=nev\r\n"
    "country=orszag\r\n"
    "county=megye\r\n"
    "settlement=telepules\r\n"
    "street=utcaHazszam\r\n"
    "zipcode=iranyitoszam\r\n"
    "narration=kozlemeny\r\n"
    "mailaddress=mailCim\r\n"
    "cardcountrycode=kartyakibocsatoOrszag\r\n",
    // tkTwoPartyPayment
    "posid=posId\r\n"
    "transactionId=tranz.azon\r\n"
    "timestamp=teljesites\r\n"
    "posresponsecode=valaszKod\r\n"
    "authorizationcode=authorizaciosKod\r\n"
    "cardcountrycode=kartyakibocsatoOrszag\r\n",
    // tkTransactionIdGeneration
    "posid=posId\r\n"
    "id=tranz.azon\r\n"
    "timestamp=teljesites\r\n",
    // tkTransactionQuery; "regisztaltUgyfelId" and "VevoPostaCim" are the
    // screen names the answer rows have always carried, spelling included.
    "posid=posId\r\n"
    "transactionid=tranz.azon\r\n"
    "state=statuszKod\r\n"
    "responsecode=posValaszkod\r\n"
    "shopinformed=shopErtesitve\r\n"
    "authorizationcode=authorizaciosKod\r\n"
    "startdate=tran.indulas\r\n"
    "enddate=teljesites\r\n"
    "exchange=devizanem\r\n"
    "amount=osszeg\r\n"
    "shopcomment=shopMegjegyzes\r\n"
    "backurl=backURL\r\n"
    "languagecode=nyelvkod\r\n"
    "nameneeded=nevKell\r\n"
    "name=nev\r\n"
    "zipcodeneeded=iranyitoszamKell\r\n"
    "zipcode=iranyitoszam\r\n"
    "countryneeded=orszagKell\r\n"
    "country=orszag\r\n"
    "countyneeded=megyeKell\r\n"
    "county=megye\r\n"
    "settlementneeded=telepulesKell\r\n"
    "settlement=telepules\r\n"
    "streetneeded=utcaHazszamKell\r\n"
    "street=utcaHazszam\r\n"
    "narrationneeded=kozlemenyKell\r\n"
    "narration=kozlemeny\r\n"
    "mailaddressneeded=mailCimKell\r\n"
    "mailaddress=mailCim\r\n"
    "consumerregistrationid=regisztaltUgyfelId\r\n"
    "consumerregistrationneeded=ugyfelRegisztracioKell\r\n"
    "twostaged=ketlepcsos\r\n"
    "consumerreceiptneeded=vevoVisszaigazolasKell\r\n"
    "fulladdress=VevoPostaCim\r\n"
    "telephone=ertesitoTel\r\n"
    "cardcountrycode=kartyakibocsatoOrszag\r\n"
    "merchantNotice=kereskedoiKozlemeny\r\n",
    // tkPaymentClosing
    "posid=posId\r\n"
    "transactionId=tranz.azon\r\n"
    "timestamp=teljesites\r\n"
    "posresponsecode=valaszKod\r\n"
    "authorizationcode=authorizaciosKod\r\n",
    // tkPaymentCrediting
    "mwtransactionid=tranz.azon\r\n"
    "authorizationcode=authorizaciosKod\r\n"
    "responsecode=valasz.kod\r\n",
};

// Taking the table by reference to an array of exactly TransactionKindCount entries makes a table
// of another size fail to compile. An initializer with too few texts still compiles, though, and
// leaves null pointers at the end, so a new kind needs a text in every table.
std::array<NameValueList, TransactionKindCount>
BuildMaps(const char *const (&texts)[TransactionKindCount])
{
    std::array<NameValueList, TransactionKindCount> maps;
    // The loop index is the kind's ordinal, so maps[3] is parsed from the fourth text, the one for
    // tkTransactionQuery.
    for (std::size_t kind = 0; kind < TransactionKindCount; ++kind)
        maps[kind] = NameValueList::FromText(texts[kind]);
    return maps;
}

// The names left of "=" are the keys the input maps are looked up by. The order here is the grid's
// own and need not follow the map: backURL is followed by shopMegjegyzes here, but by ketlepcsos
// in the map.
const char *const DefaultInputRowTexts[TransactionKindCount] = {
    // tkThreePartyPayment
    "posId=#02299991\r\n"
    "tranz.azon=\r\n"
    "osszeg=4321\r\n"
    "devizanem=HUF\r\n"
    "cafeteriaKartyazsebAzon=\r\n"
    "nyelvkod=hu\r\n"
    "regisztraltUgyfelId=\r\n"
    "ugyfelRegisztracioKell=false\r\n"
    "nevKell=true\r\n"
    "orszagKell=false\r\n"
    "megyeKell=false\r\n"
    "telepulesKell=false\r\n"
    "utcaHazszamKell=false\r\n"
    "iranyitoszamKell=false\r\n"
    "kozlemenyKell=false\r\n"
    "mailCimKell=true\r\n"
    "vevoVisszaigazolasKell=true\r\n"
    "backURL=\r\n"
    "shopMegjegyzes=Teszt vásárlás (ZAMKosarixTool)\r\n"
    "ketlepcsos=\r\n"
    "kereskedoiKozlemeny=Vásárlás teszt kártyával\r\n",
    // tkTwoPartyPayment; the card is a test number that passes the Luhn check,
    // the IP address one reserved for documentation.
    "posId=#02299991\r\n"
    "tranz.azon=\r\n"
    "osszeg=1234\r\n"
    "devizanem=HUF\r\n"
    "nyelvkod=hu\r\n"
    "regisztraltUgyfelId=\r\n"
    "kartyaszam=4111111111111111\r\n"
    "cvc2cvv2=123\r\n"
    "kartyaLejarat=0404\r\n"
    "vevoNev=Teszt Elek\r\n"
    "vevoPostaCim=Teszt Elek, 12345 Budapest, Magyarország\r\n"
    "vevoIPCim=192.0.2.10\r\n"
    "ertesitoMail=teszt.elek@example.com\r\n"
    "ertesitoTel=+36301234567\r\n"
    "ketlepcsos=\r\n"
    "kereskedoiKozlemeny=Vásárlás teszt kártyával\r\n",
    // tkTransactionIdGeneration
    "posId=#02299991\r\n",
    // tkTransactionQuery
    "posId=#02299991\r\n"
    "tranz.azon=\r\n"
    "idoszakEleje=\r\n"
    "idoszakVege=\r\n"
    "maxRekordszam=10\r\n",
    // tkPaymentClosing
    "posId=#02299991\r\n"
    "tranz.azon=\r\n"
    "jovahagyo=true\r\n"
    "osszeg=\r\n",
    // tkPaymentCrediting: the transaction id comes first on this grid.
    "tranz.azon=\r\n"
    "posId=#02299991\r\n"
    "osszeg=\r\n",
};

// All values start empty. Every name here also stands on the right side of the same kind's output
// map, which is what lets an answer field find its row.
const char *const DefaultAnswerRowTexts[TransactionKindCount] = {
    // tkThreePartyPayment
    "posId=\r\ntranz.azon=\r\nteljesites=\r\nauthorizaciosKod=\r\nnev=\r\norszag=\r\n"
    "megye=\r\ntelepules=\r\nutcaHazszam=\r\niranyitoszam=\r\nkozlemeny=\r\nmailCim=\r\n"
    "kartyakibocsatoOrszag=\r\n",
    // tkTwoPartyPayment
    "posId=\r\ntranz.azon=\r\nteljesites=\r\nauthorizaciosKod=\r\nvalaszKod=\r\n"
    "kartyakibocsatoOrszag=\r\n",
    // tkTransactionIdGeneration
    "posId=\r\ntranz.azon=\r\nteljesites=\r\n",
    // tkTransactionQuery
    "posId=\r\ntranz.azon=\r\nstatuszKod=\r\nposValaszkod=\r\nauthorizaciosKod=\r\n"
    "teljesites=\r\ndevizanem=\r\nosszeg=\r\nshopMegjegyzes=\r\nbackURL=\r\nnyelvkod=\r\n"
    "nevKell=\r\nnev=\r\niranyitoszamKell=\r\niranyitoszam=\r\norszagKell=\r\norszag=\r\n"
    "megyeKell=\r\nmegye=\r\ntelepulesKell=\r\ntelepules=\r\nutcaHazszamKell=\r\n"
    "utcaHazszam=\r\nkozlemenyKell=\r\nkozlemeny=\r\nmailCimKell=\r\nmailCim=\r\n"
    "vevoVisszaigazolasKell=\r\nketlepcsos=\r\nkereskedoiKozlemeny=\r\n",
    // tkPaymentClosing
    "posId=\r\ntranz.azon=\r\nteljesites=\r\nauthorizaciosKod=\r\nvalaszKod=\r\n",
    // tkPaymentCrediting
    "tranz.azon=\r\nauthorizaciosKod=\r\nvalasz.kod=\r\n",
};

} // namespace

const std::array<NameValueList, TransactionKindCount> &InputNameMaps()
{
    // A function-local static is initialized by the first call only, even when several threads
    // arrive together, and lives until the program ends, so the returned reference can be kept.
    static const auto maps = BuildMaps(InputNameMapTexts);
    return maps;
}

const std::array<NameValueList, TransactionKindCount> &OutputNameMaps()
{
    static const auto maps = BuildMaps(OutputNameMapTexts);
    return maps;
}

// The returned references are dropped on purpose; the calls matter only for initializing the
// statics. Calling this again parses nothing, and leaving it out merely delays the parsing to the
// first lookup.
void BuildNameMaps()
{
    InputNameMaps();
    OutputNameMaps();
}

// Returns a fresh list each time, so edits to one grid's rows never reach the defaults. The kind
// indexes the table unchecked and must be one of the six enum values.
NameValueList DefaultInputRows(TTransactionKind kind)
{
    return NameValueList::FromText(DefaultInputRowTexts[kind]);
}

// Follows the same rules as DefaultInputRows: a new list per call, and a kind within the enum.
NameValueList DefaultAnswerRows(TTransactionKind kind)
{
    return NameValueList::FromText(DefaultAnswerRowTexts[kind]);
}

// Matching is case-sensitive. "Kell" may stand anywhere in the name, while the other rules need
// the whole name: "nevKell" gets true and false, "osszeg" gets nothing. Values already in the
// vector are kept.
void lstWf3TranDataInputGetPickList(std::string_view rowName, std::vector<std::string> &values)
{
    // The rules are applied one after the other; a name meeting several gets all.
    if (rowName.find("Kell") != std::string_view::npos)
        values.insert(values.end(), {"true", "false"});
    if (rowName == "nyelvkod")
        values.insert(values.end(), {"hu", "en", "de", "hr"});
    // The empty first choice lets the user return the row to its unset starting value, which true
    // and false alone could not do.
    if (rowName == "ketlepcsos")
        values.insert(values.end(), {"", "true", "false"});
    if (rowName == "jovahagyo")
        values.insert(values.end(), {"true", "false"});
}

// None of the default input rows of the other three kinds matches a pick list rule, so a new row
// there that needs a list also needs its kind added here.
bool HasInputPickLists(TTransactionKind kind)
{
    return kind == tkThreePartyPayment || kind == tkTwoPartyPayment || kind == tkPaymentClosing;
}

// The kind is tested before the name, so "nyelvkod" yields four languages for tkTwoPartyPayment
// but an empty list for tkTransactionQuery.
std::vector<std::string> InputPickList(TTransactionKind kind, std::string_view rowName)
{
    // Starts empty because the rules only append; the result then holds this row's choices alone.
    std::vector<std::string> values;
    if (HasInputPickLists(kind))
        lstWf3TranDataInputGetPickList(rowName, values);
    return values;
}

} // namespace zkt
