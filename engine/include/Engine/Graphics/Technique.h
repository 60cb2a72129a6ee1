// A technique of an effect: its passes and the named variables they share.
#pragma once

#include <Engine/Graphics/Pass.h>
#include <Engine/Utils/TuningControl.h>

#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class Material;

struct TechniqueVariable {
  EffectVariablePtr m_pVariable;
  std::string m_Params[4];  // tuning-parameter names of x, y, z, w; empty = no link
};

// Process-wide source of technique ids (post-increment).
extern int g_NextTechniqueId;

// A value type: a copy owns its own variables, so writing one copy's variable never changes another.
class Technique {
 public:
  typedef std::unordered_map<std::string, TechniqueVariable> VariableMap;
  typedef std::unordered_map<std::string, std::set<int>> VariableUseMap;
  // Called before each pass of the technique is applied, when set.
  typedef std::function<void(Technique*)> Callback;

  Technique();
  Technique(const Technique& other);
  Technique& operator=(const Technique& other);
  // Moving keeps the variables and the id; the emptied source takes a new id.
  Technique(Technique&& other) noexcept;
  Technique& operator=(Technique&& other) noexcept;

  void AddVariable(const std::string& name, int passIndex, const std::string& paramX,
                   const std::string& paramY, const std::string& paramZ, const std::string& paramW);
  // The variable of that name, created (untyped, without tuning names) when missing.
  EffectVariablePtr& GetVariable(const std::string& name);
  void SetEffectName(const char* name);
  std::string GetName() const { return m_strName; }
  void SetName(const std::string& name) { m_strName = name; }
  const std::string& GetEffectName() const { return m_strEffectName; }
  void Clear();

  // Links every named component of every variable to the tuning value prefix + name. The handler writes
  // the component into the variable of the technique that currentTechnique returns at that moment (so a
  // holder that re-selects its effect keeps its links); a null technique, or one that does not use the
  // variable, ignores the change. The links belong to the group.
  void AddParameterLinks(TuningControl::CLinkGroup& links, const std::string& prefix,
                         const std::function<Technique*()>& currentTechnique) const;
  // The same for a material's technique: each change goes to the material's current technique, which the
  // material chooses again first when it is dirty. The material must outlive the group.
  void AddParameterLinks(TuningControl::CLinkGroup& links, const std::string& prefix,
                         Material* material) const;
  // Replaces component i (0 = x ... 3 = w) of the named variable's vector, as a float4 write.
  void SetVariableComponent(const std::string& name, int component, float value);

  int GetId() const { return m_iId; }
  size_t GetPassCount() const { return m_Passes.size(); }
  bool RequiresStream(VertexStream stream) const;

  int m_iId;
  std::vector<Pass> m_Passes;
  VariableMap m_Variables;
  VariableUseMap m_VariableUses;
  std::string m_strName;
  std::string m_strEffectName;
  Callback m_Callback;
};
