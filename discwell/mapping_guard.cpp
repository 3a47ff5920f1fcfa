#include "mapping_guard.h"

#include <cstring>

#if !defined(_WIN32)
#include <csetjmp>
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace discwell {

std::optional<uint64_t> GuardedView::first_lost() const {
    const uint64_t at = lost.load(std::memory_order_acquire);
    return at == UINT64_MAX ? std::nullopt : std::optional<uint64_t>(at);
}

#if defined(_WIN32)

// Images are never mapped on Windows (they are read with ReadFile), so there is nothing to guard.
bool mapped_copy(void* out, const void* mapped, size_t bytes) {
    std::memcpy(out, mapped, bytes);
    return true;
}

GuardedView::GuardedView(const uint8_t* from, size_t bytes)
    : begin(reinterpret_cast<uintptr_t>(from)), end(begin + bytes) {}
GuardedView::~GuardedView() = default;

#else

namespace {

// The copy in progress on this thread, if any. The handler runs on the faulting thread, so a
// fault in one thread's copy never disturbs another's.
thread_local sigjmp_buf* t_active = nullptr;
struct sigaction g_previous {};

// The ranges read in place, looked up by the handler without a lock.
constexpr int kViews = 64;
std::atomic<GuardedView*> g_views[kViews];
uintptr_t g_page = 4096;  // read once, before the handler can run

// A fault in a range read in place: its page becomes one of zeros (the read that faulted reads
// those, when the handler returns), and the lowest lost offset is kept. mmap is a plain system
// call, safe here as the handler's other work is.
bool replace_lost_page(uintptr_t address) {
    for (std::atomic<GuardedView*>& slot : g_views) {
        GuardedView* view = slot.load(std::memory_order_acquire);
        if (!view || address < view->begin || address >= view->end) continue;
        const uintptr_t first = address / g_page * g_page;
        if (mmap(reinterpret_cast<void*>(first), g_page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
            return false;
        }
        const uint64_t offset = first > view->begin ? first - view->begin : 0;
        uint64_t seen = view->lost.load(std::memory_order_relaxed);
        while (offset < seen && !view->lost.compare_exchange_weak(seen, offset, std::memory_order_release)) {
        }
        return true;
    }
    return false;
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* active = t_active) {
        t_active = nullptr;
        siglongjmp(*active, 1);
    }
    if (replace_lost_page(reinterpret_cast<uintptr_t>(info->si_addr))) return;
    // Not a fault of ours: whatever was there before handles it, or the default ends the process.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) return g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != SIG_DFL && g_previous.sa_handler) {
        return g_previous.sa_handler(signal);
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void install_handler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // SA_NODEFER: leaving the handler by siglongjmp must not leave SIGBUS blocked, and the
        // jump does not restore a signal mask (that would cost a system call on every copy).
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

}  // namespace

bool mapped_copy(void* out, const void* mapped, size_t bytes) {
    install_handler();
    sigjmp_buf here;
    if (sigsetjmp(here, 0) != 0) return false;
    t_active = &here;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(out, mapped, bytes);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_active = nullptr;
    return true;
}

GuardedView::GuardedView(const uint8_t* from, size_t bytes)
    : begin(reinterpret_cast<uintptr_t>(from)), end(begin + bytes) {
    install_handler();
    for (int i = 0; i < kViews && slot_ < 0; ++i) {
        GuardedView* empty = nullptr;
        if (g_views[i].compare_exchange_strong(empty, this, std::memory_order_acq_rel)) slot_ = i;
    }
}

GuardedView::~GuardedView() {
    if (slot_ >= 0) g_views[slot_].store(nullptr, std::memory_order_release);
}

#endif

}  // namespace discwell
