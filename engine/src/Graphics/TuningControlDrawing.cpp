// Drawing the tuning editor into a text batch, with its background rectangles.
#include <cmath>

#include "Engine/Graphics/CachedText.h"
#include "Engine/Graphics/Font.h"
#include "Engine/Utils/TuningEditor.h"

namespace {

// Lays out a tree of tunable values as text rows around a cursor row and adds them to a
// CachedText, with rectangles behind the rows when backgrounds are enabled. TuningControl::Draw
// writes the header, then walks the tree from the root, handing each node its row number and
// depth. Rows are numbered over the whole open tree, and Visible and LineTop place them relative
// to the cursor row, so the tree scrolls while the cursor row stays put. A Line gathers the pieces
// of one row and keeps the running x that Background needs.
typedef TuningControl::CDrawSettings Settings;

// Casting a NaN or an out-of-range float to int is undefined, so NaN gives 0 and the rest is
// clamped. As a float, 2147483647 rounds up to 2^31, which is why the test is >=.
int Trunc(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

// The sum is capped at 1 per channel and an active colour becomes opaque; an inactive one keeps
// its own alpha.
D3DXCOLOR Active(const D3DXCOLOR& colour, const Settings& s, bool active) {
  if (!active) return colour;
  return D3DXCOLOR(std::fmin(colour.r + s.activeAddColour.r, 1.0f),
                   std::fmin(colour.g + s.activeAddColour.g, 1.0f),
                   std::fmin(colour.b + s.activeAddColour.b, 1.0f), 1.0f);
}

// Without a font the height is 0, which puts all rows at the same top.
float LineHeight(const CachedText& text, const Settings& s) {
  const Font* font = text.GetFont();
  return (font ? static_cast<float>(font->GetLineHeight()) : 0.0f) * s.fontScale;
}

// One editor line: pieces of text placed one after the other from the left edge.
struct Line {
  CachedText& text;
  const Settings& s;
  int left;
  int top;
  int x;

  Line(CachedText& text, const Settings& s, int left, int top)
      : text(text), s(s), left(left), top(top), x(left) {}

  void Put(const std::string& piece, const D3DXCOLOR& colour) {
    // AddText's result is the advance, so the next piece starts where this one ended.
    x +=
        text.AddText(piece, D3DXVECTOR2(static_cast<float>(x), static_cast<float>(top)), colour, s.fontScale);
  }

  // A background rectangle from the left edge to the current end of the line.
  void Background() {
    if (!s.enableBackground) return;
    const float height = LineHeight(text, s);
    Font::DrawRect(Trunc(left - s.backgroundDisplX), Trunc(top - s.backgroundDisplY),
                   Trunc(x + s.backgroundDisplX), Trunc(top + height + s.backgroundDisplY),
                   s.backgroundColour.r, s.backgroundColour.g, s.backgroundColour.b, s.backgroundColour.a);
  }
};

// The value of a parameter formatted by its type.
std::string FormatByType(int type, float value) {
  if (type == TuningControl::kTypeInt) return FormatString("%i", Trunc(value));
  return FormatString("%.10f", value);
}

// The step is a power of ten. An int with step 1, a minimum of 0 and no maximum gives "(10 [0 -
// ..])" when expanded and "(..)" otherwise.
std::string DetailText(const TuningControl::CValueInfo& info, bool expanded) {
  std::string text = "(";
  if (expanded) {
    text += FormatByType(info.type, std::pow(10.0f, static_cast<float>(info.step)));
    if (info.hasMin || info.hasMax) {
      text += " [";
      text += info.hasMin ? FormatByType(info.type, info.min) : std::string("..");
      text += " - ";
      text += info.hasMax ? FormatByType(info.type, info.max) : std::string("..");
      text += "]";
    }
  } else {
    text += "..";
  }
  return text + ")";
}

// With shownLines 5 and the cursor on row 10, rows 5 to 15 pass.
bool Visible(const Settings& s, int line, int cursorLine) {
  const long d = static_cast<long>(line) - cursorLine;
  return d <= s.shownLines && -d <= s.shownLines;
}

// The cursor row lands on posY. With posY 300, a height of 20 and the cursor on row 5, row 3
// starts at 260.
int LineTop(const CachedText& text, const Settings& s, int line, int cursorLine) {
  return Trunc(s.posY + static_cast<float>(line - cursorLine) * LineHeight(text, s));
}

int LineLeft(const Settings& s, int depth) {
  return Trunc(s.posX + static_cast<float>(s.tabShift) * static_cast<float>(depth));
}

}  // namespace

void TuningControl::CNode::Draw(CachedText& text, const CDrawSettings& s, int line, int depth,
                                const std::string& name, int cursorLine, bool showDetails) {
  // The casts are unchecked, so IsLeaf has to agree with the object's real class.
  if (IsLeaf())
    static_cast<CLeaf*>(this)->Draw(text, s, line, depth, name, cursorLine, showDetails);
  else
    static_cast<CBranch*>(this)->Draw(text, s, line, depth, name, cursorLine, showDetails);
}

void TuningControl::CBranch::Draw(CachedText& text, const CDrawSettings& s, int line, int depth,
                                  const std::string& name, int cursorLine, bool showDetails) {
  if (!IsShown()) return;
  const bool isOpen = IsOpen();
  if (Visible(s, line, cursorLine)) {
    Line out(text, s, LineLeft(s, depth), LineTop(text, s, line, cursorLine));
    out.Put((isOpen ? "- " : "+ ") + name, Active(s.branchColour, s, active));
    out.Background();
  }
  if (!isOpen) return;
  // Row numbers advance even for rows that are not visible. For a branch on row 4 whose first
  // child reports 3 lines, the children start at rows 5 and 8. GetLineCount must therefore match
  // the rows a node's Draw uses, or later rows overlap or leave gaps.
  int next = line + 1;
  for (auto& child : children) {
    child.second.Draw(text, s, next, depth + 1, child.first, cursorLine, showDetails);
    next += child.second.GetLineCount();
  }
  for (auto& leaf : leaves) {
    leaf.second.Draw(text, s, next, depth + 1, leaf.first, cursorLine, showDetails);
    next += leaf.second.GetLineCount();
  }
}

void TuningControl::CLeaf::Draw(CachedText& text, const CDrawSettings& s, int line, int depth,
                                const std::string& name, int cursorLine, bool showDetails) {
  if (!IsShown()) return;
  const bool isVector = description.isVector;
  if (Visible(s, line, cursorLine)) {
    // A vector's own row is component -1 and its elements count from 0; a scalar has just
    // component 0.
    const bool lineActive = active && currentComponent == (isVector ? -1 : 0);
    const D3DXCOLOR leafColour = Active(s.leafColour, s, lineActive);
    Line out(text, s, LineLeft(s, depth), LineTop(text, s, line, cursorLine));
    if (isVector) {
      out.Put((open ? "- " : "+ ") + name, leafColour);
      out.Background();
      out.Put(" ", leafColour);
    } else {
      out.Put(name, leafColour);
      out.Background();
      out.Put(" = ", leafColour);
      out.Put(GetValue(0).GetText(), Active(s.valueColour, s, lineActive));
      out.Put(" ", leafColour);
    }
    if (description.type != kTypeBool)
      out.Put(DetailText(description, showDetails && line == cursorLine),
              Active(s.detailColour, s, lineActive));
    // This second rectangle again starts at the left edge, so it spans the whole row, including
    // the name already backed above.
    out.Background();
  }
  if (!isVector || !open) return;
  for (std::size_t i = 0; i < GetValueCount(); ++i) {
    // The name row takes the first number, so component 0 is on line + 1.
    const int componentLine = line + 1 + static_cast<int>(i);
    if (!Visible(s, componentLine, cursorLine)) continue;
    const bool componentActive = active && currentComponent == static_cast<int>(i);
    const D3DXCOLOR leafColour = Active(s.leafColour, s, componentActive);
    Line out(text, s, LineLeft(s, depth + 1), LineTop(text, s, componentLine, cursorLine));
    out.Put(FormatString("[%i] = ", static_cast<int>(i)), leafColour);
    out.Put(GetValue(i).GetText(), Active(s.valueColour, s, componentActive));
    out.Background();
  }
}

void TuningControl::DrawHeader(CachedText& text, const CDrawSettings& s) {
  // The topmost visible row is shownLines above the cursor row, and the header sits two rows
  // higher, leaving one row empty between them.
  const int top = Trunc(s.posY + static_cast<float>(-2 - s.shownLines) * LineHeight(text, s));
  Line out(text, s, Trunc(s.posX), top);
  out.Put(m_CurrentPath, s.pathColour);
  if (!m_Filter.text.empty()) out.Put(" (" + m_Filter.text + ")", s.filterColour);
  out.Background();
}

void TuningControl::Draw(CachedText& text, const CDrawSettings& s) {
  DrawHeader(text, s);
  // The root is row 0, so m_iCursorLine has to count from there too.
  m_Root.Draw(text, s, 0, 0, " --------", m_iCursorLine, m_bShowDetails);
}
