#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

// Message-only windows and window timers.
//
// A window belongs to the thread that created it. That thread gets a window
// queue (one per thread, made on its first window) holding the posted window
// messages of all its windows and their timers, with one pollable fd, so a job
// loop, a GUI toolkit or a test can pump it. Handles are never reused: a post
// to a destroyed window, or to one whose thread has ended, fails safely.
//
// Window timers tick like the classic window timer: a tick is made only when
// the queue holds no posted message, several elapsed periods make one tick,
// the period is at least 10 ms, setting an id again restarts it, and killing
// the timer or destroying the window drops a tick not yet dispatched.
//
// No lock is held while a window procedure runs: it may post, create and
// destroy windows (its own included) and pump the queue again (nested).
namespace quor::platform {

class CWindowThreadQueue;

// The calling thread's queue; nullptr when it never created a window.
CWindowThreadQueue* CurrentWindowQueue();
// The calling thread's queue, made now when it has none; nullptr when the
// fds cannot be made. Lets a loop learn the fd before the first window exists.
CWindowThreadQueue* EnsureCurrentWindowQueue();
// Readable while a posted window message waits or a window timer is due.
// Level-triggered: it stays readable until the queue is pumped.
int WindowQueueFd(CWindowThreadQueue* queue);
// Dispatches one posted window message, or (only when none waits) one due,
// coalesced timer tick. True when something ran. Call on the queue's thread.
bool WindowQueueDispatchOne(CWindowThreadQueue* queue);

enum class WindowHandle : std::uint64_t {};
inline constexpr WindowHandle kNoWindow{};

struct WindowMessage {
    WindowHandle window;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// The message number under which a window procedure gets a timer tick; wParam
// is the timer id, lParam 0.
inline constexpr std::uint32_t kWindowTimerMessage = 0x0113;
inline constexpr std::uint32_t kMinWindowTimerMs = 10;
inline constexpr std::size_t kDefaultWindowMessageQuota = 10000;

// Runs on the window's thread for every message of the window.
using WindowProc = std::intptr_t (*)(void* user, const WindowMessage& message);
// Called for each posted message that is thrown away undispatched (the window
// was destroyed, or its thread ended), so that a record riding in wParam can be
// freed. Runs on the destroying thread, with no lock held.
using WindowDiscardProc = void (*)(const WindowMessage& message);

// Creates a window on the calling thread; kNoWindow when the thread's queue
// cannot be made. The class name is kept for reports only.
WindowHandle CreateMessageWindow(const char* className, WindowProc proc, void* user,
                                 WindowDiscardProc discard = nullptr);
// Ends the window, its timers and its undispatched messages (discarded). False
// when it does not exist (any more). Meant for the window's own thread, from
// inside its own procedure too; from another thread it is only safe once that
// thread no longer dispatches to the window.
bool DestroyMessageWindow(WindowHandle window);
bool IsMessageWindow(WindowHandle window);

enum class WindowPostResult { Posted, NoWindow, QuotaFull };

// From any thread. QuotaFull when the window's thread already holds the quota
// of posted window messages (over all its windows).
WindowPostResult PostWindowMessage(WindowHandle window, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam);

// Dispatches the oldest posted message of this one window, leaving the others
// in place. False when none waits or the calling thread does not own it.
bool DispatchWindowMessageOf(WindowHandle window);

// Starts or restarts timer id of the window (period raised to 10 ms). False
// when the window does not exist.
bool SetWindowTimer(WindowHandle window, std::uint32_t id, std::uint32_t ms);
// False when no such timer runs.
bool KillWindowTimer(WindowHandle window, std::uint32_t id);

// Pumps the calling thread's queue until nothing is left to do: every posted
// message, and each timer that is due at entry at most once. Returns the
// number of dispatches.
std::size_t DispatchPending();
// Pumps the calling thread's queue, waiting on its fd, until done() holds or
// the timeout passes. Returns done() at the end.
bool RunWindowQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The quota of posted window messages per thread; tests lower it to reach the
// overflow paths. Applies to every queue from the next post on.
void SetWindowMessageQuota(std::size_t quota);
std::size_t GetWindowMessageQuota();

// Number of posted messages waiting in the calling thread's queue.
std::size_t PendingWindowMessageCount();

} // namespace quor::platform
