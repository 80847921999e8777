// Compiled-in product configuration.
#pragma once
#include <string>

class IAppConfig {
 public:
  virtual ~IAppConfig() = default;
  virtual int GetReservedNumber() = 0;               // not read
  virtual std::wstring GetShortcutSuffix() = 0;      // ".lnk"
  virtual std::string GetChannelIdDomestic() = 0;    // channelId when languageCode is 0
  virtual std::string GetChannelId() = 0;            // channelId otherwise
  virtual std::string GetChannelTokenDomestic() = 0;
  virtual std::string GetChannelToken() = 0;
  virtual std::string GetProductNameA() = 0;         // registry records
  virtual std::wstring GetProtocolName() = 0;        // read while writing registry records
  virtual std::wstring GetPublisher() = 0;           // uninstall entry
  virtual std::string GetLogName() = 0;              // log file prefix
  virtual std::wstring GetLogFolder() = 0;           // local app data\<product>\PlovexDownloader
  virtual std::wstring GetDataFolder() = 0;          // local app data\<product>
  virtual std::string GetLogNameAlias() = 0;         // not read
  virtual std::wstring GetPackageFolderName() = 0;   // "PlovexPackFileder"
  virtual std::wstring GetProductNameW() = 0;        // registry records
};

class NormalAppConfig : public IAppConfig {
 public:
  int GetReservedNumber() override { return 1000; }
  std::wstring GetShortcutSuffix() override { return L".lnk"; }
  std::string GetChannelIdDomestic() override { return "E81F4B2D06C9A35B7D40E2F1C8A96B03"; }
  std::string GetChannelId() override { return GetChannelIdDomestic(); }
  std::string GetChannelTokenDomestic() override { return "5E0D93C1A7724F08B6E3D2A1908F4C6E"; }
  std::string GetChannelToken() override { return GetChannelTokenDomestic(); }
  std::string GetProductNameA() override { return "Plovex"; }
  std::wstring GetProtocolName() override { return L"URL:Plovex Protocol"; }
  std::wstring GetPublisher() override { return L"Ketrani Technology Co. Ltd."; }
  std::string GetLogName() override { return "PlovexDownloaderLog"; }
  std::wstring GetLogFolder() override;
  std::wstring GetDataFolder() override;
  std::string GetLogNameAlias() override { return GetLogName(); }
  std::wstring GetPackageFolderName() override { return L"PlovexPackFileder"; }
  std::wstring GetProductNameW() override { return L"Plovex"; }
};

template <class I>
class AbstractFactory {
 public:
  virtual ~AbstractFactory() = default;
  virtual I* Create() = 0;
};

template <class I, class C>
class ConcreteFactory : public AbstractFactory<I> {
 public:
  I* Create() override { return new C; }
};

// The single configuration object, made on first use; lives until the process ends.
IAppConfig* AppConfig();

// The shell's local application-data folder (not created).
std::wstring LocalAppDataFolder();
