/*
 * Holds a technique's passes, its effect variables and the record of which passes use them,
 * together with an id that follows the content. AddVariable fills the variables and their uses,
 * GetVariable creates a missing one on demand, and SetVariableComponent writes single floats into
 * those already in use. Parameter links carry tuning values to SetVariableComponent through a
 * lookup made when the value arrives. Copying clones the variables and takes a new id, while
 * moving carries the id along and gives the emptied source a new one.
 */
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/Technique.h>

// A plain int without a lock, so techniques must not be created, copied, moved or cleared on
// several threads at once. It is initialised before any constructor of a global runs, so global
// techniques can use it.
int g_NextTechniqueId = 0;

Technique::Technique() : m_iId(g_NextTechniqueId++) {}

// Takes two ids, one in the default constructor and one in the assignment: with the counter at 5
// the copy ends up with id 6. Gaps in the numbering are normal.
Technique::Technique(const Technique& other) : Technique() {
  *this = other;
}

Technique& Technique::operator=(const Technique& other) {
  if (this != &other) {
    m_Passes = other.m_Passes;
    m_strName = other.m_strName;
    m_strEffectName = other.m_strEffectName;
    m_VariableUses = other.m_VariableUses;
    m_Callback = other.m_Callback;
    m_Variables.clear();
    for (const auto& entry : other.m_Variables) {
      if (!entry.second.m_pVariable) continue;
      TechniqueVariable copy = entry.second;
      // Each variable is cloned, since sharing the pointer would let a value set on the copy
      // change the source too.
      copy.m_pVariable = std::make_shared<EffectVariable>(*entry.second.m_pVariable);
      m_Variables.emplace(entry.first, std::move(copy));
    }
    // The copied passes came from the source, so they are bound to the clones made above; this has
    // to follow the loop that fills m_Variables.
    for (Pass& pass : m_Passes) pass.BindVariables(m_Variables);
  }
  // Stands outside the self-assignment check, so even assigning a technique to itself gives it a
  // new id.
  m_iId = g_NextTechniqueId++;
  return *this;
}

// The variables move along with the passes and stay the same objects, so no rebinding is needed.
// The source takes a new id, which keeps the two from sharing one.
Technique::Technique(Technique&& other) noexcept
    : m_iId(other.m_iId),
      m_Passes(std::move(other.m_Passes)),
      m_Variables(std::move(other.m_Variables)),
      m_VariableUses(std::move(other.m_VariableUses)),
      m_strName(std::move(other.m_strName)),
      m_strEffectName(std::move(other.m_strEffectName)),
      m_Callback(std::move(other.m_Callback)) {
  other.m_iId = g_NextTechniqueId++;
}

Technique& Technique::operator=(Technique&& other) noexcept {
  if (this != &other) {
    m_iId = other.m_iId;
    m_Passes = std::move(other.m_Passes);
    m_Variables = std::move(other.m_Variables);
    m_VariableUses = std::move(other.m_VariableUses);
    m_strName = std::move(other.m_strName);
    m_strEffectName = std::move(other.m_strEffectName);
    m_Callback = std::move(other.m_Callback);
    other.m_iId = g_NextTechniqueId++;
  }
  return *this;
}

// The first call for a name fixes its four parameter names; later calls with that name leave them
// as they are and just record another pass.
void Technique::AddVariable(const std::string& name, int passIndex, const std::string& paramX,
                            const std::string& paramY, const std::string& paramZ, const std::string& paramW) {
  if (m_Variables.find(name) == m_Variables.end()) {
    TechniqueVariable v;
    v.m_pVariable = std::make_shared<EffectVariable>(name, m_strEffectName);
    v.m_Params[0] = paramX;
    v.m_Params[1] = paramY;
    v.m_Params[2] = paramZ;
    v.m_Params[3] = paramW;
    m_Variables.emplace(name, std::move(v));
  }
  m_VariableUses[name].insert(passIndex);
}

// Inserts the entry when the name is unknown, so the pointer returned is not null. The reference
// points into m_Variables and ends when the entry is erased, by Clear or by an assignment.
EffectVariablePtr& Technique::GetVariable(const std::string& name) {
  TechniqueVariable& v = m_Variables[name];
  if (!v.m_pVariable) v.m_pVariable = std::make_shared<EffectVariable>(name, m_strEffectName);
  return v.m_pVariable;
}

void Technique::SetEffectName(const char* name) {
  m_strEffectName = name ? name : "";
  for (auto& entry : m_Variables) {
    if (entry.second.m_pVariable) entry.second.m_pVariable->SetEffectName(m_strEffectName);
  }
}

void Technique::Clear() {
  m_strName.clear();
  m_Passes.clear();
  m_Variables.clear();
  m_VariableUses.clear();
  m_Callback = nullptr;
  m_iId = g_NextTechniqueId++;
}

void Technique::SetVariableComponent(const std::string& name, int component, float value) {
  if (component < 0 || component > 3) return;
  // Names without a recorded use are ignored here, because GetVariable below would create them.
  if (m_VariableUses.find(name) == m_VariableUses.end()) return;
  EffectVariablePtr& variable = GetVariable(name);
  D3DXVECTOR4 vector = variable->GetVector();
  (&vector.x)[component] = value;
  variable->SetVector(vector);
}

// Links one tuning parameter to each vector component that has a parameter name. With the names
// "Speed", "", "", "" there is a single link, prefix + "Speed", which writes x. The technique is
// looked up when a value arrives, so the link keeps working after the current technique is
// replaced.
void Technique::AddParameterLinks(TuningControl::CLinkGroup& links, const std::string& prefix,
                                  const std::function<Technique*()>& currentTechnique) const {
  if (!links.GetTuning()) return;
  for (const auto& entry : m_Variables) {
    if (!entry.second.m_pVariable) continue;
    for (int i = 0; i < 4; ++i) {
      const std::string& param = entry.second.m_Params[i];
      if (param.empty()) continue;
      const std::string name = entry.first;
      links.AddParameterLink(prefix + param, [currentTechnique, name, i](float value) {
        Technique* technique = currentTechnique ? currentTechnique() : nullptr;
        if (technique) technique->SetVariableComponent(name, i, value);
      });
    }
  }
}

// The link keeps the bare material pointer, so the material must outlive the links.
void Technique::AddParameterLinks(TuningControl::CLinkGroup& links, const std::string& prefix,
                                  Material* material) const {
  AddParameterLinks(links, prefix,
                    [material]() { return material ? material->GetCurrentTechnique() : nullptr; });
}

bool Technique::RequiresStream(VertexStream stream) const {
  for (const Pass& pass : m_Passes) {
    if (pass.RequiresStream(stream)) return true;
  }
  return false;
}
