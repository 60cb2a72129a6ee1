// The line model of the tuning tree and the editor cursor placed on it.
#include <climits>

#include "Engine/Utils/TuningControl.h"

namespace {

std::string ChildPath(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}

}  // namespace

int TuningControl::CLeaf::GetLineCount() const {
  if (!IsShown()) return 0;
  if (description.isVector && open) return 1 + static_cast<int>(values.size());
  return 1;
}

TuningControl::CNodePosition TuningControl::CLeaf::GetLineAt(int line, const std::string& path) {
  CNodePosition position;
  position.node = this;
  // The heading of a vector leaf is component -1 and the line after it component 0; a plain leaf
  // has component 0 on its single line.
  position.component = description.isVector ? line - 1 : 0;
  position.path = path;
  return position;
}

int TuningControl::CBranch::GetLineCount() const {
  if (!IsShown()) return 0;
  if (!IsOpen()) return 1;
  int count = 1;
  for (const auto& child : children) count += child.second.GetLineCount();
  for (const auto& leaf : leaves) count += leaf.second.GetLineCount();
  return count;
}

TuningControl::CNodePosition TuningControl::CBranch::GetLineAt(int line, const std::string& path) {
  if (line == 0) {
    CNodePosition position;
    position.node = this;
    position.component = -1;
    position.path = path;
    return position;
  }
  if (line > 0 && IsOpen()) {
    int rest = line - 1;
    for (auto& child : children) {
      const int count = child.second.GetLineCount();
      // A node that is not shown has 0 lines and is passed over, as rest does not fall below 0
      // here.
      if (rest < count) return child.second.GetLineAt(rest, ChildPath(path, child.first));
      rest -= count;
    }
    for (auto& leaf : leaves) {
      const int count = leaf.second.GetLineCount();
      if (rest < count) return leaf.second.GetLineAt(rest, ChildPath(path, leaf.first));
      rest -= count;
    }
  }
  return CNodePosition();
}

// The inverse of GetLineAt, relative to this branch; INT_MIN means the path has no line. Open
// states along the path are not checked, so SelectParameter opens the branches first.
int TuningControl::CBranch::GetLineIndex(const std::vector<std::string>& path, std::size_t first,
                                         int component) const {
  int before = 0;
  if (first < path.size()) {
    for (const auto& child : children) {
      if (child.first == path[first]) {
        if (!child.second.IsShown()) return INT_MIN;
        const int inner = child.second.GetLineIndex(path, first + 1, component);
        return inner == INT_MIN ? INT_MIN : 1 + before + inner;
      }
      before += child.second.GetLineCount();
    }
  }
  if (path.size() - first > 1 && first < path.size()) return INT_MIN;
  if (first < path.size()) {
    for (const auto& leaf : leaves) {
      if (leaf.first == path[first]) {
        if (!leaf.second.IsShown()) return INT_MIN;
        return leaf.second.description.isVector ? before + 2 + component : before + 1;
      }
      before += leaf.second.GetLineCount();
    }
  }
  // The path ends at this branch or its last name is unknown here, so the branch's own line is the
  // answer.
  return 0;
}

// A delta of 0 finds the node again after the lines have changed and cuts the cursor to the new
// count.
void TuningControl::MoveCursor(int delta) {
  m_Root.ClearActive();
  const int count = m_Root.GetLineCount();
  long line = static_cast<long>(m_iCursorLine) + delta;
  if (line >= count - 1) line = count - 1;
  // INT_MIN from GetLineIndex also ends here, which puts the cursor on the root.
  if (line < 1) line = 0;
  m_iCursorLine = static_cast<int>(line);
  CNodePosition position = m_Root.GetLineAt(m_iCursorLine, "");
  m_pCurrentNode = position.node;
  m_iCurrentComponent = position.component;
  m_CurrentPath = position.path;
  if (m_pCurrentNode) {
    m_pCurrentNode->active = true;
    if (m_pCurrentNode->IsLeaf()) static_cast<CLeaf*>(m_pCurrentNode)->currentComponent = position.component;
  }
}

void TuningControl::SelectParameter(const std::vector<std::string>& path, int component) {
  if (!path.empty()) {
    CBranch* branch = &m_Root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      branch = branch->FindBranch(path[i]);
      if (!branch) break;
      branch->SetOpen(true);
    }
    m_iCursorLine = m_Root.GetLineIndex(path, 0, component);
  }
  MoveCursor(0);
}
