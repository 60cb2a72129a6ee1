// Scene objects picked by regular expressions over their whole names: a live range over one scene's
// objects, and a list of geometry objects that match any mask of a text list and that a predicate accepts.
#pragma once

#include <Engine/Scene/Scene.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

class GeomObject;
class Object;

// Longest mask accepted.
const std::size_t kMaxNameMaskLength = 1024;

// The mask as an ECMAScript expression, case-sensitive; null (logged) when it is not a valid expression or
// longer than kMaxNameMaskLength, which then matches nothing.
std::shared_ptr<const std::regex> CompileNameMask(const std::string& mask);

// The objects of a scene's table whose whole name matches a mask and that are not null, in name order;
// the geometry form takes only OT_GEOM_OBJECT. It reads the table while it is walked.
class ObjectMaskRange {
 public:
  class iterator {
   public:
    typedef std::forward_iterator_tag iterator_category;
    typedef Object* value_type;
    typedef std::ptrdiff_t difference_type;
    typedef Object* const* pointer;
    typedef Object* reference;

    iterator(const ObjectMaskRange* range, Scene::ObjectTable::const_iterator at);
    Object* operator*() const { return m_At->second; }
    iterator& operator++();
    bool operator==(const iterator& other) const { return m_At == other.m_At; }
    bool operator!=(const iterator& other) const { return m_At != other.m_At; }

   private:
    void Skip();
    const ObjectMaskRange* m_pRange;
    Scene::ObjectTable::const_iterator m_At;
  };

  ObjectMaskRange(const Scene::ObjectTable* table, std::shared_ptr<const std::regex> mask,
                  bool geometryOnly = false);

  iterator begin() const;
  iterator end() const;
  // The same mask over geometry objects only.
  ObjectMaskRange Geometry() const { return ObjectMaskRange(m_pTable, m_pMask, true); }
  std::vector<Object*> ToVector() const;
  std::vector<GeomObject*> GeomObjects() const;
  bool Accepts(const Scene::ObjectTable::value_type& entry) const;

 private:
  const Scene::ObjectTable* m_pTable;
  std::shared_ptr<const std::regex> m_pMask;
  bool m_bGeometryOnly;
};

class CObjectList {
 public:
  typedef std::function<bool(GeomObject*)> Predicate;

  explicit CObjectList(Scene* scene) : m_pScene(scene) {}
  virtual ~CObjectList() {}

  // The masks become the lines of the list file (read through the storage chain, empty lines kept); with
  // a predicate the list is rebuilt.
  virtual void SetMasks(const std::string& listFile);
  // Stores the predicate and rebuilds the list.
  void SetPredicate(const Predicate& predicate);
  // Masks given directly, as SetMasks does with a file's lines.
  void SetMaskList(const std::vector<std::string>& masks);

  const std::unordered_set<GeomObject*>& GetMembers() const { return m_Members; }
  bool Contains(GeomObject* object) const { return m_Members.count(object) != 0; }

  Scene* m_pScene;
  Predicate m_Predicate;
  std::vector<std::string> m_Masks;
  std::unordered_set<GeomObject*> m_Members;

 private:
  // Adds what matches and what the predicate accepts; never removes a member.
  void Rebuild();
};
