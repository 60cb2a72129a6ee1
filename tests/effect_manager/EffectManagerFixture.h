// A fresh effect manager over a chain of two folders and the program's resources (the Lua libraries).
#pragma once

#include <Engine/Graphics/EffectManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

// Holds everything a test's manager points to. Tests write their files first and call Manager()
// afterwards, because the manager does not see a file that is added once its effect list has been
// made.
class EffectManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Drops any manager that is still alive, so the next Manager() call builds one on this test's
    // chain.
    EffectManager::DestroyInstance();
    m_strFront = dmtest::MakeTempDir("front");
    m_strBack = dmtest::MakeTempDir("back");
    m_Front.SetPath(m_strFront.c_str());
    m_Back.SetPath(m_strBack.c_str());
    // False appends a storage at the end, so the search goes front, back, resources.
    m_Chain.AddStorage(&m_Front, false);
    m_Chain.AddStorage(&m_Back, false);
    m_Chain.AddStorage(&m_Resources, false);
    // The log is global and keeps its text between tests; this length marks where the current
    // test's part begins.
    m_LogMark = g_Log.GetText().size();
    g_CurrentMetaTextName.clear();
  }
  // The manager was given the address of m_Chain, so it has to go before the fixture's members do.
  void TearDown() override { EffectManager::DestroyInstance(); }

  EffectManager* Manager() { return EffectManager::GetInstance(&m_Chain); }
  CLuaMetaTextEnvironment* Environment() { return Manager()->GetLuaEnvironment(); }

  void WriteFront(const std::string& name, const std::string& text) {
    dmtest::WriteFile(m_strFront + "/" + name, text);
  }
  void WriteBack(const std::string& name, const std::string& text) {
    dmtest::WriteFile(m_strBack + "/" + name, text);
  }

  // What the main log received since the test began, without the time stamps.
  std::string NewLog() const {
    std::string text = g_Log.GetText().substr(m_LogMark);
    std::string out;
    size_t line = 0;
    while (line < text.size()) {
      // The newline stays with its line, and a last line without one runs to the end of the text.
      size_t end = text.find('\n', line);
      size_t next = end == std::string::npos ? text.size() : end + 1;
      std::string piece = text.substr(line, next - line);
      // "hh:mm:ss:mmmm - " in front of a line.
      if (piece.size() >= 16 && piece[2] == ':' && piece[5] == ':' && piece[8] == ':' &&
          piece.compare(13, 3, " - ") == 0)
        piece = piece.substr(16);
      out += piece;
      line = next;
    }
    return out;
  }

  std::string m_strFront;
  std::string m_strBack;
  Storage::CDiskStorage m_Front;
  Storage::CDiskStorage m_Back;
  Storage::CResourceStorage m_Resources;
  // Declared after the three storages it points to, so it is destroyed before them.
  Storage::CMetaStorage m_Chain;
  size_t m_LogMark = 0;
};
