// Reading a mapped image file safely. A file that shrinks while it is mapped (a copy still in
// progress, a network share) makes the pages past its new end fault. A copy out of the mapping
// then fails instead of bringing the process down; a range looked at in place (a scan handing the
// plug-ins the mapped sectors themselves) has each such page replaced by one of zeros, and the
// first offset lost is kept for the reader to fail on afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace discwell {

// Copies `bytes` from `mapped` to `out`; false when the mapped pages cannot be read.
bool mapped_copy(void* out, const void* mapped, size_t bytes);

// A mapped range whose pages may be read in place, for as long as this lives.
class GuardedView {
public:
    GuardedView(const uint8_t* begin, size_t bytes);
    ~GuardedView();
    GuardedView(const GuardedView&) = delete;
    GuardedView& operator=(const GuardedView&) = delete;

    // Whether the guard is in place (a process holds a bounded number; none on Windows, where
    // images are never mapped): without it, the range must not be read in place.
    bool guarded() const { return slot_ >= 0; }
    // The lowest offset from the start whose page the file no longer held when it was read.
    std::optional<uint64_t> first_lost() const;

    // For the fault handler.
    uintptr_t begin, end;
    std::atomic<uint64_t> lost{UINT64_MAX};

private:
    int slot_ = -1;
};

}  // namespace discwell
