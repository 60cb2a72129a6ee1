// Mesh side of the render-information dump: the log line, the pass folder and "\MeshInfo.txt".
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/Technique.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/RenderInfoDump.h>
#include <Engine/Utils/Log.h>
#include <mscrtio.h>
#include <windows.h>

#include <cstdio>

// Logs one mesh and pass, then writes the names and pass counts of its material's effect and
// technique into a text file in that pass's folder. Render calls it inside its pass loop while
// m_bDump is set.
void Mesh::DumpRenderInformation(unsigned pass) {
  const std::string owner = m_pOwner ? m_pOwner->GetName() : std::string();
  CLog::Printf(&g_Log, "Out render information %u mesh of %s object\n", m_uIndex, owner.c_str());
  const std::string folder = MakeRenderInformationFolder(owner, m_uIndex, pass);
  WriteRenderInformation(folder);
  WriteMeshInfo(folder.c_str());
}

void Mesh::WriteMeshInfo(const char* folder) {
  // The result is ignored because the folder may already exist; if it cannot be made, opening the
  // file fails and nothing is written.
  CreateDirectoryA(folder, nullptr);
  std::FILE* file = _fsopen((std::string(folder) + "\\MeshInfo.txt").c_str(), "wb", _SH_DENYWR);
  if (!file) return;
  if (m_pMaterial) {
    // A pending material change is applied first, as in Render, so the names match what is drawn.
    if (m_pMaterial->IsDirty()) m_pMaterial->UpdateEffect();
    MaterialEffect& effect = m_pMaterial->GetEffect();
    if (effect.m_bOmniPass)
      std::fprintf(file, "Ambient effect: %s [%u]\n", effect.m_AmbientTechnique.GetName().c_str(),
                   static_cast<unsigned>(effect.m_AmbientTechnique.GetPassCount()));
    // A material without a selected technique names none, with no passes.
    Technique* technique = m_pMaterial->GetTechnique();
    std::fprintf(file, "Effect: %s; Technique: %s [%u]\n", effect.GetName().c_str(),
                 technique ? technique->GetName().c_str() : "none",
                 technique ? static_cast<unsigned>(technique->GetPassCount()) : 0u);
  }
  std::fclose(file);
}
