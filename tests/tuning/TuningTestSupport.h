// Shared helpers of the tuning tests.
#pragma once

#include <string>

#include "Engine/Utils/Log.h"

// What the main log received since the object was made.
class LogCapture {
 public:
  LogCapture() : m_Start(g_Log.GetText().size()) {}
  std::string Text() const { return g_Log.GetText().substr(m_Start); }

 private:
  std::size_t m_Start;
};
