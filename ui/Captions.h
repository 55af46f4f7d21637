#pragma once

// The texts of the window, spelled as the design gives them.

namespace zkt::ui {

inline constexpr const char *ApplicationTitle = "ZAMKosarixTool";
inline constexpr const char *WindowCaption = "ZAM Kosarix Tool 3.3";
inline constexpr const char *WindowFontFamily = "MS Sans Serif";
inline constexpr int WindowFontPoints = 8;
inline constexpr const char *PaneFontFamily = "Courier New";

inline constexpr const char *ErrorCaption = "Hiba!";
inline constexpr const char *IniMissingText = "Nem található az inicializácuós állomány!";
inline constexpr const char *NoBrowserText = "There isn't a default browser";
inline constexpr const char *BrowserProgram = "xdg-open";
// The browser could not be started, or its command ended with a failure.
inline constexpr const char *BrowserNotStartedText =
    "A böngésző nem indítható: %1 (%2).\nA fizetőfelület címe a vágólapon van.";
inline constexpr const char *BrowserFailedText =
    "A böngésző nem nyílt meg: a(z) %1 parancs %2 kilépési kóddal ért véget.\n"
    "A fizetőfelület címe a vágólapon van.";
inline constexpr const char *BrowserKilledText =
    "A böngésző nem nyílt meg: a(z) %1 parancsot a(z) %2. jelzés állította le.\n"
    "A fizetőfelület címe a vágólapon van.";
inline constexpr const char *NotWebAddressText =
    "A vevo oldali fizetofelület címe nem http vagy https url, nem nyitható meg!";

// Top panel.
inline constexpr const char *CallModeLabel = "Banki oldal elérése: ";
inline constexpr const char *DirectCallCaption = "közvetlen (mwaccesspublic)";
inline constexpr const char *IndirectCallCaption = "közvetett (KosarixService)";
inline constexpr const char *ShopClientUrlLabel =
    "Bolt oldali Kosarix szerver (KosarixClient) elérése (lásd .ini fájl)";
inline constexpr const char *MWAccessUrlLabel =
    "Bank oldali SOAP felület (mwaccesspublic) elérése (lásd .ini fájl)";
inline constexpr const char *PingCaption = "Ping";
inline constexpr const char *CustomerWebPageLabel = "Vevo oldali fizetofelület";
inline constexpr const char *AutoLoadWebInputHint =
    "A vevo oldali felület automatikus megjelenítése";
inline constexpr const char *LoadWebInputCaption = "Ugrás";
inline constexpr const char *LoadWebInputHint = "A kapcsolódó web url az .ini fájlban módosítható!";

// A service call under way.
inline constexpr const char *CancelCallCaption = "Mégse";
inline constexpr const char *CancelCallHint = "A folyamatban lévő hívás megszakítása (Esc)";
inline constexpr const char *CallCancelledText = "A hívás megszakítva.";
// A call whose connection broke off or timed out, its cause in brackets after it.
inline constexpr const char *CallInterruptedText = "A hívás megszakadt";
// A payment whose request went out and whose answer never came: the bank may
// have registered it. Follows CallCancelledText, or the transport's own text.
inline constexpr const char *MayBeRegisteredText =
    "A bank a tranzakciót ennek ellenére rögzíthette (tranz.azon: %1).";
inline constexpr const char *QueryActionCaption = "Lekérdezés";
inline constexpr const char *CallElapsedText = "%1 s";
// The exchange panel after a demo answer, and before the time and size of a
// call that went to a server for real although demo mode is on.
inline constexpr const char *DemoAnswerText = "demó";
inline constexpr const char *NotDemoText = "nem demó: %1";
inline constexpr const char *DemoTitleSuffix = " – DEMO";
// A success entry of the transaction log that could not be written.
inline constexpr const char *NotLoggedText = "nincs naplózva";
inline constexpr const char *SuccessNotLoggedText =
    "A tranzakció elindult, de a naplóbejegyzése nem íródott ki:\n%1";
// A character of the payment page's inputs that the address cannot carry.
inline constexpr const char *AddressCharacterReplacedText =
    "A fizetofelület címében \"?\" áll a Windows-1250 kódlapon nem létezo karakter helyett: %1";

// Bottom panel.
inline constexpr const char *GenerateSignatureCaption = "Digitális aláírás";
inline constexpr const char *SendCaption = "Elküld";

// Tabs, inner pages and their controls.
inline constexpr const char *DataPageCaption = "Adatok";
inline constexpr const char *WfXmlPageCaption = "Tranzakciós xml";
inline constexpr const char *MWAccessPageCaption = "MWAccess";
inline constexpr const char *KosarixServicePageCaption = "KosarixService";
inline constexpr const char *InputNameTitle = "Indító paraméter név";
inline constexpr const char *AnswerNameTitle = "Válasz adat név";
inline constexpr const char *ValueTitle = "Érték";
inline constexpr const char *MessagesTitle = "Válaszüzenet kód";
inline constexpr const char *StartTimeColumnTitle = "idopont";
inline constexpr const char *TransactionIdColumnTitle = "tranz.azon";
inline constexpr const char *PreviousRecordCaption = "<";
inline constexpr const char *NextRecordCaption = ">";
inline constexpr const char *RecordIndexAtStart = "0 / 0";
inline constexpr const char *DatePickerFormat = "yyyy.MM.dd";
inline constexpr const char *TimePickerFormat = "HH:mm:ss";

// Over, in and under the panes of the xml pages.
inline constexpr const char *FormattedCaption = "Formázott";
inline constexpr const char *FormattedHint =
    "A dokumentumok tagolva; a kérésben hordozott indító xml is kibontva";
inline constexpr const char *CopyAsCurlCaption = "Másolás curl parancsként";
inline constexpr const char *SaveExchangeCaption = "Mentés…";
inline constexpr const char *SaveFolderCaption = "Mentés mappába";
inline constexpr const char *SavedText = "Mentve: %1";
inline constexpr const char *NothingToSaveText = "Nincs mit menteni.";
inline constexpr const char *NoRequestText = "Nincs elküldött kérés.";
// The raw panes after a failed call: why no request went out, and that no answer came.
inline constexpr const char *NoRequestSentText = "Nem ment el kérés: %1";
inline constexpr const char *NoAnswerText = "nem érkezett válasz";
inline constexpr const char *CurlCopiedText = "A curl parancs a vágólapon.";
inline constexpr const char *FindLabel = "Keresés:";
inline constexpr const char *FindPreviousCaption = "Előző";
inline constexpr const char *FindNextCaption = "Következő";
inline constexpr const char *FindCloseCaption = "×";
inline constexpr const char *FindCloseHint = "Bezárás (Esc)";
inline constexpr const char *NoMatchText = "Nincs találat";
inline constexpr const char *MatchCountText = "%1 találat";
inline constexpr const char *MatchPositionText = "%1 / %2";

} // namespace zkt::ui

namespace zkt::ui {

// The caption of each transaction kind's tab, by TTransactionKind.
inline constexpr const char *TabCaptions[] = {
    "Háromszereplos fizetés", "Kétszereplos fizetés", "Tranz azon gen",
    "Tranzakció lekérdezés",  "Fizetés lezaras",      "Fizetés jóváírás",
};

} // namespace zkt::ui
