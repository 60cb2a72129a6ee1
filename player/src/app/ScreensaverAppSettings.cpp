// CScreensaverApp: the settings of the registry (declared defaults, then the application key over them), the
// user's language and the translation of the player's texts.
#include <Engine/Utils/Log.h>
#include <Engine/Utils/SystemUtils.h>
#include <Engine/Utils/Translation.h>

#include "ScreensaverApp.h"

// Builds m_Settings in layers: integer defaults first, then the values of the application's
// registry key over them, then the default again for a declared setting whose stored type is not
// an integer. m_DeclaredSettings keeps those defaults for the last step, so a setting has to go
// through DeclareSetting to be restored. The language does not pass through m_Settings: it is read
// from the registry directly, and the first request for a translation uses it to load the texts.
void CScreensaverApp::DeclareSetting(const std::string& name, int value) {
  m_Settings.GetValue(name) = Node::Value(value);
  m_DeclaredSettings[name] = value;
}

void CScreensaverApp::DeclareSettings() {
  DeclareSetting("EnableMultiMonitorMode", 1);
  DeclareSetting("ShowBlackScreens", 1);
  DeclareSetting("ShowFPS", 0);
  DeclareSetting("GammaControl", 50);
  DeclareSetting("DisableOnMouseActivate", 1);
  DeclareSetting("SoundsVolumePercentage", 100);
  DeclareSetting("MusicVolumePercentage", 100);
  DeclareSetting("DisableSound", 0);
  DeclareSetting("DisableMusic", 0);
  DeclareSetting("MonitorAspectRatio", 4);
  DeclareSetting("WidescreenMode", 0);
  DeclareSetting("HighQualityTextures", 1);
}

HRESULT CScreensaverApp::ReadSettings() {
  CLog::Printf(&g_Log, "Reading m_Settings\n");
  DeclareSettings();
  // GraphicsQuality is not among the declared defaults and the key is not loaded yet, so a value
  // found here was stored before this call.
  if (m_Settings.HasValue("GraphicsQuality", Node::VT_INT))
    CLog::Printf(&g_Log, "Autodetected graphics quality: %i\n", SettingInt("GraphicsQuality"));
  char key[200];
  std::snprintf(key, sizeof(key), "%s", ApplicationKey().c_str());
  // A failed load still gives S_OK; the type check below is then skipped.
  if (!m_Settings.Load(HKEY_LOCAL_MACHINE, key)) {
    CLog::Printf(&g_Log, "Warning: Can't load m_Settings!\n");
    return S_OK;
  }
  // A declared setting stored with another type would read as 0, which no dialog means: the default stays.
  for (const auto& declared : m_DeclaredSettings) {
    Node::Value& value = m_Settings.GetValue(declared.first);
    if (value.m_iType == Node::VT_INT) continue;
    CLog::Printf(&g_Log, "Setting %s is not an integer; the default %i is kept\n", declared.first.c_str(),
                 declared.second);
    value = Node::Value(declared.second);
  }
  return S_OK;
}

std::string CScreensaverApp::GetLanguage() {
  std::string value;
  // The whole stored text has to match: "3: de" gives "de", while a bare "de" or a failed read
  // gives "en".
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, ApplicationKey(), "Language", &value, true))) return "en";
  if (value == "3: de") return "de";
  if (value == "3: fr") return "fr";
  if (value == "3: ru") return "ru";
  return "en";
}

std::string CScreensaverApp::Translate(std::string text) {
  if (!m_bTranslationChosen) {
    m_bTranslationChosen = true;
    SetLanguage(GetLanguage());
    SetTextBlock("Screensaver");
  }
  // Without the leading :: this would call the member itself and recurse without end.
  return ::Translate(text);
}
