// The tuning tree: every tunable number of the player, addressed by dotted names ("Raven.MaxSpeed"),
// stored as 32-bit floats that readers reach through pointers they keep for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

class CachedText;

class TuningControl {
 public:
  class CNode;
  class CBranch;
  class CLeaf;
  class CValue;
  class CChangeHandler;
  class CLinkGroup;
  class CVisibleFilter;
  struct CDrawSettings;  // TuningEditor.h

  // Identifies one registered parameter link; 0 is no link.
  typedef std::uint64_t LinkId;

  // Description of a parameter; also the loader's candidate while a line is parsed.
  struct CLabel {
    std::string name;
    float value = 0.0f;
  };

  enum { kTypeFloat = 0, kTypeInt = 1, kTypeBool = 2 };
  static constexpr int kNoPrecision = -5;

  struct CValueInfo {
    int step = 0;                  // the editor step is 10^step
    int precision = kNoPrecision;  // labels match within half of 10^precision
    float max = 0.0f;
    bool hasMax = false;
    float min = 0.0f;
    bool hasMin = false;
    std::vector<CLabel> labels;
    int type = kTypeFloat;
    bool isVector = false;
    bool hidden = false;
  };

  // One component of a parameter. Components are allocated one by one and never move.
  class CValue {
   public:
    float reference = 0.0f;  // the value as loaded
    float current = 0.0f;    // the live value; readers keep its address
    bool used = false;
    const CValueInfo* description = nullptr;
    bool labelShown = false;
    bool labelsAllowed = true;
    std::string editText;

    // current = x, clamped to the range, normalised to 0/1 for bool.
    void SetValue(float x);
    // Index of the first label within half of 10^precision of current; -1 when none.
    int FindLabel() const;
    // The text the editor shows for this component.
    std::string GetText() const;
    // Applies the longest leading number of editText, clears it; true when the whole text was a number.
    bool CommitText();
  };

  // Editor position of one line: node, component offset (-1 for a branch or a vector's own line), path.
  struct CNodePosition {
    CNode* node = nullptr;
    int component = 0;
    std::string path;
  };

  class CNode {
   public:
    virtual ~CNode() = default;
    virtual int IsLeaf() const = 0;
    virtual void SetOpen(bool open) { this->open = open; }
    virtual bool IsOpen() const { return open; }
    virtual int GetLineCount() const = 0;
    virtual CNodePosition GetLineAt(int line, const std::string& path) = 0;
    virtual bool IsHidden() const = 0;
    virtual bool IsShown() const = 0;
    virtual void Hide() = 0;
    virtual void SetFilterVisible(bool visible) = 0;
    // Save lines of the node and everything below it (TuningControlSave.cpp).
    virtual void WriteValues(std::FILE* file, std::string path) = 0;
    virtual void WriteOpenState(std::FILE* file, std::string path) = 0;
    // Editor lines of the node and, when open, everything below it; needs the graphics library.
    void Draw(CachedText& text, const CDrawSettings& s, int line, int depth, const std::string& name,
              int cursorLine, bool showDetails);

    bool open = false;
    bool active = false;
  };

  class CLeaf : public CNode {
   public:
    CLeaf();
    CLeaf(const CLeaf&) = delete;
    CLeaf& operator=(const CLeaf&) = delete;

    int IsLeaf() const override { return 1; }
    int GetLineCount() const override;
    CNodePosition GetLineAt(int line, const std::string& path) override;
    bool IsHidden() const override { return description.hidden; }
    bool IsShown() const override { return !description.hidden && visibleByFilter; }
    void Hide() override { description.hidden = true; }
    void SetFilterVisible(bool visible) override { visibleByFilter = visible; }
    void WriteValues(std::FILE* file, std::string path) override;
    void WriteOpenState(std::FILE* file, std::string path) override;
    void Draw(CachedText& text, const CDrawSettings& s, int line, int depth, const std::string& name,
              int cursorLine, bool showDetails);

