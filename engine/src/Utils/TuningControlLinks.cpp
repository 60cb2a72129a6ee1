// Parameter links, the change handler and the rename rules of the tuning tree.
#include <algorithm>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/TuningControl.h"

// ---------------------------------------------------------------------------------------------------------
// Change handler

TuningControl::CChangeHandler::~CChangeHandler() {
  // Clears the pointers on both sides, so the tree does not call a destroyed handler.
  if (m_pTuning) m_pTuning->SetChangeHandler(nullptr);
}

// Keeps two pointers in step: the tree's handler points back at the tree. Null detaches, and
// setting the current handler again does nothing. Neither side deletes the other.
void TuningControl::SetChangeHandler(CChangeHandler* handler) {
  if (m_pChangeHandler == handler) return;
  if (m_pChangeHandler) m_pChangeHandler->m_pTuning = nullptr;
  m_pChangeHandler = nullptr;
  if (handler) {
    // A handler serves one tree at a time, so that its destructor can detach it.
    if (handler->m_pTuning) handler->m_pTuning->SetChangeHandler(nullptr);
    handler->m_pTuning = this;
    m_pChangeHandler = handler;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Links

TuningControl::LinkId TuningControl::StoreLink(const std::shared_ptr<CLink>& link) {
  const LinkId id = m_NextLinkId++;
  // One table per number of names: a two-name link goes into m_Links[1], once under each name. Its
  // entries share the id and the CLink, so removal by id finds both.
  LinkTable& table = m_Links[link->names.size() - 1];
  for (const std::string& name : link->names) table.emplace(name, CLinkEntry{id, link});
  return id;
}

void TuningControl::CallLink(CLink& link, const std::string& name, bool useValue, float value) {
  // Callers work on copies of the table entries, so a link removed by an earlier handler in the
  // same round still arrives here.
  if (link.removed) return;
  switch (link.names.size()) {
    case 1:
      // A one-name link gets the value the caller passed, if any; links on more names read every
      // value from the tree, in the order of their names.
      link.handler1(useValue && link.names[0] == name ? value : ReadValue(link.names[0]));
      break;
    case 2: {
      const float a = ReadValue(link.names[0]), b = ReadValue(link.names[1]);
      link.handler2(a, b);
      break;
    }
    case 3: {
      const float a = ReadValue(link.names[0]), b = ReadValue(link.names[1]), c = ReadValue(link.names[2]);
      link.handler3(a, b, c);
      break;
    }
    case 4: {
      const float a = ReadValue(link.names[0]), b = ReadValue(link.names[1]), c = ReadValue(link.names[2]),
                  d = ReadValue(link.names[3]);
      link.handler4(a, b, c, d);
      break;
    }
    default:
      break;
  }
}

// The tables are searched by number of names, so one-name links run before those on more names.
void TuningControl::CallLinksOf(const std::string& name, bool useValue, float value) {
  // Handlers may add or remove links while they run: call from a copy, skipping removed links.
  std::vector<std::shared_ptr<CLink>> links;
  for (const LinkTable& table : m_Links) {
    auto range = table.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) links.push_back(it->second.link);
  }
  for (const auto& link : links) CallLink(*link, name, useValue, value);
}

// Stores the link and calls the handler once with the current value, so that its owner starts in
// step. An empty std::function would throw when called, so it is refused with id 0.
TuningControl::LinkId TuningControl::AddParameterLink(const std::string& name,
                                                      std::function<void(float)> handler) {
  if (!handler) {
    CLog::Printf(&g_Log, "Tuning: empty handler of a parameter link on %s ignored\n", name.c_str());
    return 0;
  }
  std::shared_ptr<CLink> link = std::make_shared<CLink>();
  link->names = {name};
  link->handler1 = std::move(handler);
  const LinkId id = StoreLink(link);
  // The link is in the table by now, so a handler that changes links already sees it; the local
  // pointer keeps it alive during the call.
  CallLink(*link, name, false, 0.0f);
  return id;
}

TuningControl::LinkId TuningControl::AddParameterLink2(const std::string& name1, const std::string& name2,
                                                       std::function<void(float, float)> handler) {
  if (!handler) {
    CLog::Printf(&g_Log, "Tuning: empty handler of a parameter link on %s ignored\n", name1.c_str());
    return 0;
  }
  std::shared_ptr<CLink> link = std::make_shared<CLink>();
  // The order of the names is the order of the handler's arguments.
  link->names = {name1, name2};
  link->handler2 = std::move(handler);
  const LinkId id = StoreLink(link);
  CallLink(*link, name1, false, 0.0f);
  return id;
}

// A change reported for one of the three names runs the handler with all three values.
TuningControl::LinkId TuningControl::AddParameterLink3(const std::string& name1, const std::string& name2,
                                                       const std::string& name3,
                                                       std::function<void(float, float, float)> handler) {
  if (!handler) {
    CLog::Printf(&g_Log, "Tuning: empty handler of a parameter link on %s ignored\n", name1.c_str());
    return 0;
  }
  std::shared_ptr<CLink> link = std::make_shared<CLink>();
  link->names = {name1, name2, name3};
  link->handler3 = std::move(handler);
  const LinkId id = StoreLink(link);
  CallLink(*link, name1, false, 0.0f);
  return id;
}

TuningControl::LinkId TuningControl::AddParameterLink4(
    const std::string& name1, const std::string& name2, const std::string& name3, const std::string& name4,
    std::function<void(float, float, float, float)> handler) {
  if (!handler) {
    CLog::Printf(&g_Log, "Tuning: empty handler of a parameter link on %s ignored\n", name1.c_str());
    return 0;
  }
  std::shared_ptr<CLink> link = std::make_shared<CLink>();
  // A fifth name would need its own case in CallLink, whose default calls nothing.
  link->names = {name1, name2, name3, name4};
  link->handler4 = std::move(handler);
  const LinkId id = StoreLink(link);
  CallLink(*link, name1, false, 0.0f);
  return id;
}

// Removes many links in one pass over the tables instead of one search per id. Ids that are not
// found are ignored.
void TuningControl::RemoveLinkIds(const std::vector<LinkId>& ids) {
  if (ids.empty()) return;
  std::vector<LinkId> sorted(ids);
  std::sort(sorted.begin(), sorted.end());
  for (LinkTable& table : m_Links) {
    for (auto it = table.begin(); it != table.end();) {
      if (std::binary_search(sorted.begin(), sorted.end(), it->second.id)) {
        // Marks the link before its entry goes, for the copies held by a running CallLinksOf or
        // UpdateAllLinks.
        it->second.link->removed = true;
        it = table.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void TuningControl::RemoveParameterLink(LinkId id) {
  // 0 stands for no link, as returned for a refused handler.
  if (id != 0) RemoveLinkIds(std::vector<LinkId>(1, id));
}

std::size_t TuningControl::GetLinkEntryCount() const {
  std::size_t count = 0;
  // Counts entries, not links: one link on three names adds 3.
  for (const LinkTable& table : m_Links) count += table.size();
  return count;
}

void TuningControl::OnValueChanged(const std::string& name, float value) {
  // The change handler hears of the change before the links do.
  if (m_pChangeHandler) m_pChangeHandler->OnParameterChanged(name, value);
  CallLinksOf(name, true, value);
}

void TuningControl::FireLinks(const std::string& name) {
  // Unlike OnValueChanged, this leaves the change handler out and has the links read the tree.
  CallLinksOf(name, false, 0.0f);
}

void TuningControl::UpdateAllLinks() {
  // Copied before the first call, as handlers may add or remove links. A link on two names has two
  // entries and is called twice.
  std::vector<std::pair<std::string, std::shared_ptr<CLink>>> entries;
  for (const LinkTable& table : m_Links)
    for (const auto& entry : table) entries.emplace_back(entry.first, entry.second.link);
  for (const auto& entry : entries) CallLink(*entry.second, entry.first, false, 0.0f);
}

// ---------------------------------------------------------------------------------------------------------
// Link groups

TuningControl::CLinkGroup::CLinkGroup(TuningControl* tuning) {
  SetTuning(tuning);
}

TuningControl::CLinkGroup::~CLinkGroup() {
  // Ends the links with the group, so that their handlers do not run after their owner is gone.
  RemoveAll();
}

void TuningControl::CLinkGroup::SetTuning(TuningControl* tuning) {
  // Must run while m_pTuning is still the old tree, whose links these ids name.
  RemoveAll();
  m_pTuning = tuning;
  m_Alive = tuning ? std::weak_ptr<int>(tuning->m_Alive) : std::weak_ptr<int>();
}

TuningControl* TuningControl::CLinkGroup::GetTuning() const {
  // The weak reference expires with the tree, so a group may outlive it without using the stale
  // pointer.
  return m_Alive.expired() ? nullptr : m_pTuning;
}

TuningControl::LinkId TuningControl::CLinkGroup::Add(LinkId id) {
  // Recorded for RemoveAll; an id of 0 has no link behind it.
  if (id != 0) m_Ids.push_back(id);
  return id;
}

TuningControl::LinkId TuningControl::CLinkGroup::AddParameterLink(const std::string& name,
                                                                  std::function<void(float)> handler) {
  TuningControl* tuning = GetTuning();
  // Without a living tree the handler is dropped and the result is 0.
  return tuning ? Add(tuning->AddParameterLink(name, std::move(handler))) : 0;
}

TuningControl::LinkId TuningControl::CLinkGroup::AddParameterLink2(
    const std::string& name1, const std::string& name2, std::function<void(float, float)> handler) {
  TuningControl* tuning = GetTuning();
  return tuning ? Add(tuning->AddParameterLink2(name1, name2, std::move(handler))) : 0;
}

TuningControl::LinkId TuningControl::CLinkGroup::AddParameterLink3(
    const std::string& name1, const std::string& name2, const std::string& name3,
    std::function<void(float, float, float)> handler) {
  TuningControl* tuning = GetTuning();
  return tuning ? Add(tuning->AddParameterLink3(name1, name2, name3, std::move(handler))) : 0;
}

TuningControl::LinkId TuningControl::CLinkGroup::AddParameterLink4(
    const std::string& name1, const std::string& name2, const std::string& name3, const std::string& name4,
    std::function<void(float, float, float, float)> handler) {
  TuningControl* tuning = GetTuning();
  return tuning ? Add(tuning->AddParameterLink4(name1, name2, name3, name4, std::move(handler))) : 0;
}

void TuningControl::CLinkGroup::RemoveAll() {
  // If the tree is gone, its links went with it and the ids are simply forgotten.
  if (TuningControl* tuning = GetTuning()) tuning->RemoveLinkIds(m_Ids);
  m_Ids.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Rename rules

bool TuningControl::AddRenameRule(const std::string& pattern, const std::string& format) {
  CRenameRule rule;
  try {
    // A malformed pattern throws here, before anything has been changed.
    rule.pattern = std::regex(pattern);
  } catch (const std::regex_error&) {
    CLog::Printf(&g_Log, "Tuning: bad rename pattern \"%s\" ignored\n", pattern.c_str());
    return false;
  }
  rule.format = format;
  m_RenameRules.push_back(std::move(rule));

  // The table of one-name links; links on more names are not renamed.
  LinkTable& table = m_Links[0];
  std::vector<std::string> keys;
  // upper_bound jumps past equal keys, so each name is listed once.
  for (auto it = table.begin(); it != table.end(); it = table.upper_bound(it->first))
    keys.push_back(it->first);

  // Take every renamed key's links out first, then put them under their new names, so that a link moved
  // onto a key that is renamed itself is not moved twice.
  std::vector<std::pair<std::string, std::vector<CLinkEntry>>> moved;
  for (const std::string& key : keys) {
    // Earlier rules are tried too, and the first match decides. An empty result leaves the key as
    // it is.
    const std::string newName = ApplyRenameRules(key);
    if (newName.empty()) continue;
    std::vector<CLinkEntry> entries;
    auto range = table.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) entries.push_back(it->second);
    table.erase(range.first, range.second);
    // The old parameter stays in the tree, hidden; its value is not carried over to the new name.
    if (CLeaf* old = m_pFinder->FindLeaf(key)) old->Hide();
    moved.emplace_back(newName, std::move(entries));
  }
  std::vector<std::string> newNames;
  for (auto& item : moved) {
    for (CLinkEntry& entry : item.second) {
      // CallLink reads through the link's own names, so this name and the table key must change
      // together.
      entry.link->names[0] = item.first;
      table.emplace(item.first, entry);
    }
    // Two old names may turn into the same new one, whose links are then fired once.
    if (std::find(newNames.begin(), newNames.end(), item.first) == newNames.end())
      newNames.push_back(item.first);
  }
  for (const std::string& name : newNames) {
    GetValuePtr(name);  // creates a missing parameter with 0, shows it and marks it used
    FireLinks(name);
  }
  return true;
}

// The first rule whose pattern matches the whole name builds the new one. In the format, & stands
// for the whole match and a backslash with a digit for a group: pattern Old\.(.*) with format
// New.\1 turns Old.Speed into New.Speed.
std::string TuningControl::ApplyRenameRules(const std::string& name) const {
  for (const CRenameRule& rule : m_RenameRules) {
    std::smatch match;
    if (!std::regex_match(name, match, rule.pattern)) continue;
    std::string out;
    const std::string& format = rule.format;
    for (std::size_t i = 0; i < format.size(); ++i) {
      const char c = format[i];
      if (c == '&') {
        out += match[0].str();
      } else if (c == '\\' && i + 1 < format.size()) {
        const char next = format[++i];
        if (next >= '0' && next <= '9') {
          const std::size_t group = static_cast<std::size_t>(next - '0');
          // A group number the pattern does not have adds nothing.
          if (group < match.size()) out += match[group].str();
        } else {
          // Another escaped character stands for itself, so \& gives a plain &.
          out += next;
        }
      } else {
        out += c;
      }
    }
    return out;
  }
  return std::string();
}
