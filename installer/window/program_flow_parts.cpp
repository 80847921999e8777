// The flow's parts as the program has them: the real transport, store,
// clock, file thread and drive, with the test program's knobs applied.
#include <windows.h>

#include "app/global.h"
#include "base/closure.h"
#include "base/thread.h"
#include "installer/cache/package_store.h"
#include "installer/flow/install_flow.h"
#include "installer/flow_test_hooks.h"
#include "installer/staging/stream_unpack.h"
#include "net/transport.h"

// Assembles the parts the install flow runs on in the real program: network transport, UI clock
// and package store, plus a stream unpacker only when unpacking is not deferred until after the
// download. Test hooks, when present, may replace the piece size and the free-space figure. The
// free-space query reports UINT64_MAX for an empty folder or a failed call. Preparation runs on
// the file thread, and its result is handed back on the UI thread.
FlowParts FlowParts::Program() {
  FlowParts parts;
  parts.transport = net::ProgramTransport();
  parts.clock = base::UiClock();
  parts.store = ProgramPackageStore();
  if (!Global().unpackAfterDownload) parts.makeUnpacker = MakeStreamUnpacker;
  if (FlowTestHooks* hooks = GetFlowTestHooks()) parts.pieceBytes = hooks->PieceBytes(parts.pieceBytes);
  parts.freeBytes = [](const std::wstring& folder) -> uint64_t {
    ULARGE_INTEGER free_bytes;
    uint64_t real = UINT64_MAX;
    if (!folder.empty() && GetDiskFreeSpaceExW(folder.c_str(), &free_bytes, nullptr, nullptr))
      real = free_bytes.QuadPart;
    FlowTestHooks* hooks = GetFlowTestHooks();
    return hooks ? hooks->FreeBytes(folder, real) : real;
  };
  parts.prepare = [](std::function<void(PreparationResult)> done) {
    base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([done] {
                         PreparationResult result = RunPreparation();
                         base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([done, result] { done(result); }));
                       }));
  };
  return parts;
}
