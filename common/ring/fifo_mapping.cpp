/*
 * Ties the one name names::kFifoMapping and the size of TMMFIFO to the platform's mapping calls,
 * so that both processes reach the same ring.
 */
#include "common/ring/fifo_mapping.h"

#include <cerrno>

#include "common/names.h"

platform::Error CreateFifoMapping(platform::FileMapping& mapping) {
  return mapping.Create(names::kFifoMapping, sizeof(TMMFIFO));
}

platform::Error OpenFifoMapping(platform::FileMapping& mapping) { return mapping.Open(names::kFifoMapping); }

platform::Error MapFifoView(const platform::FileMapping& mapping, platform::MappedView& view) {
  if (platform::Error err = view.Map(mapping); !err.ok()) return err;
  // A larger mapping passes; the ring code indexes Data by FIFO_SIZE alone and never asks the
  // view's size.
  if (view.size() < sizeof(TMMFIFO)) {
    // The refusal is the news; a view that fails to go is dropped with the
    // process at the latest.
    [[maybe_unused]] const platform::Error ignored = view.Unmap();
    return platform::Error(EINVAL, "mmap", mapping.name());
  }
  return platform::Error();
}

std::string RingFolderOf(const platform::FileMapping& mapping) {
  const std::string& file = mapping.name();
  // "/a/b" gives "/a"; without a slash rfind returns npos and the whole name comes back.
  return file.substr(0, file.rfind('/'));
}

// Only a cast: the positions are whatever the memory already holds.
TMMFIFO* FifoOf(const platform::MappedView& view) { return static_cast<TMMFIFO*>(view.data()); }

platform::Error RemoveFifoMapping() { return platform::UnlinkFileMapping(names::kFifoMapping); }
