/*
 * Drives the application-rule registration through FakeFirewall, an in-memory backend that logs
 * each step it is asked for. The tests use that log to check the order of calls, which failure
 * gives which result code, that Close runs once on every path, and that a rule of the same name is
 * replaced. The registration opens the manager, checks that the firewall is enabled, and opens the
 * policy and the rule collection. It then asks whether the rule exists, removes it if so, and adds
 * the new one. The last test runs the same steps against the real COM interfaces from
 * MakeComFirewallBackend.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

#include "app/global.h"
#include "system/firewall.h"

namespace {

// A firewall in memory that records what is asked of it.
class FakeFirewall : public IFirewallBackend {
 public:
  // Each setup step logs its name and answers with its flag, so one false flag stops the sequence
  // at that step.
  bool OpenManager() override { return step("manager", manager_ok); }
  bool IsFirewallEnabled() override { return step("enabled?", enabled); }
  bool OpenPolicy() override { return step("policy", policy_ok); }
  bool OpenRules() override { return step("rules", rules_ok); }
  // Names are compared exactly, and "has" is logged whatever the answer.
  bool HasRule(const std::wstring& name) override {
    calls.push_back("has");
    for (const FirewallRule& r : rules)
      if (r.name == name) return true;
    return false;
  }
  // Only the first rule of that name is erased. A missing name changes nothing but the log.
  void RemoveRule(const std::wstring& name) override {
    calls.push_back("remove");
    for (size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].name == name) {
        rules.erase(rules.begin() + i);
        return;
      }
    }
  }
  // The call is logged before add_ok is checked, so a refused add still shows in calls.
  bool AddRule(const FirewallRule& rule) override {
    calls.push_back("add");
    if (!add_ok) return false;
    rules.push_back(rule);
    return true;
  }
  // Counting calls lets the tests see that the backend is released exactly once.
  void Close() override { ++closed; }

  // With every flag true, a run ends with an added rule.
  bool manager_ok = true, enabled = true, policy_ok = true, rules_ok = true, add_ok = true;
  std::vector<FirewallRule> rules;
  std::vector<std::string> calls;
  int closed = 0;

 private:
  bool step(const char* name, bool ok) {
    calls.push_back(name);
    return ok;
  }
};

TEST(FirewallRule, ResultCodesAndStepsTaken) {
  struct Case {
    const char* what;
    bool manager_ok, enabled, policy_ok, rules_ok, add_ok;
    int result;
    std::vector<std::string> calls;
  } cases[] = {
      {"added", true, true, true, true, true, kFirewallRuleAdded,
       {"manager", "enabled?", "policy", "rules", "has", "add"}},
      {"no manager", false, true, true, true, true, kFirewallInitFailed, {"manager"}},
      {"firewall off", true, false, true, true, true, kFirewallDisabled, {"manager", "enabled?"}},
      {"no policy", true, true, false, true, true, kFirewallInitFailed, {"manager", "enabled?", "policy"}},
      {"no rules", true, true, true, false, true, kFirewallNoRules,
       {"manager", "enabled?", "policy", "rules"}},
      {"rule refused", true, true, true, true, false, kFirewallRuleFailed,
       {"manager", "enabled?", "policy", "rules", "has", "add"}},
  };
  // The expected calls show where each run stops. A missing manager and a missing policy both give
  // kFirewallInitFailed. A disabled firewall stops right after the check. A missing rule
  // collection gives kFirewallNoRules. A refused add comes after the existence check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFirewall fw;
    fw.manager_ok = c.manager_ok;
    fw.enabled = c.enabled;
    fw.policy_ok = c.policy_ok;
    fw.rules_ok = c.rules_ok;
    fw.add_ok = c.add_ok;
    EXPECT_EQ(AddApplicationRuleWith(&fw, L"Plovex.exe", L"C:\\P\\bin\\Plovex.exe"), c.result);
    EXPECT_EQ(fw.calls, c.calls);
    EXPECT_EQ(fw.closed, 1) << "everything is released in every case";
    // A rule is stored only when the result is kFirewallRuleAdded.
    EXPECT_EQ(fw.rules.size(), c.result == kFirewallRuleAdded ? 1u : 0u);
  }
}

TEST(FirewallRule, PropertiesAndReplacementByName) {
  FakeFirewall fw;
  // The unrelated rule must survive, and stay first, while the rule of the same name is replaced.
  FirewallRule other;
  other.name = L"Other.exe";
  fw.rules.push_back(other);
  FirewallRule old;
  old.name = L"Plovex.exe";
  old.application = L"C:\\Old\\bin\\Plovex.exe";
  fw.rules.push_back(old);

  ASSERT_EQ(AddApplicationRuleWith(&fw, L"Plovex.exe", L"D:\\Program Files\\Plovex\\bin\\Plovex.exe"),
            kFirewallRuleAdded);
  // The old rule is erased before the new one is appended, so the new rule ends up last and the
  // count stays at two.
  ASSERT_EQ(fw.rules.size(), 2u) << "replaced, not duplicated";
  EXPECT_EQ(fw.rules[0].name, L"Other.exe");
  const FirewallRule& r = fw.rules[1];
  EXPECT_EQ(r.name, L"Plovex.exe");
  EXPECT_EQ(r.description, L"");
  EXPECT_EQ(r.application, L"D:\\Program Files\\Plovex\\bin\\Plovex.exe");
  // The profile, protocol and action values are pinned exactly as the registration sets them.
  EXPECT_EQ(r.profiles, 0x7FFFFFFF);
  EXPECT_EQ(r.protocol, 256);
  EXPECT_EQ(r.action, 1);
  EXPECT_TRUE(r.enabled);
  // "remove" appears between "has" and "add" only because a rule of that name already existed.
  EXPECT_EQ(fw.calls, (std::vector<std::string>{"manager", "enabled?", "policy", "rules", "has", "remove", "add"}));
}

// The real interfaces as Wine provides them: the manager, the policy, the
// rule collection and rule objects exist; the current profile reports the
// firewall off, so the registration itself stops with 2.
TEST(FirewallRule, RealFirewallInterfaces) {
  int result = AddApplicationRule(L"PlovexSystemTest.exe", L"C:\\PlovexSystemTest\\bin\\PlovexSystemTest.exe");
  // Any of these three results is accepted, since the outcome depends on the machine's firewall.
  EXPECT_TRUE(result == kFirewallDisabled || result == kFirewallRuleAdded || result == kFirewallRuleFailed)
      << result;

  std::unique_ptr<IFirewallBackend> fw = MakeComFirewallBackend();
  ASSERT_TRUE(fw->OpenManager());
  bool enabled = fw->IsFirewallEnabled();
  // The result is kFirewallDisabled exactly when the backend reports the firewall off.
  EXPECT_EQ(result == kFirewallDisabled, !enabled);
  ASSERT_TRUE(fw->OpenPolicy());
  ASSERT_TRUE(fw->OpenRules());
  // The call above may already have added a rule of this name, so it is removed to start from
  // none.
  if (fw->HasRule(L"PlovexSystemTest.exe")) fw->RemoveRule(L"PlovexSystemTest.exe");
  FirewallRule rule;
  rule.name = L"PlovexSystemTest.exe";
  rule.application = L"C:\\PlovexSystemTest\\bin\\PlovexSystemTest.exe";
  EXPECT_TRUE(fw->AddRule(rule));
  // Removing the rule again leaves the machine without the test rule.
  fw->RemoveRule(L"PlovexSystemTest.exe");
  fw->Close();
  fw->Close();  // a second close is harmless

  // The whole registration goes the same way.
  EXPECT_NE(AddApplicationRule(L"PlovexSystemTest.exe", L"C:\\PlovexSystemTest\\bin\\PlovexSystemTest.exe"),
            kFirewallInitFailed);
}

}  // namespace
