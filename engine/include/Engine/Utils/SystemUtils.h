// Text lists, file lists, single registry strings and small system queries.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// Reads a text file through the main storage and splits it at every '\n' and '\r' (empty pieces kept).
// A missing or empty file is logged and leaves the list as it was.
void LoadStringsFile(const char* name, std::vector<std::string>* lines);

// The splitting rule of LoadStringsFile on bytes already read.
void SplitStringsFileText(const char* data, std::size_t size, std::vector<std::string>* lines);

class CFileList {
 public:
  // Keeps the lines of text that name existing files (folder + line, else the line itself); empty lines,
  // lines beginning with '#' and a line end's '\r' are dropped. True when the list holds a name afterwards.
  bool Parse(std::string folder, std::string text);
  void AddItem(std::string name);
  // The entry at index; empty when the index is outside the list.
  std::string GetItem(int index) const;
  int GetCount() const { return static_cast<int>(m_Items.size()); }
  const std::vector<std::string>& GetItems() const { return m_Items; }

 private:
  std::vector<std::string> m_Items;
};

HRESULT ReadRegistryString(HKEY root, const std::string& subKey, const std::string& valueName,
                           std::string* out, bool use64BitView);
HRESULT WriteRegistryString(HKEY root, const std::string& subKey, const std::string& valueName,
                            const std::string& value, bool use64BitView);
// Deletes a value under HKEY_LOCAL_MACHINE.
HRESULT DeleteRegistryValue(const std::string& subKey, const std::string& valueName);

// True when this 32-bit program runs on 64-bit Windows.
bool Is64BitWindows();

// The estimated processor clock.
class CProcessorClock {
 public:
  CProcessorClock() : m_iMHz(-1) {}
  // Measures over a 50 ms busy wait; returns the clock in MHz (-1 when it cannot be measured).
  int MeasureCpuSpeed();
  int m_iMHz;
};

// Where the main log of a program goes: "LogsRootDir" of the maker's key, else the system directory,
// joined with the product name and ".log"; empty when "DisableLogging" of that key is exactly "1".
std::string GetLogFilePath(const std::string& productName);

// The maker's registry key (under HKEY_LOCAL_MACHINE).
extern const char* const kMakerRegistryKey;