    // Copies the description and replaces the components by the given values. The first component's
    // object is kept, so a pointer to its value stays valid.
    void Assign(const CValueInfo& description, const std::vector<float>& values);
    // Steps the value (or the label) of a component by delta.
    void ChangeValue(int component, int delta);
    void AdjustStep(int delta);
    // Inserts a component of value 0 after the given one.
    void InsertValue(int afterComponent);
    // Removes a component when at least two remain. Removing the first moves the second's content into
    // the first component's object, so the kept pointer reads the new first value.
    bool RemoveValue(int component);

    std::size_t GetValueCount() const { return values.size(); }
    CValue& GetValue(std::size_t i) { return *values[i]; }
    const CValue& GetValue(std::size_t i) const { return *values[i]; }

    bool visibleByFilter = true;
    CValueInfo description;
    int currentComponent = 0;

   private:
    void NormaliseStep();
    std::unique_ptr<CValue> MakeValue(float v) const;

    std::vector<std::unique_ptr<CValue>> values;  // at least one after Assign
  };

  class CBranch : public CNode {
   public:
    explicit CBranch(bool root = false) : root(root) {}
    CBranch(const CBranch&) = delete;
    CBranch& operator=(const CBranch&) = delete;

    int IsLeaf() const override { return 0; }
    void SetOpen(bool open) override;
    bool IsOpen() const override;
    int GetLineCount() const override;
    CNodePosition GetLineAt(int line, const std::string& path) override;
    bool IsHidden() const override;
    bool IsShown() const override;
    void Hide() override;
    void SetFilterVisible(bool visible) override;
    void WriteValues(std::FILE* file, std::string path) override;
    void WriteOpenState(std::FILE* file, std::string path) override;
    void Draw(CachedText& text, const CDrawSettings& s, int line, int depth, const std::string& name,
              int cursorLine, bool showDetails);
    // The editor filter below this branch, from words[first] on.
    void ApplyFilter(const std::vector<std::string>& words, std::size_t first);
    // Opens or closes every branch and leaf below (not this branch itself).
    void SetOpenAll(bool open);

    CBranch* FindBranch(const std::string& name);
    CLeaf* FindLeaf(const std::string& name);
    CLeaf* FindLeaf(const std::vector<std::string>& path);
    // Walks the path, appending missing branches and the leaf, then assigns description and values.
    CLeaf* AddLeaf(const std::vector<std::string>& path, const CValueInfo& description,
                   const std::vector<float>& values);
    // Line of a parameter (or branch) below this branch for the editor cursor; INT_MIN when hidden.
    int GetLineIndex(const std::vector<std::string>& path, std::size_t first, int component) const;
    // Any shown leaf below with |reference - current| > FLT_EPSILON.
    bool HasChanges() const;
    bool HasOpenedByFilterBelow() const;
    void ClearActive();
    void ClearOpenedByFilter();

    // Both lists keep the order of first appearance; elements never move.
    std::list<std::pair<std::string, CBranch>> children;
    std::list<std::pair<std::string, CLeaf>> leaves;
    bool root;
    bool openedByFilter = false;
  };

  // Receives every edit before the parameter links. Destroying a handler detaches it from its tree.
  class CChangeHandler {
   public:
    CChangeHandler() = default;
    CChangeHandler(const CChangeHandler&) = delete;
    CChangeHandler& operator=(const CChangeHandler&) = delete;
    virtual ~CChangeHandler();
    virtual void OnParameterChanged(const std::string& name, float value) = 0;

   private:
    friend class TuningControl;
    TuningControl* m_pTuning = nullptr;
  };

  class CLeafFinder {
   public:
    explicit CLeafFinder(CBranch* root) : m_pRoot(root) {}
    // Never null: missing branches and the leaf are created (value 0, default description).
    CLeaf* GetLeaf(const std::string& name);
    // Null when any part is missing; creates nothing.
    CLeaf* FindLeaf(const std::string& name);

   private:
    CBranch* m_pRoot;
    std::vector<std::string> m_Parts;
  };

  // Loader of control-file lines; the grammar's actions are its member functions.
  class CStructLoader {
   public:
    explicit CStructLoader(CBranch* root);
    ~CStructLoader();
    CStructLoader(const CStructLoader&) = delete;
    CStructLoader& operator=(const CStructLoader&) = delete;

