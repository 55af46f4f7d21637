/*
 * Holds the display texts of the history list and the profile line as UTF-8 literals, so code that
 * shows them must decode them as UTF-8. Markers such as %1 are places for QString::arg and must
 * survive a change of wording.
 */
#pragma once

// The texts of the history panel and the profile chooser, spelled as shown.

namespace zkt::ui {

inline constexpr const char *HistoryCaption = "Előzmények";
inline constexpr const char *HistoryHint = "Az elküldött tranzakciók előzményei";
inline constexpr const char *HistoryTimeTitle = "Idő";
inline constexpr const char *HistoryTabTitle = "Fül";
inline constexpr const char *HistoryRoadTitle = "Út";
inline constexpr const char *HistoryOutcomeTitle = "Kimenet";
inline constexpr const char *HistoryCodesTitle = "Kódok";
inline constexpr const char *HistoryDurationTitle = "Időtartam";
// Filled with the entry's durationMs: 250 shows as "250 ms".
inline constexpr const char *HistoryDurationText = "%1 ms";
inline constexpr const char *HistoryTabFilterLabel = "Fül:";
inline constexpr const char *HistoryOutcomeFilterLabel = "Kimenet:";
// First item of both filters; its item data is a null QString instead of a stored name.
inline constexpr const char *HistoryAllItem = "Mind";
// Shown when an entry's road is "direct"; other values show the indirect text.
inline constexpr const char *HistoryDirectRoad = "közvetlen";
inline constexpr const char *HistoryIndirectRoad = "közvetett";
// By outcome: success, failure, cancelled.
inline constexpr const char *HistoryOutcomeTexts[] = {"sikeres", "sikertelen", "megszakítva"};
inline constexpr const char *HistoryRequestTitle = "Kérés";
// Placeholder of the empty response pane, replaced by the failure text when the current entry has
// one.
inline constexpr const char *HistoryResponseTitle = "Válasz";
inline constexpr const char *HistoryLoadCaption = "Betöltés";
inline constexpr const char *HistoryLoadHint =
    "A kiválasztott bejegyzés bemenetei a fülére (a maszkolt kártyaadatok maradnak)";
inline constexpr const char *HistorySaveScenarioCaption = "Mentés forgatókönyvként…";
inline constexpr const char *HistorySaveScenarioHint =
    "A kiválasztott bejegyzések zkt run forgatókönyvként (YAML)";
inline constexpr const char *HistoryScenarioFileCaption = "Forgatókönyv mentése";
inline constexpr const char *HistoryScenarioFileFilter = "YAML (*.yaml *.yml)";
inline constexpr const char *HistoryLoadedText = "Betöltve: %1. bejegyzés";
inline constexpr const char *HistoryNothingSelectedText = "Nincs kiválasztott bejegyzés.";
inline constexpr const char *HistoryUnwrittenText = "Az előzmények nem írhatók: %1";

inline constexpr const char *ProfileLabel = "Profil:";
// Takes two values, so both markers have to stay.
inline constexpr const char *ProfileChosenText = "Profil: %1 (%2)";

} // namespace zkt::ui
