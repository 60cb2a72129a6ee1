// The tuning editor's keys and name filter.
#include "Engine/Utils/TuningEditor.h"

#include <cctype>
#include <cmath>

namespace {

// Turns key presses into edits of the tuning tree, its cursor and its name filter. ProcessKey
// first checks that the editor is switched on, then splits by modifier: control types into the
// filter, shift serves deletion, and plain keys move the cursor, change values or collect typed
// digits. Value edits at the cursor are reported through OnValueChanged. A changed filter marks
// leaves visible and branches open, which shifts the line numbers, so the cursor is placed again
// afterwards. The drawing settings are parameters of the same tree.
bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string UpperCase(const std::string& text) {
  std::string upper = text;
  // toupper needs a value in the unsigned char range; a negative char would be undefined. Filter
  // words are not folded, since letter key codes are upper case already.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

float ReadValue(TuningControl& tuning, const char* name, float defaultValue) {
  return *tuning.GetOrAddValuePtr(name, defaultValue);
}

int ToInt(float v) {
  if (!(v == v)) return 0;
  // Cut before the cast, which is undefined outside the int range.
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

D3DXCOLOR ReadColour(TuningControl& tuning, const std::string& name) {
  // Missing channels are created as 0, so a colour that is not set reads as opaque black.
  return D3DXCOLOR(*tuning.GetValuePtr(name + ".r"), *tuning.GetValuePtr(name + ".g"),
                   *tuning.GetValuePtr(name + ".b"), 1.0f);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Filter

void TuningControl::CBranch::ApplyFilter(const std::vector<std::string>& words, std::size_t first) {
  // With the words used up, everything below is visible; an empty filter therefore shows the whole
  // tree.
  if (first >= words.size()) {
    SetFilterVisible(true);
    return;
  }
  for (auto& child : children) {
    // A matching branch uses up one word and others pass the same word down, so a word may match
    // at any depth. COL.R finds a leaf r inside Colors.
    if (UpperCase(child.first).find(words[first]) != std::string::npos) {
      child.second.ApplyFilter(words, first + 1);
      // Opens this branch rather than the matching child, so that the child's line can be seen.
      if (first + 1 >= words.size()) openedByFilter = true;
    } else {
      child.second.ApplyFilter(words, first);
    }
  }
  const bool lastWord = words.size() - first == 1;
  for (auto& leaf : leaves) {
    // A leaf can match the last word alone, since nothing lies below it for further words.
    const bool visible = lastWord && UpperCase(leaf.first).find(words[first]) != std::string::npos;
    leaf.second.SetFilterVisible(visible);
    if (visible) openedByFilter = true;
  }
}

void TuningControl::CVisibleFilter::Apply() {
  words.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && IsWordChar(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
    // Leading and doubled dots are skipped, and the first other character ends the filter: .A..B C
    // becomes A.B.
    if (i < text.size() && text[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  // ApplyFilter sets open marks but does not clear them, so the old ones must go first.
  m_pRoot->ClearOpenedByFilter();
  m_pRoot->ApplyFilter(words, 0);
  // The closing dot is kept, because the next typed character would otherwise extend the last
  // word.
  const bool endedWithDot = !text.empty() && text.back() == '.';
  std::string rebuilt;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w) rebuilt += '.';
    rebuilt += words[w];
  }
  // A text without any word is no filter at all.
  if (!words.empty() && endedWithDot) rebuilt += '.';
  text = rebuilt;
}

// ---------------------------------------------------------------------------------------------------------
// Opening everything

void TuningControl::CBranch::SetOpenAll(bool isOpen) {
  // This branch's own state is left alone, so F6 does not close the root.
  for (auto& child : children) {
    child.second.SetOpen(isOpen);
    child.second.SetOpenAll(isOpen);
  }
  for (auto& leaf : leaves) leaf.second.SetOpen(isOpen);
}

// ---------------------------------------------------------------------------------------------------------
// Keys

void TuningControl::ProcessKey(unsigned key) {
  // A negative key state has its high bit set, which means the key is down. Without a reader both
  // modifiers count as up.
  const bool control = m_pKeyStateReader && m_pKeyStateReader(VK_CONTROL) < 0;
  const bool shift = m_pKeyStateReader && m_pKeyStateReader(VK_SHIFT) < 0;
  ProcessKey(key, control, shift);
}

void TuningControl::ProcessKey(unsigned key, bool control, bool shift) {
  // Creates the switch with 0 if it is missing. While it is 0, X alone gets past the next line, so
  // that the editor can be turned on.
  float* enableDraw = GetValuePtr("Tuning.EnableDraw");
  if (*enableDraw == 0.0f && key != 'X') return;

  if (control) {
    if (key < 0x80 && std::isalnum(static_cast<int>(key))) {
      m_Filter.text += static_cast<char>(key);
    } else if (key == VK_OEM_PERIOD) {
      m_Filter.text += '.';
    } else if (key == VK_OEM_MINUS) {
      m_Filter.text += '_';
    } else {
      return;
    }
    m_Filter.Apply();
    MoveCursor(0);
    return;
  }

  CLeaf* leaf = m_pCurrentNode && m_pCurrentNode->IsLeaf() ? static_cast<CLeaf*>(m_pCurrentNode) : nullptr;
  // True for a plain leaf and for a component line of a vector, false on a vector's heading, where
  // the component is -1.
  const bool componentLine = leaf && m_iCurrentComponent >= 0 &&
                             static_cast<std::size_t>(m_iCurrentComponent) < leaf->GetValueCount();
  // Needs a non-null leaf. Handlers get the parameter's name and its first component, whichever
  // component was edited.
  auto notify = [&]() {
    leaf->description.hidden = false;
    OnValueChanged(m_CurrentPath, leaf->GetValue(0).current);
  };

  if (shift) {
    if (key != VK_DELETE || !m_pCurrentNode) return;
    if (componentLine && leaf->description.isVector) {
      leaf->RemoveValue(m_iCurrentComponent);
      notify();
    } else {
      m_pCurrentNode->Hide();
    }
    // The line may be gone by now; the cursor takes whatever stands at its number.
    MoveCursor(0);
    return;
  }

  switch (key) {
    case 'Q':
      MoveCursor(-1);
      return;
    case 'A':
      MoveCursor(+1);
      return;
    case VK_TAB:
      if (m_pCurrentNode && (!leaf || (leaf->description.isVector && m_iCurrentComponent < 0))) {
        // IsOpen includes openings by the filter, so Tab also closes a branch that the filter
        // opened.
        m_pCurrentNode->SetOpen(!m_pCurrentNode->IsOpen());
        MoveCursor(0);
      }
      return;
    case VK_F5:
    case VK_F6:
      m_Root.SetOpenAll(key == VK_F5);
      m_iCursorLine = 0;
      MoveCursor(0);
      return;
    case 'W':
    case 'S':
      if (!componentLine) return;
      leaf->ChangeValue(m_iCurrentComponent, key == 'W' ? +1 : -1);
      notify();
      return;
    case 'E':
    case 'D':
      if (leaf) leaf->AdjustStep(key == 'E' ? +1 : -1);
      return;
    case 'N':
      if (!componentLine) return;
      {
        CValue& value = leaf->GetValue(static_cast<std::size_t>(m_iCurrentComponent));
        // Labels can be switched on only where the parameter has some.
        value.labelShown = value.labelShown ? false : !leaf->description.labels.empty();
      }
      notify();
      return;
    case VK_RETURN:
      if (!componentLine) return;
      leaf->description.hidden = false;
      leaf->GetValue(static_cast<std::size_t>(m_iCurrentComponent)).CommitText();
      notify();
      return;
    case VK_ADD:
      // Components belong to vector parameters only: a plain parameter with two values would be saved as
      // a line the loader refuses.
      if (!leaf || !leaf->description.isVector) return;
      // On an open heading, component -1 inserts in front of the first. Either way the new
      // component is one line further down, which the move below relies on.
      if (!componentLine && !(m_iCurrentComponent == -1 && leaf->IsOpen())) return;
      leaf->InsertValue(m_iCurrentComponent);
      notify();
      MoveCursor(+1);
      return;
    case 'X':
      *enableDraw = *enableDraw == 0.0f ? 1.0f : 0.0f;
      OnValueChanged("Tuning.EnableDraw", *enableDraw);
      return;
    case 'Z': {
      float* background = GetValuePtr("Tuning.EnableBackground");
      *background = *background == 0.0f ? 1.0f : 0.0f;
      return;
    }
    case 'I':
      m_bShowDetails = !m_bShowDetails;
      return;
    case VK_BACK:
    case VK_DELETE: {
      if (key == VK_DELETE) {
        m_Filter.text.clear();
        m_Filter.Apply();
      } else if (!m_Filter.text.empty()) {
        m_Filter.text.pop_back();
        m_Filter.Apply();
      }
      // The cursor follows the parameter by its path, as line numbers change with the filter. An
      // empty path is kept empty here, since SplitName would make one empty name of it.
      const std::vector<std::string> path =
          m_CurrentPath.empty() ? std::vector<std::string>() : SplitName(m_CurrentPath);
      SelectParameter(path, m_iCurrentComponent);
      return;
    }
    default:
      break;
  }

  char typed = 0;
  if (key >= '0' && key <= '9') typed = static_cast<char>(key);
  if (key == VK_SUBTRACT || key == VK_OEM_MINUS) typed = '-';
  if (key == VK_OEM_PERIOD) typed = '.';
  // Typed characters gather in editText; the value itself changes when Return commits them.
  if (typed && componentLine) {
    leaf->description.hidden = false;
    leaf->GetValue(static_cast<std::size_t>(m_iCurrentComponent)).editText += typed;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Shell helpers

TuningControl::CDrawSettings ReadTuningDrawSettings(TuningControl& tuning, float screenScale) {
  TuningControl::CDrawSettings s;
  s.activeAddColour = ReadColour(tuning, "Tuning.Colors.ActiveAdd");
  s.branchColour = ReadColour(tuning, "Tuning.Colors.Branches");
  s.leafColour = ReadColour(tuning, "Tuning.Colors.Leaves");
  s.valueColour = ReadColour(tuning, "Tuning.Colors.Values");
  s.detailColour = ReadColour(tuning, "Tuning.Colors.Details");
  s.backgroundColour = ReadColour(tuning, "Tuning.Colors.BackgroundColor");
  s.filterColour = ReadColour(tuning, "Tuning.Colors.Filter");
  s.pathColour = ReadColour(tuning, "Tuning.Colors.Path");
  s.enableBackground = *tuning.GetValuePtr("Tuning.EnableBackground") > 0.5f;
  s.backgroundDisplX = *tuning.GetValuePtr("Tuning.BackgroundDispl.x");
  s.backgroundDisplY = *tuning.GetValuePtr("Tuning.BackgroundDispl.y");
  s.tabShift = ToInt(*tuning.GetValuePtr("Tuning.TabShift"));
  // Has a default of 1, since a missing parameter read as 0 would scale the text to nothing.
  s.fontScale = ReadValue(tuning, "Tuning.FontScale", 1.0f) * screenScale;
  s.posX = *tuning.GetValuePtr("Tuning.Pos.x");
  s.posY = *tuning.GetValuePtr("Tuning.Pos.y");
  s.shownLines = ToInt(*tuning.GetValuePtr("Tuning.ShowedParametersDispl"));
  return s;
}

bool ProcessTuningMessage(TuningControl& tuning, UINT message, WPARAM wParam) {
  if (message != WM_KEYDOWN) return false;
  tuning.ProcessKey(static_cast<unsigned>(wParam));
  // A key press counts as handled even if ProcessKey ignores it.
  return true;
}
