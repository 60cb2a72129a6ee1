/*
 * Translates map type names from scene data into map ids, and map ids into the names used for
 * effect search and shader variables. Both directions share one table whose row index is the map
 * id.
 */
#include <Engine/Graphics/MapId.h>

namespace {

struct MapName {
  const char* m_pTypeName;
  const char* m_pEffectName;
};

// Row order must match MapId. DiffuseAlpha shares the effect name Diffuse, so effects see either
// map under that name.
const MapName kMapNames[kMapSlotCount] = {
    {"Diffuse", "Diffuse"},
    {"Diffuse2", "Diffuse2"},
    {"Diffuse3", "Diffuse3"},
    {"Bump", "Bump"},
    {"Environment", "Environment"},
    {"Alpha", "Alpha"},
    {"Light", "Light"},
    {"DiffuseAlpha", "Diffuse"},
    {"EnvAlpha", "EnvironmentAlpha"},
    {"Projection", "Projection"},
    {"Specular", "Specular"},
};

}  // namespace

MapId GetMapIdByTypeName(const std::string& typeName) {
  for (int i = 0; i < kMapSlotCount; ++i)
    if (typeName == kMapNames[i].m_pTypeName) return static_cast<MapId>(i);
  return MAP_UNKNOWN;
}

const char* GetMapEffectName(int mapId) {
  if (mapId < 0 || mapId >= kMapSlotCount) return "";
  return kMapNames[mapId].m_pEffectName;
}
