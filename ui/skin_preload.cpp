/*
 * Collects the skin pictures a layout refers to and decodes them on a worker thread into the
 * shared drawing resources' image cache. Start must run on the UI thread: it creates the
 * GDIResource object there before the thread begins. If the thread cannot be created, it
 * initialises the drawing library on the calling thread instead. Join waits for and closes the
 * thread; Finish joins and shuts the drawing resources down once per Start.
 */
#include "ui/skin_preload.h"

#include <algorithm>

#include "base/text_conversion.h"
#include "ui/base_element.h"
#include "ui/gdi_resource.h"
#include "ui/xml_helper.h"

// Joining here keeps the thread from reading names_ and module_ after this object is gone.
CSkinPreload::~CSkinPreload() { Join(); }

std::vector<std::wstring> CSkinPreload::PicturesOf(HMODULE module, const std::wstring& layoutName) {
  std::vector<std::wstring> names;
  CXmlHelper xml;
  xml.LoadFromResource(module, layoutName.c_str(), L"xml");
  std::vector<TiXmlElement*> pending;
  // An explicit stack gives a depth-first walk without recursion; a layout that does not load
  // yields no names.
  if (TiXmlElement* root = xml.GetRootElement()) pending.push_back(root);
  while (!pending.empty()) {
    TiXmlElement* e = pending.back();
    pending.pop_back();
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      const std::wstring value = Utf8ToWide(a->Value());
      // Every attribute value is tried as a resource name; empty values and names already found
      // are skipped.
      if (value.empty() || std::find(names.begin(), names.end(), value) != names.end()) continue;
      if (FindResourceW(module, value.c_str(), MAKEINTRESOURCEW(kSkinImageType))) names.push_back(value);
    }
    // Children in reverse, so that they are visited in the layout's order.
    std::vector<TiXmlElement*> children;
    for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(c);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return names;
}

void CSkinPreload::Start(const std::wstring& layoutName) {
  // A second Start is ignored until Finish clears started_.
  if (started_) return;
  module_ = UiResourceModule();
  names_ = PicturesOf(module_, layoutName);
  // Made here, on the UI thread (the first use makes it); started on the
  // thread, GDI+ loaded with it.
  GDIResource();
  started_ = true;
  thread_ = CreateThread(nullptr, 0, &CSkinPreload::Run, this, 0, nullptr);
  // Without a thread, the drawing library is initialised here, so Finish's Shutdown still has a
  // matching start.
  if (!thread_) GDIResource().Initialize(L"PlovexDownloader");
}

DWORD WINAPI CSkinPreload::Run(void* param) {
  CSkinPreload* self = static_cast<CSkinPreload*>(param);
  CGDIResource& gdi = GDIResource();
  // The thread initialises the drawing library before its first load, then fills the cache in
  // layout order.
  gdi.Initialize(L"PlovexDownloader");
  for (const std::wstring& name : self->names_)
    gdi.LoadImageResource(self->module_, name.c_str(), MAKEINTRESOURCEW(kSkinImageType));
  return 0;
}

void CSkinPreload::Join() {
  if (!thread_) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

void CSkinPreload::Finish() {
  Join();
  // Shutdown runs only after a Start, so Finish without one leaves the drawing resources alone.
  if (started_) GDIResource().Shutdown();
  started_ = false;
}
