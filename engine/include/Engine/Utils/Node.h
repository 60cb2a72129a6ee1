// The registry settings tree: keys are branches, values are typed settings written as text.
#pragma once

#include <windows.h>

#include <exception>
#include <map>
#include <string>

class Node {
 public:
  enum ValueType { VT_NODE = 0, VT_FLOAT = 1, VT_INT = 2, VT_STRING = 3, VT_NONE = 4 };

  // Thrown by GetValue when a path continues below a component that is not a subtree.
  class KeyNotFound : public std::exception {
   public:
    explicit KeyNotFound(const std::string& path) : m_strWhat("Key not found: " + path) {}
    const char* what() const noexcept override { return m_strWhat.c_str(); }

   private:
    std::string m_strWhat;
  };

  struct Value {
    Value() : m_pNode(nullptr), m_fValue(0.0f), m_iValue(0), m_iType(VT_NONE) {}
    Value(int value) : m_pNode(nullptr), m_fValue(0.0f), m_iValue(value), m_iType(VT_INT) {}
    Value(const std::string& text)
        : m_pNode(nullptr), m_fValue(0.0f), m_iValue(0), m_strValue(text), m_iType(VT_STRING) {}
    Value(const char* text) : Value(std::string(text ? text : "")) {}
    // Takes ownership of the subtree.
    explicit Value(Node* subtree) : m_pNode(subtree), m_fValue(0.0f), m_iValue(0), m_iType(VT_NODE) {}
    static Value Float(float value) {
      Value v;
      v.m_fValue = value;
      v.m_iType = VT_FLOAT;
      return v;
    }
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value other) noexcept;
    ~Value();

    std::string GetString() const { return m_iType == VT_STRING ? m_strValue : std::string(); }
    // The integer of an int value; 0 for every other type (unset included).
    int GetInt() const { return m_iType == VT_INT ? m_iValue : 0; }

    Node* m_pNode;
    float m_fValue;
    int m_iValue;
    std::string m_strValue;
    int m_iType;
  };

  Node();
  Node(const Node& other) = default;
  Node& operator=(const Node& other) = default;
  ~Node();

  // Reads the key recursively over the present values; false when it cannot be opened or queried.
  bool Load(HKEY root, const std::string& subKey);

  // The value at a slash-separated path; missing components are made (the last one unset).
  Value& GetValue(const std::string& path);
  // The value at path unless it is unset, else the value at fallback.
  Value& GetValueOr(const std::string& path, const std::string& fallback);
  // True when every component exists and the last one has the type; nothing is made.
  bool HasValue(const std::string& path, int type) const;

  // Parses registry data "1: %f", "2: %i" or "3: text" (up to the first tab); false for other data.
  static bool ParseValueData(const char* data, Value* out);

  const std::map<std::string, Value>& GetValues() const { return m_Values; }
  bool Uses64BitView() const { return m_b64BitView; }

 private:
  std::map<std::string, Value> m_Values;
  bool m_b64BitView;
};