    // Parses one line; true when a kind of line matched at its start. Empty lines and lines of
    // whitespace only are skipped and give true.
    bool ParseLine(const std::string& line);

    void ResetCandidate();
    void AddNamePart(const char* first, const char* last);
    void SetVectorFlag();
    void ClearNameParts();
    void AddValue(float v);
    void SetStep(float s);
    void SetMin(float v);
    void SetMax(float v);
    void SetPrecision(int n);
    void SetType(const char* first, const char* last);
    void SetLabelName(const char* first, const char* last);
    void AddLabel(float v);
    void SetHidden();
    void CommitParameter();
    void OpenBranch();
    void SelectParameter();

    const CValueInfo& GetCandidate() const { return candidate; }
    const std::vector<std::string>& GetSelectedPath() const { return selectedPath; }
    void ClearSelectedPath() { selectedPath.clear(); }

    // Longest dotted name a control text may use.
    static constexpr std::size_t kMaxNameParts = 64;

   private:
    struct CGrammar;
    bool NameTooDeep() const;

    CBranch* root;
    int mode = 2;
    CValueInfo candidate;
    std::vector<float> values;
    std::vector<std::string> nameParts;
    std::string labelName;
    std::vector<std::string> selectedPath;
    std::unique_ptr<CGrammar> grammar;
  };

  // The editor's name filter: words separated by ".", matched against upper-cased names.
  class CVisibleFilter {
   public:
    explicit CVisibleFilter(CBranch* root) : m_pRoot(root) {}
    // Rebuilds the words from the text, marks what they show and rebuilds the text from the words.
    void Apply();

    std::vector<std::string> words;
    std::string text;

   private:
    CBranch* m_pRoot;
  };

  // Reads a modifier key as GetKeyState does (negative while held).
  typedef short (*KeyStateReader)(int virtualKey);

  // Links owned by one object: removed when the group is destroyed (safe when the tree died first).
  class CLinkGroup {
   public:
    explicit CLinkGroup(TuningControl* tuning = nullptr);
    ~CLinkGroup();
    CLinkGroup(const CLinkGroup&) = delete;
    CLinkGroup& operator=(const CLinkGroup&) = delete;

    void SetTuning(TuningControl* tuning);
    TuningControl* GetTuning() const;
    LinkId Add(LinkId id);
    LinkId AddParameterLink(const std::string& name, std::function<void(float)> handler);
    LinkId AddParameterLink2(const std::string& name1, const std::string& name2,
                             std::function<void(float, float)> handler);
    LinkId AddParameterLink3(const std::string& name1, const std::string& name2, const std::string& name3,
                             std::function<void(float, float, float)> handler);
    LinkId AddParameterLink4(const std::string& name1, const std::string& name2, const std::string& name3,
                             const std::string& name4,
                             std::function<void(float, float, float, float)> handler);
    void RemoveAll();
    std::size_t GetCount() const { return m_Ids.size(); }

   private:
    TuningControl* m_pTuning = nullptr;
    std::weak_ptr<int> m_Alive;
    std::vector<LinkId> m_Ids;
  };

  TuningControl();
  virtual ~TuningControl();
  TuningControl(const TuningControl&) = delete;
  TuningControl& operator=(const TuningControl&) = delete;

  // Lookup and values.
  CLeaf* GetLeaf(const std::string& name);
  float* GetValuePtr(const std::string& name);
  float* GetOrAddValuePtr(const std::string& name, float defaultValue);
  bool HasParameter(const std::string& name) const;

  // Loading: the program's resource "CONTROLFILE" 108, or a text given directly.
  bool LoadControlFile();
  bool LoadControlText(const char* data, std::size_t size);

