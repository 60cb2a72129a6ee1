// Name masks over a scene's objects: compiling them, the live range of Scene::GetObjectsByMask and the
// object lists built from mask files.
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Object.h>
#include <Engine/Scene/ObjectList.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/SystemUtils.h>

#include <algorithm>

namespace {

// The product of every counted repetition ("{n}", "{n,}", "{n,m}" take their largest number): the library
// copies the repeated expression that many times, so nested counts multiply.
double RepetitionProduct(const std::string& mask) {
  // A double grows on long digit runs where an integer would overflow.
  double product = 1.0;
  for (size_t i = 0; i < mask.size(); ++i) {
    // An escaped character is skipped with its backslash, so "\{" does not open a count.
    if (mask[i] == '\\') {
      ++i;
      continue;
    }
    if (mask[i] != '{') continue;
    double largest = 0.0, number = 0.0;
    size_t j = i + 1;
    for (; j < mask.size() && mask[j] != '}'; ++j) {
      if (mask[j] >= '0' && mask[j] <= '9') {
        number = number * 10.0 + (mask[j] - '0');
      } else {
        largest = std::max(largest, number);
        number = 0.0;
      }
    }
    largest = std::max(largest, number);
    // A count of zero is taken as 1; otherwise it would cancel the counts around it.
    // "(a{2,5}){10}" gives 5 * 10 = 50.
    product *= std::max(largest, 1.0);
    i = j;
  }
  return product;
}

}  // namespace

// A mask that cannot be used is logged and yields null rather than an exception. ObjectMaskRange
// takes null as matching nothing, so callers need no check of their own.
std::shared_ptr<const std::regex> CompileNameMask(const std::string& mask) {
  // The library compiles and matches by recursion and expands counted repetitions in full, so a mask is
  // kept to a size no name list needs.
  if (mask.size() > kMaxNameMaskLength || RepetitionProduct(mask) > 4096.0) {
    CLog::Printf(&g_Log, "ERROR: name mask \"%.64s...\" is not a valid regular expression (too large)\n",
                 mask.c_str());
    return nullptr;
  }
  try {
    return std::make_shared<const std::regex>(mask, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    CLog::Printf(&g_Log, "ERROR: name mask \"%s\" is not a valid regular expression (%s)\n", mask.c_str(),
                 error.what());
    return nullptr;
  }
}

// Skipping at once means an iterator rests either on an accepted entry or at the end of the table.
ObjectMaskRange::iterator::iterator(const ObjectMaskRange* range, Scene::ObjectTable::const_iterator at)
    : m_pRange(range), m_At(at) {
  Skip();
}

ObjectMaskRange::iterator& ObjectMaskRange::iterator::operator++() {
  ++m_At;
  Skip();
  return *this;
}

void ObjectMaskRange::iterator::Skip() {
  while (m_At != m_pRange->m_pTable->end() && !m_pRange->Accepts(*m_At)) ++m_At;
}

// Keeps a pointer to the table, not a copy, and filters it during iteration. The table must
// outlive the range, and the range must outlive its iterators, which point back to it.
ObjectMaskRange::ObjectMaskRange(const Scene::ObjectTable* table, std::shared_ptr<const std::regex> mask,
                                 bool geometryOnly)
    : m_pTable(table), m_pMask(std::move(mask)), m_bGeometryOnly(geometryOnly) {}

ObjectMaskRange::iterator ObjectMaskRange::begin() const {
  // Without a mask the range begins at its end, so the table is not walked.
  return iterator(this, m_pMask ? m_pTable->begin() : m_pTable->end());
}

ObjectMaskRange::iterator ObjectMaskRange::end() const {
  return iterator(this, m_pTable->end());
}

bool ObjectMaskRange::Accepts(const Scene::ObjectTable::value_type& entry) const {
  // regex_match needs the whole name to fit: "tree" does not accept "tree01", while "tree.*" does.
  // Entries with a null object are left out.
  if (!m_pMask || !entry.second || !std::regex_match(entry.first, *m_pMask)) return false;
  return !m_bGeometryOnly || entry.second->GetType() == OT_GEOM_OBJECT;
}

// Takes a snapshot, which suits a caller that changes the table while it works through the
// objects.
std::vector<Object*> ObjectMaskRange::ToVector() const {
  std::vector<Object*> out;
  for (Object* object : *this) out.push_back(object);
  return out;
}

std::vector<GeomObject*> ObjectMaskRange::GeomObjects() const {
  std::vector<GeomObject*> out;
  // The static cast depends on Geometry() letting through only objects of type OT_GEOM_OBJECT.
  for (Object* object : Geometry()) out.push_back(static_cast<GeomObject*>(object));
  return out;
}

ObjectMaskRange Scene::GetObjectsByMask(const std::string& mask) {
  return ObjectMaskRange(&m_Objects, CompileNameMask(mask));
}

void CObjectList::SetMasks(const std::string& listFile) {
  std::vector<std::string> lines;
  LoadStringsFile(listFile.c_str(), &lines);
  SetMaskList(lines);
}

void CObjectList::SetMaskList(const std::vector<std::string>& masks) {
  m_Masks = masks;
  // Rebuild admits nothing without a predicate, so masks set earlier wait for SetPredicate.
  if (m_Predicate) Rebuild();
}

void CObjectList::SetPredicate(const Predicate& predicate) {
  m_Predicate = predicate;
  Rebuild();
}

// Only adds: objects already in m_Members stay there when the masks or the predicate change.
void CObjectList::Rebuild() {
  if (!m_pScene) return;
  for (const std::string& mask : m_Masks) {
    ObjectMaskRange range = m_pScene->GetObjectsByMask(mask).Geometry();
    for (Object* object : range) {
      GeomObject* geom = static_cast<GeomObject*>(object);
      // An object accepted under one mask is not put to the predicate again when a later mask also
      // matches it.
      if (m_Members.count(geom)) continue;
      if (m_Predicate && m_Predicate(geom)) m_Members.insert(geom);
    }
  }
}
