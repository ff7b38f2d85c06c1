#include "common/fifo_mapping.h"

#include <cerrno>

#include "common/names.h"

int CreateFifoMapping(platform::FileMapping& mapping) {
  return mapping.Create(names::kFifoMapping, sizeof(TMMFIFO));
}

int OpenFifoMapping(platform::FileMapping& mapping) { return mapping.Open(names::kFifoMapping); }

int MapFifoView(const platform::FileMapping& mapping, platform::MappedView& view) {
  if (int err = view.Map(mapping); err != 0) return err;
  if (view.size() < sizeof(TMMFIFO)) {
    view.Unmap();
    return EINVAL;
  }
  return 0;
}

TMMFIFO* FifoOf(const platform::MappedView& view) { return static_cast<TMMFIFO*>(view.data()); }

int RemoveFifoMapping() { return platform::UnlinkFileMapping(names::kFifoMapping); }
