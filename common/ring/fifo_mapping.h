// The shared memory "MemoryMappedFIFO" that holds the ring, one step per call
// so that each program can trace each step. Every call returns the
// platform::Error of its step (see platform/shared_memory.h).
//
// Server:   CreateFifoMapping, MapFifoView, InitFifoHeader (mmfifo.h), then
//           start the receiver; at the end the view, the handle, and the name
//           (RemoveFifoMapping).
// Receiver: OpenFifoMapping, MapFifoView; it changes nothing in the header.
#pragma once

#include <string>

#include "common/ring/mmfifo.h"
#include "platform/shared_memory.h"

// Creates the mapping, or takes over one that an earlier run left behind.
platform::Error CreateFifoMapping(platform::FileMapping& mapping);

// Opens the mapping that the server created; ENOENT ("open") when it does
// not exist.
platform::Error OpenFifoMapping(platform::FileMapping& mapping);

// Maps the whole ring. A mapping too small to hold one (not made by a server
// of ours) is refused with EINVAL ("mmap") rather than touched past its end.
platform::Error MapFifoView(const platform::FileMapping& mapping, platform::MappedView& view);

// The folder that holds the mapping's file, for the start traces.
std::string RingFolderOf(const platform::FileMapping& mapping);

// The ring inside a mapped view, or nullptr when the view is not mapped.
TMMFIFO* FifoOf(const platform::MappedView& view);

// Removes the name, so that the memory goes with the last process that maps it.
platform::Error RemoveFifoMapping();
