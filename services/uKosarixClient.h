#pragma once

#include "services/SoapResponse.h"
#include "services/THTTPRIO.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zkt {

// The answer of identifier generation.
struct KosarixTranzAzon {
    std::string posId;
    std::string azonosito;
    std::string teljesites;
    std::string valaszKod;

    static std::span<const RemotableProperty<KosarixTranzAzon>> Properties();
};

// One payment record. The authorisation code is "autorizaciosKod" here and
// "authorizaciosKod" in the answer classes; each travels as written.
struct KosarixFizetesAdatok {
    std::string shopNev;
    std::string nyelvkod;
    bool ertesitesiCimKell = false;
    bool nevKell = false;
    bool telepulesKell = false;
    std::string autorizaciosKod;
    std::string utcaHazszam;
    std::string megye;
    bool iranyitoszamKell = false;
    std::string osszeg;
    std::string devizanem;
    std::string orszag;
    std::string statuszKod;
    bool megyeKell = false;
    std::string kozlemeny;
    std::string mailCim;
    std::string varos;
    std::string teljesites;
    std::string iranyitoszam;
    bool kozlemenyKell = false;
    std::string posValaszkod;
    std::string shopMegjegyzes;
    std::string nev;
    std::string shopLogoUrl;
    bool orszagKell = false;
    std::string azonosito;
    bool vevoVisszaigazolasKell = false;
    bool mailCimKell = false;
    std::string backURL;
    std::string posId;
    bool utcaHazszamKell = false;
    std::string regisztraltUgyfelId;
    bool ugyfelRegisztracioKell = false;
    std::string kereskedoiKozlemeny;

    static std::span<const RemotableProperty<KosarixFizetesAdatok>> Properties();
};

using ArrayOf_tns1_KosarixFizetesAdatok = std::vector<KosarixFizetesAdatok>;

// The answer of a three-party payment and of a query; owns its records.
struct KosarixFizetesAdatokLista {
    std::string posId;
    std::string valaszKod;
    ArrayOf_tns1_KosarixFizetesAdatok kosarixFizetesAdatok;

    // The text properties; the record array is read on its own.
    static std::span<const RemotableProperty<KosarixFizetesAdatokLista>> Properties();
};

// The answer of a two-party payment and of a closing.
struct KosarixFizetesValasz {
    std::string posId;
    std::string azonosito;
    std::string teljesites;
    std::string valaszKod;
    std::string authorizaciosKod;

    static std::span<const RemotableProperty<KosarixFizetesValasz>> Properties();
};

// The answer of a crediting.
struct KosarixFizetesJovairasValasz {
    std::string valaszKod;
    std::string authorizaciosKod;
    std::string mwAzonosito;

    static std::span<const RemotableProperty<KosarixFizetesJovairasValasz>> Properties();
};

// The arguments of fizetesiTranzakcio, short form (18 arguments).
struct ThreePartyPaymentArguments {
    std::string posId;
    std::string azonosito;
    std::string osszeg;
    std::string devizanem;
    std::string nyelvkod;
    bool nevKell = false;
    bool orszagKell = false;
    bool megyeKell = false;
    bool telepulesKell = false;
    bool iranyitoszamKell = false;
    bool utcaHazszamKell = false;
    bool mailCimKell = false;
    bool kozlemenyKell = false;
    bool vevoVisszaigazolasKell = false;
    bool ugyfelRegisztracioKell = false;
    std::string regisztraltUgyfelId;
    std::string shopMegjegyzes;
    std::string backURL;
};

// The long form adds two arguments after backURL (20 arguments).
struct ThreePartyPaymentLongArguments : ThreePartyPaymentArguments {
    bool ketlepcsosFizetes = false;
    std::string kereskedoiKozlemeny;
};

// The arguments of fizetesiTranzakcioKetszereplos, short form (14 arguments).
struct TwoPartyPaymentArguments {
    std::string posId;
    std::string azonosito;
    std::string osszeg;
    std::string devizanem;
    std::string nyelvkod;
    std::string regisztraltUgyfelId;
    std::string kartyaszam;
    std::string cvc2cvv2;
    std::string kartyaLejarat;
    std::string vevoNev;
    std::string vevoPostaCim;
    std::string vevoIPCim;
    std::string ertesitoMail;
    std::string ertesitoTel;
};

// The long form adds two arguments after ertesitoTel (16 arguments).
struct TwoPartyPaymentLongArguments : TwoPartyPaymentArguments {
    bool ketlepcsosFizetes = false;
    std::string kereskedoiKozlemeny;
};

// The merchant server service, operations in slot order. Every result is
// nullopt when the answer holds no object.
class KosarixService {
  public:
    explicit KosarixService(THTTPRIO &proxy) : FProxy(proxy) {}

    void ping();
    std::optional<KosarixTranzAzon> tranzakcioAzonositoGeneralas(const std::string &posId);
    std::optional<KosarixFizetesAdatokLista>
    tranzakcioStatuszLekerdezes(const std::string &posId, const std::string &azonosito,
                                const std::string &maxRekordSzam, const std::string &idoszakEleje,
                                const std::string &idoszakVege);
    std::optional<KosarixFizetesAdatokLista>
    fizetesiTranzakcio(const ThreePartyPaymentLongArguments &);
    std::optional<KosarixFizetesAdatokLista> fizetesiTranzakcio(const ThreePartyPaymentArguments &);
    std::optional<KosarixFizetesValasz>
    fizetesiTranzakcioKetszereplos(const TwoPartyPaymentLongArguments &);
    std::optional<KosarixFizetesValasz>
    fizetesiTranzakcioKetszereplos(const TwoPartyPaymentArguments &);
    std::optional<KosarixFizetesValasz> fizetesiTranzakcioLezaras(const std::string &posId,
                                                                  const std::string &azonosito,
                                                                  bool jovahagyo,
                                                                  const std::string &osszeg);
    std::optional<KosarixFizetesJovairasValasz>
    fizetesJovairas(const std::string &posId, const std::string &tranzakcioAzonosito,
                    const std::string &osszeg);

  private:
    SoapResponse Call(std::string_view operation, const std::vector<SoapArgument> &arguments);

    THTTPRIO &FProxy;
};

} // namespace zkt
