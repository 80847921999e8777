// Registration of the player with Windows Firewall as an allowed program.
#pragma once
#include <windows.h>
#include <memory>
#include <string>

// Results of AddApplicationRule.
const int kFirewallRuleAdded = -1;
const int kFirewallInitFailed = 1;     // COM, the firewall manager or the policy
const int kFirewallDisabled = 2;       // firewall of the current profile is off
const int kFirewallRuleFailed = 3;     // the rule could not be made, set or added
const int kFirewallNoRules = 4;        // the rule collection is not available

// The rule written for a program.
struct FirewallRule {
  std::wstring name;
  std::wstring description;  // empty
  std::wstring application;
  long profiles = 0x7FFFFFFF;  // all profiles
  long protocol = 256;         // any
  int action = 1;              // allow
  bool enabled = true;
};

// The firewall interfaces, one step per call, as the registration uses them.
class IFirewallBackend {
 public:
  virtual ~IFirewallBackend() = default;
  // COM, the older firewall manager, its local policy and current profile.
  virtual bool OpenManager() = 0;
  virtual bool IsFirewallEnabled() = 0;
  // The newer policy object and its rule collection.
  virtual bool OpenPolicy() = 0;
  virtual bool OpenRules() = 0;
  virtual bool HasRule(const std::wstring& name) = 0;
  virtual void RemoveRule(const std::wstring& name) = 0;
  // Creates the rule object, sets its properties in order, enables it and
  // adds it to the collection.
  virtual bool AddRule(const FirewallRule& rule) = 0;
  // Releases every interface and COM.
  virtual void Close() = 0;
};

// The real firewall (COM, multithreaded model for the calling thread).
std::unique_ptr<IFirewallBackend> MakeComFirewallBackend();

// Adds (or replaces, by name) an allow rule for `application`; returns one of
// the results above.
int AddApplicationRule(const std::wstring& rule_name, const std::wstring& application);
int AddApplicationRuleWith(IFirewallBackend* backend, const std::wstring& rule_name,
                           const std::wstring& application);