  // Links (each handler runs once at registration, then on every change of one of its names).
  LinkId AddParameterLink(const std::string& name, std::function<void(float)> handler);
  LinkId AddParameterLink2(const std::string& name1, const std::string& name2,
                           std::function<void(float, float)> handler);
  LinkId AddParameterLink3(const std::string& name1, const std::string& name2, const std::string& name3,
                           std::function<void(float, float, float)> handler);
  LinkId AddParameterLink4(const std::string& name1, const std::string& name2, const std::string& name3,
                           const std::string& name4, std::function<void(float, float, float, float)> handler);
  // Removes every entry of the link; its handler is never called again.
  void RemoveParameterLink(LinkId id);
  std::size_t GetLinkEntryCount() const;

  void OnValueChanged(const std::string& name, float value);
  void FireLinks(const std::string& name);
  void UpdateAllLinks();

  // Rename rules.
  bool AddRenameRule(const std::string& pattern, const std::string& format);
  std::string ApplyRenameRules(const std::string& name) const;

  void SetChangeHandler(CChangeHandler* handler);
  CChangeHandler* GetChangeHandler() const { return m_pChangeHandler; }

  // Editor cursor.
  void MoveCursor(int delta);
  void SelectParameter(const std::vector<std::string>& path, int component);
  int GetCursorLine() const { return m_iCursorLine; }
  CNode* GetCurrentNode() const { return m_pCurrentNode; }
  int GetCurrentComponent() const { return m_iCurrentComponent; }
  const std::string& GetCurrentPath() const { return m_CurrentPath; }
  bool GetShowDetails() const { return m_bShowDetails; }
  void SetShowDetails(bool show) { m_bShowDetails = show; }

  // Editor keys and drawing (TuningEditor.h).
  void ProcessKey(unsigned key);
  void ProcessKey(unsigned key, bool control, bool shift);
  void SetKeyStateReader(KeyStateReader reader) { m_pKeyStateReader = reader; }
  void DrawHeader(CachedText& text, const CDrawSettings& s);
  // The header, then the tree from the root.
  void Draw(CachedText& text, const CDrawSettings& s);
  CVisibleFilter& GetFilter() { return m_Filter; }
  const CVisibleFilter& GetFilter() const { return m_Filter; }

  // Writes the tree to fileName + ".tmp", rotates five backups and puts the new file in place. False, with
  // a log line, when the save failed; the previous file then stays where it was.
  bool Save(std::string fileName);

  CBranch& GetRoot() { return m_Root; }
  const CBranch& GetRoot() const { return m_Root; }
  CStructLoader& GetLoader() { return *m_pLoader; }

  // Splits at every "." with empty parts kept.
  static std::vector<std::string> SplitName(const std::string& name);

 private:
  struct CLink {
    std::vector<std::string> names;
    std::function<void(float)> handler1;
    std::function<void(float, float)> handler2;
    std::function<void(float, float, float)> handler3;
    std::function<void(float, float, float, float)> handler4;
    bool removed = false;
  };
  struct CLinkEntry {
    LinkId id;
    std::shared_ptr<CLink> link;
  };
  typedef std::multimap<std::string, CLinkEntry> LinkTable;
  struct CRenameRule {
    std::regex pattern;
    std::string format;
  };

  LinkId StoreLink(const std::shared_ptr<CLink>& link);
  void RemoveLinkIds(const std::vector<LinkId>& ids);
  void CallLink(CLink& link, const std::string& name, bool useValue, float value);
  void CallLinksOf(const std::string& name, bool useValue, float value);
  float ReadValue(const std::string& name) { return *GetValuePtr(name); }

  std::unique_ptr<CStructLoader> m_pLoader;
  std::unique_ptr<CLeafFinder> m_pFinder;
  CBranch m_Root;
  CVisibleFilter m_Filter{&m_Root};
  KeyStateReader m_pKeyStateReader = nullptr;
  CChangeHandler* m_pChangeHandler = nullptr;

  CNode* m_pCurrentNode = nullptr;
  int m_iCurrentComponent = 0;
  std::string m_CurrentPath;
  int m_iCursorLine = 0;
  bool m_bShowDetails = true;

  LinkTable m_Links[4];  // by number of names - 1
  std::vector<CRenameRule> m_RenameRules;
  LinkId m_NextLinkId = 1;
  std::shared_ptr<int> m_Alive;
};
