// Scene player entry point. The application shell (window, main loop, scene) is not built yet; until it is,
// the player runs the engine's start-up on the Direct3D 9 device and says what each step found.
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/Font.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Node.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/SystemUtils.h>
#include <Engine/Utils/Translation.h>
#include <Engine/Utils/TuningControl.h>
#include <d3d9.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

const char* const kProductName = "Duskmire 3D Screensaver";
const char* const kProductKey = "Software\\Brindlecove\\Duskmire 3D Screensaver";

void Report(bool ok, const std::string& text) {
  std::printf("  [%s] %s\n", ok ? " ok " : "FAIL", text.c_str());
}

// The effect library: every effect the storage chain lists, parsed and compiled. A meta effect has its
// techniques only once a material compiles it with its own values, so it only has to be read.
int CheckEffects(int* failed, int* metaEffects) {
  EffectManager* manager = EffectManager::GetInstance(Storage::GetMainStorage());
  int count = 0;
  for (const EffectFileEntry& entry : manager->GetEntries()) {
    Effect* effect = manager->GetEffectByName(entry.GetEffectName().c_str());
    bool meta = effect && effect->m_bMetaEffect;
    *metaEffects += meta;
    bool ok = effect && (meta || !effect->m_Techniques.empty());
    if (!ok) {
      ++*failed;
      Report(false,
             "effect " + entry.GetEffectName() + " (" + entry.GetFileName() + ") has no usable technique");
    }
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("%s: engine start-up check on the Direct3D 9 device.\n", kProductName);
  std::printf("No window is opened and no scene is drawn yet: the application shell comes later.\n");
  int failed = 0;

  std::string logPath = GetLogFilePath(kProductName);
  bool logOpen = !logPath.empty() && g_Log.Open(logPath.c_str());
  Report(logOpen || logPath.empty(),
         logPath.empty() ? "logging is disabled by the maker's key" : "log file " + logPath);
  CLog::Printf(&g_Log, "%s start-up check\n", kProductName);

  TuningControl tuning;
  bool tuned = tuning.LoadControlFile();
  failed += !tuned;
  Report(tuned, "tuning control file: " + std::to_string(tuning.GetRoot().GetLineCount()) + " lines");

  bool languages = LoadLanguages("") && SetTextBlock("Screensaver") && SetLanguage("de");
  std::string german = Translate("Loading... %.1i%%");
  languages = languages && SetLanguage("en") && german != "Loading... %.1i%%";
  failed += !languages;
  Report(languages, "translation table, \"Loading... %.1i%%\" in German: \"" + german + "\"");

  Node settings;
  bool haveSettings = settings.Load(HKEY_LOCAL_MACHINE, kProductKey);
  Report(true, haveSettings ? "settings read from the registry"
                            : "no settings in the registry yet (defaults apply)");

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = nullptr;
  if (d3d) {
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                      &device);
  }
  failed += !device;
  Report(device != nullptr, "Direct3D 9 device");
  if (device) {
    CRenderManager::GetInstance()->SetDevice(device);
    int metaEffects = 0;
    int effects = CheckEffects(&failed, &metaEffects);
    Report(effects > 0, std::to_string(effects) + " effects listed and parsed, " +
                            std::to_string(effects - metaEffects) + " compiled, " +
                            std::to_string(metaEffects) + " meta effects");
    failed += effects == 0;
    {
      Font font;
      bool fontOk = font.LoadFromResource("newfont.fnt");
      failed += !fontOk;
      Report(fontOk, "bitmap font newfont.fnt, line height " + std::to_string(font.GetLineHeight()));
    }
    EffectManager::DestroyInstance();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    device->Release();
  }
  if (d3d) d3d->Release();

  std::printf("%s\n", failed ? "Start-up check FAILED; see the log." : "Start-up check passed.");
  CLog::Printf(&g_Log, "%s start-up check %s\n", kProductName, failed ? "FAILED" : "passed");
  g_Log.Close();
  return failed ? 1 : 0;
}
