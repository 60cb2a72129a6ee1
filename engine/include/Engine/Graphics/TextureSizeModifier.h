// The interface through which the application shrinks textures while they load. The texture-map class
// `Map` exposes it under its own scope as `Map::CTextureSizeModifier` (a typedef of this class).
#pragma once

#include <string>

class CTextureSizeModifier {
 public:
  CTextureSizeModifier() = default;
  CTextureSizeModifier(const CTextureSizeModifier&) = delete;
  CTextureSizeModifier& operator=(const CTextureSizeModifier&) = delete;
  // A destroyed modifier is uninstalled, so texture loading never calls it afterwards.
  virtual ~CTextureSizeModifier() {
    if (Installed() == this) Installed() = nullptr;
  }

  // May change the size of the texture made from the named image, in place, before it is created.
  virtual void ModifySize(const std::string& imageName, unsigned* width, unsigned* height) = 0;

  // The one process-wide modifier: null until the application installs itself.
  static void Install(CTextureSizeModifier* modifier) { Installed() = modifier; }
  static CTextureSizeModifier* GetInstalled() { return Installed(); }

 private:
  static CTextureSizeModifier*& Installed() {
    static CTextureSizeModifier* modifier = nullptr;
    return modifier;
  }
};
