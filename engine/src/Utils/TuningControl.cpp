// The tuning tree: nodes, values, lookups and the loader's actions.
#include "Engine/Utils/TuningControl.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cfloat>
#include <climits>
#include <cmath>

#include "ControlFileGrammar.h"
#include "Engine/Utils/Log.h"

namespace {

// Keeps named float parameters in a tree of branches and leaves, where a dotted name leads to a
// leaf and its components. Lookups split the name, walk the tree, create a missing leaf and hand
// out the address of its first component, which component edits and reloads therefore keep in
// place. Edits go through CValue::SetValue, which applies the limits in the leaf's description.
// Loading runs line by line: the loader gathers one parameter as a candidate, commits it to the
// tree and resets itself, and the cursor is placed at the end.
const float kBoolEpsilon = 1e-10f;
const int kMaxStepExponent = 38;  // 10^step stays a finite, non-zero float

// Casting a float outside the int range is undefined, so both ends are cut first. The literal
// 2147483647.0f rounds to 2147483648; the next float below it, 2147483520, still fits.
int TruncToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

float PowerOfTen(int exponent) {
  return std::pow(10.0f, static_cast<float>(exponent));
}

// Values stay finite: a sum past the float range stops at its end, and a non-number changes nothing.
float Saturate(float x, float previous) {
  if (std::isnan(x)) return previous;
  if (x > FLT_MAX) return FLT_MAX;
  if (x < -FLT_MAX) return -FLT_MAX;
  return x;
}

int ClampStep(int step) {
  if (step > kMaxStepExponent) return kMaxStepExponent;
  if (step < -kMaxStepExponent) return -kMaxStepExponent;
  return step;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// CValue

void TuningControl::CValue::SetValue(float x) {
  // The current value can be written from outside through GetValuePtr, so it may itself be
  // non-finite; the fallback is then 0.
  current = Saturate(x, std::isfinite(current) ? current : 0.0f);
  if (!description) return;
  if (description->hasMin && current < description->min) current = description->min;
  if (description->hasMax && current > description->max) current = description->max;
  // The magnitude counts, so a step down from 0 reaches -1 and is stored as 1.
  if (description->type == kTypeBool) current = std::fabs(current) > kBoolEpsilon ? 1.0f : 0.0f;
}

int TuningControl::CValue::FindLabel() const {
  if (!description) return -1;
  // Half a unit of the precision, an exponent of ten: with -2 the tolerance is 0.005, so 1.004
  // matches a label at 1 and 1.006 does not. The first match wins.
  const float tolerance = 0.5f * PowerOfTen(description->precision);
  for (std::size_t i = 0; i < description->labels.size(); ++i)
    if (std::fabs(description->labels[i].value - current) < tolerance) return static_cast<int>(i);
  return -1;
}

std::string TuningControl::CValue::GetText() const {
  if (!editText.empty()) return editText;
  if (labelShown) {
    const int label = FindLabel();
    return label >= 0 ? description->labels[label].name : std::string("--Undefined--");
  }
  const int type = description ? description->type : kTypeFloat;
  switch (type) {
    case kTypeFloat:
      return FormatString("%.10f", current);
    case kTypeInt:
      return FormatString("%i", TruncToInt(current));
    case kTypeBool:
      return std::fabs(current) <= kBoolEpsilon ? "false" : "true";
    default:
      CLog::Printf(&g_Log, "Error in %s, line %u\n", "src\\Utils\\TuningControl", 501u);
      return std::string();
  }
}

bool TuningControl::CValue::CommitText() {
  if (editText.empty()) return false;
  float value = 0.0f;
  bool whole = false;
  // The value is set whenever the parser finds a leading number, even if it does not report the
  // text as whole. The typed text is dropped in either case.
  if (controlfile::ParseLeadingNumber(editText, &value, &whole)) SetValue(value);
  editText.clear();
  return whole;
}

// ---------------------------------------------------------------------------------------------------------
// CLeaf

TuningControl::CLeaf::CLeaf() = default;

// The value points at this leaf's own description, so the leaf must keep its address while its
// values live. The number is stored without the limits of SetValue, and reference equals current,
// so it counts as unchanged.
std::unique_ptr<TuningControl::CValue> TuningControl::CLeaf::MakeValue(float v) const {
  std::unique_ptr<CValue> value(new CValue);
  value->description = &description;
  value->reference = v;
  value->current = v;
  value->labelShown = value->FindLabel() >= 0;
  return value;
}

void TuningControl::CLeaf::NormaliseStep() {
  description.step = ClampStep(description.step);
  // An int parameter moves by 10^0 = 1 or more, a bool by exactly 1; a negative exponent would
  // give them fractions.
  if (description.type == kTypeInt) {
    if (description.step < 0) description.step = 0;
    if (description.precision < 0) description.precision = 0;
  } else if (description.type == kTypeBool) {
    description.step = 0;
    description.precision = 0;
  }
}

void TuningControl::CLeaf::Assign(const CValueInfo& info, const std::vector<float>& newValues) {
  // Must come before the values are made, because MakeValue compares them with the labels of the
  // new description.
  description = info;
  NormaliseStep();
  // An empty list becomes a single 0, so that GetValue(0) in the lookups has a component to
  // return.
  const std::vector<float> list = newValues.empty() ? std::vector<float>(1, 0.0f) : newValues;
  // The first component keeps its object: readers may hold its address.
  std::unique_ptr<CValue> first = values.empty() ? MakeValue(list[0]) : std::move(values[0]);
  *first = *MakeValue(list[0]);
  values.clear();
  values.push_back(std::move(first));
  for (std::size_t i = 1; i < list.size(); ++i) values.push_back(MakeValue(list[i]));
}

void TuningControl::CLeaf::ChangeValue(int component, int delta) {
  if (component < 0 || static_cast<std::size_t>(component) >= values.size()) return;
  CValue& value = *values[component];
  const std::vector<CLabel>& labels = description.labels;
  if (value.labelShown && !labels.empty()) {
    const long n = static_cast<long>(labels.size());
    // Steps through the labels in a ring: with 3 labels, index 0 and delta -1 give -1, and adding
    // 3 selects index 2. A value on no label starts from -1, so +1 selects the first.
    long index = (static_cast<long>(value.FindLabel()) + delta) % n;
    if (index < 0) index += n;
    value.SetValue(labels[index].value);
  } else {
    // In double, so that a large step times a large delta saturates instead of passing infinity.
    const double sum = static_cast<double>(value.current) +
                       static_cast<double>(PowerOfTen(description.step)) * static_cast<double>(delta);
    // Cut before the cast, because a double beyond the float range has no defined conversion.
    // SetValue then applies the parameter's limits.
    value.SetValue(sum > FLT_MAX ? FLT_MAX : sum < -FLT_MAX ? -FLT_MAX : static_cast<float>(sum));
  }
}

void TuningControl::CLeaf::AdjustStep(int delta) {
  const long step = static_cast<long>(description.step) + delta;
  description.step = step > kMaxStepExponent    ? kMaxStepExponent
                     : step < -kMaxStepExponent ? -kMaxStepExponent
                                                : static_cast<int>(step);
  NormaliseStep();
}

void TuningControl::CLeaf::InsertValue(int afterComponent) {
  if (values.empty()) {
    values.push_back(MakeValue(0.0f));
    return;
  }
  std::unique_ptr<CValue> value = MakeValue(0.0f);
  value->labelsAllowed = true;
  if (afterComponent < 0) {
    // A new first component: it takes over the first object, the old first moves behind it. Whether the
    // parameter is asked for belongs to the parameter, so the mark stays on the first object.
    values.insert(values.begin() + 1, std::move(value));
    // Swaps contents, not pointers: [5] became [5, 0] by the insert and becomes [0, 5] here, while
    // the first object keeps its address.
    std::swap(*values[0], *values[1]);
    std::swap(values[0]->used, values[1]->used);
    return;
  }
  const std::size_t at = std::min(values.size(), static_cast<std::size_t>(afterComponent) + 1);
  values.insert(values.begin() + at, std::move(value));
}

bool TuningControl::CLeaf::RemoveValue(int component) {
  // The last remaining component is not removed, so a leaf with values keeps at least one.
  if (values.size() < 2 || component < 0 || static_cast<std::size_t>(component) >= values.size())
    return false;
  if (component == 0) {
    const bool used = values[0]->used;
    *values[0] = std::move(*values[1]);
    // The second component brought its own mark along, so the parameter's mark is put back.
    // Removing component 0 of [3, 7, 9] leaves 7 in the first object and 9 behind it.
    values[0]->used = used;
    values.erase(values.begin() + 1);
  } else {
    values.erase(values.begin() + component);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// CBranch

void TuningControl::CBranch::SetOpen(bool isOpen) {
  open = isOpen;
  // Without this, SetOpen(false) would not close a branch the filter had opened, here or further
  // down, since IsOpen looks at those marks too.
  ClearOpenedByFilter();
}

bool TuningControl::CBranch::IsOpen() const {
  // A branch opened by the filter can be reached only through open ancestors, so a mark anywhere
  // below counts as open here.
  return open || openedByFilter || HasOpenedByFilterBelow();
}

bool TuningControl::CBranch::HasOpenedByFilterBelow() const {
  for (const auto& child : children)
    if (child.second.openedByFilter || child.second.HasOpenedByFilterBelow()) return true;
  return false;
}

void TuningControl::CBranch::ClearOpenedByFilter() {
  openedByFilter = false;
  for (auto& child : children) child.second.ClearOpenedByFilter();
}

void TuningControl::CBranch::ClearActive() {
  active = false;
  for (auto& child : children) child.second.ClearActive();
  for (auto& leaf : leaves) leaf.second.active = false;
}

bool TuningControl::CBranch::IsHidden() const {
  for (const auto& child : children)
    if (!child.second.IsHidden()) return false;
  for (const auto& leaf : leaves)
    if (!leaf.second.IsHidden()) return false;
  // Reached with no content or with hidden content alone, so an empty branch counts as hidden.
  return true;
}

bool TuningControl::CBranch::IsShown() const {
  // The root keeps its line even when nothing below it is shown; other branches need a shown leaf
  // somewhere below.
  if (root) return true;
  for (const auto& child : children)
    if (child.second.IsShown()) return true;
  for (const auto& leaf : leaves)
    if (leaf.second.IsShown()) return true;
  return false;
}

void TuningControl::CBranch::Hide() {
  for (auto& child : children) child.second.Hide();
  for (auto& leaf : leaves) leaf.second.Hide();
}

void TuningControl::CBranch::SetFilterVisible(bool visible) {
  for (auto& child : children) child.second.SetFilterVisible(visible);
  for (auto& leaf : leaves) leaf.second.SetFilterVisible(visible);
}

TuningControl::CBranch* TuningControl::CBranch::FindBranch(const std::string& name) {
  for (auto& child : children)
    if (child.first == name) return &child.second;
  return nullptr;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(const std::string& name) {
  for (auto& leaf : leaves)
    if (leaf.first == name) return &leaf.second;
  return nullptr;
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(const std::vector<std::string>& path) {
  if (path.empty()) return nullptr;
  CBranch* branch = this;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    branch = branch->FindBranch(path[i]);
    if (!branch) return nullptr;
  }
  return branch->FindLeaf(path.back());
}

// Creates missing branches on the way. An existing leaf is kept and gets its description and
// values replaced through Assign, so pointers to it stay valid.
TuningControl::CLeaf* TuningControl::CBranch::AddLeaf(const std::vector<std::string>& path,
                                                      const CValueInfo& description,
                                                      const std::vector<float>& values) {
  if (path.empty()) return nullptr;
  CBranch* branch = this;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    CBranch* next = branch->FindBranch(path[i]);
    if (!next) {
      branch->children.emplace_back(std::piecewise_construct, std::forward_as_tuple(path[i]),
                                    std::forward_as_tuple(false));
      next = &branch->children.back().second;
    }
    branch = next;
  }
  CLeaf* leaf = branch->FindLeaf(path.back());
  if (!leaf) {
    // Built in place, because a leaf's values point at its description and a copy would leave them
    // with the old address.
    branch->leaves.emplace_back(std::piecewise_construct, std::forward_as_tuple(path.back()),
                                std::forward_as_tuple());
    leaf = &branch->leaves.back().second;
  }
  leaf->Assign(description, values);
  return leaf;
}

bool TuningControl::CBranch::HasChanges() const {
  for (const auto& child : children)
    if (child.second.HasChanges()) return true;
  for (const auto& entry : leaves) {
    // Every leaf counts, also those the editor's filter hides: an edit made before filtering is saved.
    const CLeaf& leaf = entry.second;
    for (std::size_t i = 0; i < leaf.GetValueCount(); ++i) {
      const CValue& value = leaf.GetValue(i);
      // An absolute tolerance of about 1.19e-7; smaller differences do not count as a change.
      if (std::fabs(value.reference - value.current) > FLT_EPSILON) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// CLeafFinder and the lookups

std::vector<std::string> TuningControl::SplitName(const std::string& name) {
  std::vector<std::string> parts;
  // Adjacent dots give empty parts, and an empty name gives one empty part. The result thus has at
  // least one element, which back() in HasParameter needs.
  boost::algorithm::split(parts, name, boost::algorithm::is_any_of("."));
  return parts;
}

TuningControl::CLeaf* TuningControl::CLeafFinder::GetLeaf(const std::string& name) {
  CLeaf* leaf = FindLeaf(name);
  if (leaf) return leaf;
  // FindLeaf has just left the split name in m_Parts, so it must run before this call.
  return m_pRoot->AddLeaf(m_Parts, CValueInfo(), std::vector<float>(1, 0.0f));
}

TuningControl::CLeaf* TuningControl::CLeafFinder::FindLeaf(const std::string& name) {
  m_Parts = SplitName(name);
  return m_pRoot->FindLeaf(m_Parts);
}

// m_Alive lives as long as the tree; link groups hold weak references to it and so notice when the
// tree is gone.
TuningControl::TuningControl()
    : m_pLoader(new CStructLoader(&m_Root)),
      m_pFinder(new CLeafFinder(&m_Root)),
      m_Root(true),
      m_Alive(std::make_shared<int>(0)) {}

TuningControl::~TuningControl() {
  // Clears the handler's way back, or its destructor would call into the destroyed tree.
  if (m_pChangeHandler) m_pChangeHandler->m_pTuning = nullptr;
  m_pChangeHandler = nullptr;
}

TuningControl::CLeaf* TuningControl::GetLeaf(const std::string& name) {
  return m_pFinder->GetLeaf(name);
}

// More than a read: it creates a missing parameter with 0, unhides it and marks it used. Writes
// through the address bypass SetValue and OnValueChanged, so they apply no limits and call no
// links.
float* TuningControl::GetValuePtr(const std::string& name) {
  CLeaf* leaf = GetLeaf(name);
  leaf->description.hidden = false;
  CValue& first = leaf->GetValue(0);
  first.used = true;
  return &first.current;
}

float* TuningControl::GetOrAddValuePtr(const std::string& name, float defaultValue) {
  // Asked first, because GetLeaf would create the parameter and a missing one could no longer be
  // told from a stored 0.
  if (!HasParameter(name)) {
    CLeaf* leaf = GetLeaf(name);
    leaf->description.hidden = false;
    leaf->GetValue(0).used = true;
    // The reference stays 0, so a default of 1 shows up in HasChanges as an edit.
    leaf->GetValue(0).current = defaultValue;
  }
  return GetValuePtr(name);
}

// Walks the tree on its own, so that asking creates nothing and leaves the finder's m_Parts alone.
bool TuningControl::HasParameter(const std::string& name) const {
  const std::vector<std::string> parts = SplitName(name);
  const CBranch* branch = &m_Root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const CBranch* next = nullptr;
    for (const auto& child : branch->children)
      if (child.first == parts[i]) {
        next = &child.second;
        break;
      }
    if (!next) return false;
    branch = next;
  }
  for (const auto& leaf : branch->leaves)
    if (leaf.first == parts.back()) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// The loader's actions

void TuningControl::CStructLoader::ResetCandidate() {
  // Whatever stayed here would leak into the next parameter. The selected path is kept for the end
  // of the load.
  candidate = CValueInfo();
  values.clear();
  nameParts.clear();
}

void TuningControl::CStructLoader::AddNamePart(const char* first, const char* last) {
  nameParts.emplace_back(first, last);
}

void TuningControl::CStructLoader::SetVectorFlag() {
  candidate.isVector = true;
}

void TuningControl::CStructLoader::ClearNameParts() {
  nameParts.clear();
  candidate.isVector = false;
}

void TuningControl::CStructLoader::AddValue(float v) {
  // The vector flag must be set before a second value arrives. Without it the later value replaces
  // the earlier: 1 then 2 leaves 2.
  if (!values.empty() && !candidate.isVector) {
    CLog::Printf(&g_Log, "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
    values.clear();
  }
  values.push_back(v);
}

// Turns a step size into an exponent, cut toward zero: 0.05 has a log10 of about -1.3 and gives
// -1, a step of 0.1. Sizes under 1e-10, including zero and negatives, give 0, a step of 1.
void TuningControl::CStructLoader::SetStep(float s) {
  // Single precision, as the values are stored: log10f(0.1f) is -1, where the double logarithm of the
  // same float lies just above -1 and would truncate to 0.
  candidate.step = s < 1e-10f ? 0 : static_cast<int>(std::trunc(std::log10(s)));
}

void TuningControl::CStructLoader::SetMin(float v) {
  candidate.min = v;
  // The flag tells a limit of 0 from no limit.
  candidate.hasMin = true;
}

void TuningControl::CStructLoader::SetMax(float v) {
  candidate.max = v;
  candidate.hasMax = true;
}

void TuningControl::CStructLoader::SetPrecision(int n) {
  candidate.precision = n;
}

void TuningControl::CStructLoader::SetType(const char* first, const char* last) {
  const std::string word(first, last);
  if (word == "bool") {
    candidate.type = kTypeBool;
  } else if (word == "int") {
    candidate.type = kTypeInt;
  } else if (word == "float") {
    candidate.type = kTypeFloat;
  } else {
    CLog::Printf(&g_Log, "Ошибка файла настроек: неизвестный тип параметра: %s \n", word.c_str());
    candidate.type = kTypeFloat;
  }
}

void TuningControl::CStructLoader::SetLabelName(const char* first, const char* last) {
  // Waits here until AddLabel brings the value, so the name must come first.
  labelName.assign(first, last);
}

void TuningControl::CStructLoader::AddLabel(float v) {
  CLabel label;
  label.name = labelName;
  label.value = v;
  candidate.labels.push_back(label);
}

void TuningControl::CStructLoader::SetHidden() {
  candidate.hidden = true;
}

// Names from a control text are bounded, so that the tree's recursive walks stay shallow.
bool TuningControl::CStructLoader::NameTooDeep() const {
  if (nameParts.size() <= kMaxNameParts) return false;
  CLog::Printf(&g_Log, "Control file: a name of more than %u parts is ignored\n",
               static_cast<unsigned>(kMaxNameParts));
  return true;
}

void TuningControl::CStructLoader::CommitParameter() {
  if (NameTooDeep()) {
    // The whole candidate is dropped, so that its values and labels do not reach the next
    // parameter.
    ResetCandidate();
    return;
  }
  // A repeated name is reported but still applied: the later definition replaces the earlier one
  // through AddLeaf.
  if (root->FindLeaf(nameParts))
    CLog::Printf(&g_Log, "ошибка файла настроек: неуникальное имя параметра ...%s\n",
                 boost::algorithm::join(nameParts, ".").c_str());
  root->AddLeaf(nameParts, candidate, values);
  ResetCandidate();
}

void TuningControl::CStructLoader::OpenBranch() {
  if (NameTooDeep()) return;
  // With the vector flag the name means a leaf, otherwise a branch. Names not in the tree yet are
  // skipped, so their parameters must be committed before this.
  if (candidate.isVector) {
    if (CLeaf* leaf = root->FindLeaf(nameParts)) leaf->SetOpen(true);
    return;
  }
  CBranch* branch = root;
  for (const std::string& part : nameParts) {
    branch = branch->FindBranch(part);
    if (!branch) return;
  }
  branch->SetOpen(true);
}

void TuningControl::CStructLoader::SelectParameter() {
  // Held until LoadControlText has read the lines and moves the cursor there, as the parameter may
  // not exist yet.
  selectedPath = nameParts;
}

// ---------------------------------------------------------------------------------------------------------
// Loading a control text

bool TuningControl::LoadControlText(const char* data, std::size_t size) {
  m_pLoader->ClearSelectedPath();
  bool ok = true;
  std::size_t start = 0;
  unsigned lineNumber = 1;
  // A null text loads nothing and succeeds. start may equal size, so the empty piece after a final
  // newline is parsed as a line too.
  while (data && start <= size) {
    std::size_t end = start;
    while (end < size && data[end] != '\n') ++end;
    const std::string line(data + start, end - start);
    if (!m_pLoader->ParseLine(line)) {
      CLog::Printf(&g_Log, "Control file: line %u is no control line; the lines after it are not loaded\n",
                   lineNumber);
      ok = false;
      break;
    }
    if (end >= size) break;
    start = end + 1;
    ++lineNumber;
  }
  m_Root.SetOpen(true);
  SelectParameter(m_pLoader->GetSelectedPath(), -1);
  return ok;
}
