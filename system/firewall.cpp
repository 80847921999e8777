/*
 * Registers a program as allowed in Windows Firewall through COM. The COM backend keeps every
 * interface it opens as a field. The older firewall manager, policy and profile serve only to
 * learn whether the firewall is on, and the newer policy's rule collection receives the rule.
 * Register calls the backend's steps in a fixed order and maps the first failing one to a result
 * code. AddApplicationRuleWith closes the backend afterwards, whatever the result.
 */
#include "system/firewall.h"

#include <netfw.h>
#include <objbase.h>
#include <oleauto.h>


namespace {

// Nulling the pointer makes a second release, as in repeated Close calls, do nothing.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// An owned BSTR for one call.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return s_; }
  // False when the string could not be allocated; AddRule then sets nothing.
  bool ok() const { return s_ != nullptr; }

 private:
  BSTR s_;
};

class ComFirewallBackend : public IFirewallBackend {
 public:
  ~ComFirewallBackend() override { Close(); }

  bool OpenManager() override {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    com_ready_ = SUCCEEDED(hr);
    // RPC_E_CHANGED_MODE means the thread already runs COM in another model. The work goes on
    // without its own initialization, so Close will not uninitialize.
    if (!com_ready_ && hr != RPC_E_CHANGED_MODE) return false;
    if (FAILED(CoCreateInstance(__uuidof(NetFwMgr), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwMgr),
                                reinterpret_cast<void**>(&manager_))))
      return false;
    NET_FW_PROFILE_TYPE type;
    manager_->get_CurrentProfileType(&type);  // asked, not used
    if (FAILED(manager_->get_LocalPolicy(&policy_)) || !policy_) return false;
    return SUCCEEDED(policy_->get_CurrentProfile(&profile_)) && profile_;
  }

  bool IsFirewallEnabled() override {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    return profile_ && SUCCEEDED(profile_->get_FirewallEnabled(&enabled)) && enabled != VARIANT_FALSE;
  }

  bool OpenPolicy() override {
    return SUCCEEDED(CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(INetFwPolicy2), reinterpret_cast<void**>(&policy2_))) &&
           policy2_;
  }

  bool OpenRules() override { return policy2_ && SUCCEEDED(policy2_->get_Rules(&rules_)) && rules_; }

  bool HasRule(const std::wstring& name) override {
    if (!rules_) return false;
    Bstr bname(name);
    INetFwRule* rule = nullptr;
    // Item fails when no rule bears that name, so a failure counts as absent.
    bool found = SUCCEEDED(rules_->Item(bname, &rule)) && rule;
    SafeRelease(rule);
    return found;
  }

  void RemoveRule(const std::wstring& name) override {
    if (!rules_) return;
    Bstr bname(name);
    rules_->Remove(bname);
  }

  bool AddRule(const FirewallRule& wanted) override {
    if (!rules_) return false;
    INetFwRule* rule = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule),
                                reinterpret_cast<void**>(&rule))) ||
        !rule)
      return false;
    Bstr name(wanted.name), description(wanted.description), application(wanted.application);
    // The setters run in order, and the first failure skips the rest. The rule is enabled only
    // once all properties are set.
    bool ok = name.ok() && description.ok() && application.ok() && SUCCEEDED(rule->put_Name(name)) &&
              SUCCEEDED(rule->put_Description(description)) &&
              SUCCEEDED(rule->put_ApplicationName(application)) &&
              SUCCEEDED(rule->put_Profiles(wanted.profiles)) && SUCCEEDED(rule->put_Protocol(wanted.protocol)) &&
              SUCCEEDED(rule->put_Action(static_cast<NET_FW_ACTION>(wanted.action)));
    if (ok) {
      ok = SUCCEEDED(rule->put_Enabled(wanted.enabled ? VARIANT_TRUE : VARIANT_FALSE)) &&
           SUCCEEDED(rules_->Add(rule));
    }
    // Released in every case; after a successful Add the collection holds its own reference.
    SafeRelease(rule);
    return ok;
  }

  void Close() override {
    SafeRelease(rules_);
    SafeRelease(policy2_);
    SafeRelease(profile_);
    SafeRelease(policy_);
    SafeRelease(manager_);
    if (com_ready_) CoUninitialize();
    com_ready_ = false;
  }

 private:
  bool com_ready_ = false;
  INetFwMgr* manager_ = nullptr;
  INetFwPolicy* policy_ = nullptr;
  INetFwProfile* profile_ = nullptr;
  INetFwPolicy2* policy2_ = nullptr;
  INetFwRules* rules_ = nullptr;
};

int Register(IFirewallBackend* fw, const std::wstring& rule_name, const std::wstring& application) {
  if (!fw->OpenManager()) return kFirewallInitFailed;
  if (!fw->IsFirewallEnabled()) return kFirewallDisabled;
  if (!fw->OpenPolicy()) return kFirewallInitFailed;
  if (!fw->OpenRules()) return kFirewallNoRules;
  // Removing an existing rule of the same name first makes the call a replacement rather than a
  // duplicate.
  if (fw->HasRule(rule_name)) fw->RemoveRule(rule_name);
  // The other fields keep FirewallRule's defaults: all profiles, any protocol, allow, enabled and
  // an empty description.
  FirewallRule rule;
  rule.name = rule_name;
  rule.application = application;
  return fw->AddRule(rule) ? kFirewallRuleAdded : kFirewallRuleFailed;
}

}  // namespace

std::unique_ptr<IFirewallBackend> MakeComFirewallBackend() {
  return std::unique_ptr<IFirewallBackend>(new ComFirewallBackend);
}

int AddApplicationRuleWith(IFirewallBackend* backend, const std::wstring& rule_name,
                           const std::wstring& application) {
  int result = Register(backend, rule_name, application);
  // Close runs on every path, so COM and all interfaces are released even after an early failure.
  backend->Close();
  return result;
}

int AddApplicationRule(const std::wstring& rule_name, const std::wstring& application) {
  std::unique_ptr<IFirewallBackend> backend = MakeComFirewallBackend();
  return AddApplicationRuleWith(backend.get(), rule_name, application);
}
