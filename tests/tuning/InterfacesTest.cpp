// The interfaces the scenario implements for the engine.
#include <gtest/gtest.h>

#include <string>

#include "Engine/Graphics/TextureSizeModifier.h"
#include "Engine/Scenario/SceneCallbacks.h"  // compiles on its own

namespace {

struct Halver : public CTextureSizeModifier {
  void ModifySize(const std::string&, unsigned* width, unsigned* height) override {
    *width /= 2;
    *height /= 2;
  }
};

TEST(TextureSizeModifier, DestroyedModifierIsUninstalled) {
  EXPECT_EQ(nullptr, CTextureSizeModifier::GetInstalled());
  {
    Halver halver;
    Halver other;
    CTextureSizeModifier::Install(&halver);
    unsigned w = 512, h = 255;
    CTextureSizeModifier::GetInstalled()->ModifySize("a.jpg", &w, &h);
    EXPECT_EQ(256u, w);
    EXPECT_EQ(127u, h);
  }  // "other" is destroyed first and leaves the installed one alone
  EXPECT_EQ(nullptr, CTextureSizeModifier::GetInstalled());
}

}  // namespace
