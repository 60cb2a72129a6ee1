// The seed files of the image fuzz target: small valid images of every decoder, made by the image tests'
// own file builders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ImageFiles.h"

namespace imgseeds {

// File name and contents of each seed.
std::vector<std::pair<std::string, imgtest::Bytes>> ImageSeeds();

}  // namespace imgseeds
