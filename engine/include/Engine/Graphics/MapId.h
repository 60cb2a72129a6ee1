// The eleven texture-map slots of a material, the scene-pack names that select them and the names effects
// know them by.
#pragma once

#include <string>

class Map;

enum MapId {
  MAP_DIFFUSE = 0,
  MAP_DIFFUSE2 = 1,
  MAP_DIFFUSE3 = 2,
  MAP_BUMP = 3,
  MAP_ENVIRONMENT = 4,
  MAP_ALPHA = 5,
  MAP_LIGHT = 6,
  MAP_DIFFUSEALPHA = 7,
  MAP_ENVALPHA = 8,
  MAP_PROJECTION = 9,
  MAP_SPECULAR = 10,
  MAP_UNKNOWN = 11,
};

static const int kMapSlotCount = 11;

// The slot of a scene-pack texture map's typeName (exact comparison); MAP_UNKNOWN for any other name.
MapId GetMapIdByTypeName(const std::string& typeName);
// The name an effect's Condition and texture variables use for the slot ("Diffuse" for DiffuseAlpha, ...).
const char* GetMapEffectName(int mapId);

struct MapSlot {
  std::string m_strName;  // effect-side name
  Map* m_pMap = nullptr;  // the slot's embedded map
  bool m_bPresent = false;
};
