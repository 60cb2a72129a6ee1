// Per-object hook applied once per frame during the hierarchy update.
#pragma once

#include <string>

class Object;

// Not owned by the objects that hold it.
class ObjectModifier {
 public:
  virtual void Apply(Object* object) = 0;
  virtual std::string GetName() { return "Undefined"; }
  virtual ~ObjectModifier() {}
};
